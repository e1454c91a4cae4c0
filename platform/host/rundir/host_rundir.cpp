/* host_rundir.cpp - the run directory, where the host platform keeps its
 * sockets, role file, RAS log, status file and locks: opened once without
 * following a link, and checked through that descriptor (the files in it
 * are reached relative to it, host_rundir_files.cpp). Never creates
 * anything but the directory itself, never changes the mode of one it did
 * not make, and never uses one that another user owns or may enter. */
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host_internal.h"
#include "host_platform.h"

#define RUNDIR_MODE  0700 /* of one the platform makes */
#define RUNDIR_OTHER 0077 /* no bit of these may be set on one found */

/* The directory held and the path it was opened by; rundir_fd keeps its
 * number for the process's life once it has one. */
static pthread_mutex_t rundir_lock = PTHREAD_MUTEX_INITIALIZER;
static int rundir_fd = -1;
static char rundir_held[HOSTPLAT_PATH_MAX];
/* Set by hostplat_rundir_pin: the process is reached through the directory
 * held, and is told once that directory is gone from its path. */
static hostplat_rundir_lost_fn rundir_lost_fn;

const char *hostplat_rundir(void)
{
    /* Read on every call: tests point MORVA_RUN_DIR elsewhere between cases. */
    const char *env = getenv(HOSTPLAT_RUN_DIR_ENV);

    if (env != NULL && env[0] != '\0')
        return env;
    return HOSTPLAT_RUN_DIR_DEFAULT;
}

int hostplat_path(const char *name, char *out, size_t outlen)
{
    int n = snprintf(out, outlen, "%s/%s", hostplat_rundir(), name);

    if (n < 0 || (size_t)n >= outlen) {
        if (outlen > 0)
            out[0] = '\0';
        return -1;
    }
    return 0;
}

/* 0 when the directory of status `st` (or of fd, opened with O_DIRECTORY)
 * is ours, still linked, and open to no one else; -1 with errno otherwise
 * (EPERM another user owns it, EACCES its mode is wider than 0700).
 * Whoever owns the directory or may write to it can swap the endpoint or
 * plant a file in it. The mode is never changed here: a directory found
 * (/tmp, say) is not ours to narrow. */
static int rundir_check_stat(const struct stat *st)
{
    if (st->st_nlink == 0) {
        errno = ENOENT; /* removed while held */
        return -1;
    }
    if (st->st_uid != geteuid()) {
        errno = EPERM;
        return -1;
    }
    if ((st->st_mode & RUNDIR_OTHER) != 0) {
        errno = EACCES;
        return -1;
    }
    return 0;
}

static int rundir_check(int fd)
{
    struct stat st;

    if (fstat(fd, &st) != 0)
        return -1;
    return rundir_check_stat(&st);
}

/* Copies `dir` into path (HOSTPLAT_PATH_MAX bytes) without its trailing
 * slashes: "dir/" would follow a link named dir. Returns 0, or -1 with
 * ENAMETOOLONG. */
static int rundir_strip(const char *dir, char *path)
{
    size_t n;

    if (snprintf(path, HOSTPLAT_PATH_MAX, "%s", dir) >= HOSTPLAT_PATH_MAX) {
        errno = ENAMETOOLONG;
        return -1;
    }
    for (n = strlen(path); n > 1 && path[n - 1] == '/'; n--)
        path[n - 1] = '\0';
    return 0;
}

/* Opens `dir`, made 0700 when missing, without following a link in its last
 * step (a link there is ELOOP), and checks it. Only the one made here has
 * its mode set, to 0700 whatever the umask left. Returns the descriptor or
 * -1 with errno set. */
static int rundir_open(const char *dir)
{
    char path[HOSTPLAT_PATH_MAX];
    int fd, saved, made;

    if (rundir_strip(dir, path) != 0)
        return -1;
    made = mkdir(path, RUNDIR_MODE) == 0;
    if (!made && errno != EEXIST)
        return -1;
    fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        struct stat st;
        /* O_DIRECTORY answers a link with ENOTDIR; it is told as a link. */
        if (errno == ENOTDIR && lstat(path, &st) == 0 && S_ISLNK(st.st_mode))
            errno = ELOOP;
        return -1;
    }
    if ((made && fchmod(fd, RUNDIR_MODE) != 0) || rundir_check(fd) != 0) {
        saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

/* Makes fd the directory held, under the number held before, if any, so
 * that a descriptor handed out earlier names the new one. Caller holds
 * rundir_lock. Returns the descriptor held, or -1. */
static int rundir_keep_locked(int fd, const char *dir)
{
    if (rundir_fd >= 0 && fd != rundir_fd) {
        if (dup3(fd, rundir_fd, O_CLOEXEC) < 0) {
            int saved = errno;
            close(fd);
            errno = saved;
            return -1;
        }
        close(fd);
    } else {
        rundir_fd = fd;
    }
    snprintf(rundir_held, sizeof(rundir_held), "%s", dir);
    return rundir_fd;
}

/* What became of the directory held (its status `held`, null when it
 * cannot be read), in words, once its path no longer leads to it; null
 * while it does. Caller holds rundir_lock. */
static const char *rundir_lost_locked(const struct stat *held)
{
    char path[HOSTPLAT_PATH_MAX];
    struct stat now;

    if (held == NULL || held->st_nlink == 0)
        return "has been removed";
    if (rundir_strip(rundir_held, path) != 0 || lstat(path, &now) != 0)
        return "has been moved away";
    if (now.st_dev != held->st_dev || now.st_ino != held->st_ino)
        return "has been replaced";
    return NULL;
}

/* Tells a pinned process that its directory is lost, once. */
static void rundir_check_pinned_locked(const struct stat *held)
{
    hostplat_rundir_lost_fn lost_fn = rundir_lost_fn;
    const char *lost;

    if (lost_fn == NULL || rundir_fd < 0 || (lost = rundir_lost_locked(held)) == NULL)
        return;
    rundir_lost_fn = NULL;
    lost_fn(rundir_held, lost);
}

int hostplat_rundir_fd(void)
{
    const char *dir = hostplat_rundir();
    struct stat held;
    int fd, have;

    pthread_mutex_lock(&rundir_lock);
    /* One look at the directory held serves both checks: every file the
     * platform writes passes here. */
    have = rundir_fd >= 0 && fstat(rundir_fd, &held) == 0;
    rundir_check_pinned_locked(have ? &held : NULL);
    if (have && strcmp(dir, rundir_held) == 0 && rundir_check_stat(&held) == 0) {
        fd = rundir_fd;
    } else {
        fd = rundir_open(dir);
        if (fd >= 0)
            fd = rundir_keep_locked(fd, dir);
    }
    pthread_mutex_unlock(&rundir_lock);
    return fd;
}

void hostplat_rundir_pin(hostplat_rundir_lost_fn lost)
{
    pthread_mutex_lock(&rundir_lock);
    rundir_lost_fn = lost;
    pthread_mutex_unlock(&rundir_lock);
}

int hostplat_make_rundir(void)
{
    return hostplat_rundir_fd() >= 0 ? 0 : -1;
}

int hostplat_rundir_type(const char *name)
{
    struct stat st;
    int dfd = hostplat_rundir_fd();

    if (dfd < 0)
        return -1;
    if (fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? 0 : -1;
    return (int)(st.st_mode & S_IFMT);
}

/* What stands at `name` in the run directory, in words. */
static const char *rundir_entry_text(const char *name)
{
    struct stat st;
    int dfd = hostplat_rundir_fd();

    if (dfd < 0 || fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return "it has changed since";
    switch (st.st_mode & S_IFMT) {
    case S_IFREG:  return st.st_nlink > 1 ? "it is a file with a second name"
                                         : "it is a regular file";
    case S_IFDIR:  return "it is a directory";
    case S_IFLNK:  return "it is a symbolic link";
    case S_IFIFO:  return "it is a FIFO";
    case S_IFSOCK: return "it is a socket";
    case S_IFCHR:
    case S_IFBLK:  return "it is a device";
    default:       return "it is of an unknown type";
    }
}

const char *hostplat_rundir_why(const char *name, int err)
{
    if (name != NULL && err == EEXIST)
        return rundir_entry_text(name);
    switch (err) {
    case ELOOP:   return "it is a symbolic link";
    case EPERM:   return "another user owns it";
    case ENOTDIR: return "it is not a directory";
    default:      return strerror(err);
    }
}

void hostplat_rundir_refusal(int err, char *out, size_t outlen)
{
    char path[HOSTPLAT_PATH_MAX];
    struct stat st;
    const char *why = hostplat_rundir_why(NULL, err);

    if ((err != EPERM && err != EACCES) || rundir_strip(hostplat_rundir(), path) != 0 ||
        lstat(path, &st) != 0 || !S_ISDIR(st.st_mode)) {
        snprintf(out, outlen, "%s", why);
        return;
    }
    if (st.st_uid == geteuid() && (st.st_mode & RUNDIR_OTHER) != 0)
        why = "its mode is wider than 0700";
    snprintf(out, outlen, "%s (owner uid %u, mode %04o)", why, (unsigned)st.st_uid,
             (unsigned)(st.st_mode & 07777));
}
