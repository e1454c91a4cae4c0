/* host_rundir.cpp - the run directory, where the host platform keeps its
 * sockets, role file, RAS log, status file and locks: opened once without
 * following a link, and checked and narrowed through that descriptor (the
 * files in it are reached relative to it, host_rundir_files.cpp). Never
 * creates anything but the directory itself, never loosens its mode, and
 * never uses one that another user owns. */
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host_platform.h"

#define RUNDIR_MODE 0700

/* The directory held and the path it was opened by; rundir_fd keeps its
 * number for the process's life once it has one. */
static pthread_mutex_t rundir_lock = PTHREAD_MUTEX_INITIALIZER;
static int rundir_fd = -1;
static char rundir_held[HOSTPLAT_PATH_MAX];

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

/* 0 when fd (a directory: opened with O_DIRECTORY) is ours, still linked,
 * with mode 0700 (a wider one, or one the umask made narrower, is set so);
 * -1 with errno otherwise. Whoever owns the directory can swap the
 * endpoint or plant a file in it. */
static int rundir_check(int fd)
{
    struct stat st;

    if (fstat(fd, &st) != 0)
        return -1;
    if (st.st_nlink == 0) {
        errno = ENOENT; /* removed while held */
        return -1;
    }
    if (st.st_uid != geteuid()) {
        errno = EPERM;
        return -1;
    }
    if ((st.st_mode & 07777) != RUNDIR_MODE && fchmod(fd, RUNDIR_MODE) != 0)
        return -1;
    return 0;
}

/* Opens `dir`, made 0700 when missing, without following a link in its last
 * step (a link there is ELOOP), and checks it. Returns the descriptor or -1
 * with errno set. */
static int rundir_open(const char *dir)
{
    char path[HOSTPLAT_PATH_MAX];
    size_t n;
    int fd, saved;

    /* "dir/" would follow a link named dir; the slashes go. */
    if (snprintf(path, sizeof(path), "%s", dir) >= (int)sizeof(path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    for (n = strlen(path); n > 1 && path[n - 1] == '/'; n--)
        path[n - 1] = '\0';
    if (mkdir(path, RUNDIR_MODE) != 0 && errno != EEXIST)
        return -1;
    fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        struct stat st;
        /* O_DIRECTORY answers a link with ENOTDIR; it is told as a link. */
        if (errno == ENOTDIR && lstat(path, &st) == 0 && S_ISLNK(st.st_mode))
            errno = ELOOP;
        return -1;
    }
    if (rundir_check(fd) != 0) {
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

int hostplat_rundir_fd(void)
{
    const char *dir = hostplat_rundir();
    int fd;

    pthread_mutex_lock(&rundir_lock);
    if (rundir_fd >= 0 && strcmp(dir, rundir_held) == 0 && rundir_check(rundir_fd) == 0) {
        fd = rundir_fd;
    } else {
        fd = rundir_open(dir);
        if (fd >= 0)
            fd = rundir_keep_locked(fd, dir);
    }
    pthread_mutex_unlock(&rundir_lock);
    return fd;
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
