/* host_rundir_files.cpp - files in the run directory, each reached relative
 * to the directory's descriptor and never through a link: a socket bound
 * there, a file written whole (a new file, then rename), and the lock that
 * keeps one owner per run directory. Removes nothing but a socket left by
 * an owner that has gone (the caller holds the lock) and its own temporary
 * files. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "host_platform.h"

#define FILES_MODE 0600 /* every file the platform makes in the run directory */
#define FILES_OPEN (O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)
#define LOCK_TRIES 3    /* a holder that ends between two looks is passed over */

/* 1 when the run directory's path still names the directory held (not a
 * link or another directory swapped in since), so that a bind by path lands
 * in it. */
static int files_path_is_held(int dfd)
{
    struct stat held, now;

    if (fstat(dfd, &held) != 0 || lstat(hostplat_rundir(), &now) != 0)
        return 0;
    return S_ISDIR(now.st_mode) && now.st_dev == held.st_dev && now.st_ino == held.st_ino;
}

int hostplat_rundir_bind(int sock, const char *name)
{
    struct sockaddr_un sa;
    int dfd = hostplat_rundir_fd();
    int type = hostplat_rundir_type(name);

    if (dfd < 0 || type < 0)
        return -1;
    if (type != 0 && type != S_IFSOCK) {
        errno = EEXIST;
        return -1;
    }
    if (type == S_IFSOCK && unlinkat(dfd, name, 0) != 0 && errno != ENOENT)
        return -1;
    memset(&sa, 0, sizeof(sa));
    sa.sun_family = AF_UNIX;
    if (hostplat_path(name, sa.sun_path, sizeof(sa.sun_path)) != 0) {
        errno = ENAMETOOLONG;
        return -1;
    }
    if (!files_path_is_held(dfd)) {
        errno = ELOOP;
        return -1;
    }
    /* Set before bind too, so the file never appears wider than 0600. */
    fchmod(sock, FILES_MODE);
    if (bind(sock, (struct sockaddr *)&sa, sizeof(sa)) != 0)
        return -1;
    if (hostplat_rundir_type(name) != S_IFSOCK || fchmodat(dfd, name, FILES_MODE, 0) != 0) {
        int saved = errno;
        unlinkat(dfd, name, 0);
        errno = saved;
        return -1;
    }
    return 0;
}

void hostplat_rundir_unlink(const char *name)
{
    int dfd = hostplat_rundir_fd();

    if (dfd >= 0)
        unlinkat(dfd, name, 0);
}

/* A new file `tmp` in dfd: O_EXCL never opens, follows or truncates what
 * stands there, so a leftover of ours is removed and the name tried once
 * more. */
static int files_create(int dfd, const char *tmp)
{
    int flags = O_WRONLY | O_CREAT | O_EXCL | FILES_OPEN;
    int fd = openat(dfd, tmp, flags, FILES_MODE);

    if (fd < 0 && errno == EEXIST && unlinkat(dfd, tmp, 0) == 0)
        fd = openat(dfd, tmp, flags, FILES_MODE);
    return fd;
}

static int files_write_all(int fd, const char *data, size_t len)
{
    while (len > 0) {
        ssize_t n = write(fd, data, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        data += n;
        len -= (size_t)n;
    }
    return 0;
}

int hostplat_rundir_replace(const char *name, const char *tmp, const void *data, size_t len)
{
    int dfd = hostplat_rundir_fd();
    int fd, saved;

    if (dfd < 0)
        return -1;
    fd = files_create(dfd, tmp);
    if (fd < 0)
        return -1;
    if (files_write_all(fd, (const char *)data, len) != 0) {
        saved = errno;
        close(fd);
        goto out_unlink;
    }
    if (close(fd) != 0 || renameat(dfd, tmp, dfd, name) != 0) {
        saved = errno;
        goto out_unlink;
    }
    return 0;
out_unlink:
    unlinkat(dfd, tmp, 0);
    errno = saved;
    return -1;
}

int hostplat_rundir_open_regular(const char *name, int flags)
{
    struct stat st;
    int dfd = hostplat_rundir_fd();
    int type = hostplat_rundir_type(name);
    int fd;

    if (dfd < 0 || type < 0)
        return -1;
    if (type != 0 && type != S_IFREG) {
        errno = EEXIST;
        return -1;
    }
    fd = openat(dfd, name, flags | FILES_OPEN, FILES_MODE);
    if (fd < 0)
        return -1;
    /* Swapped in since the look, or a second name of a file elsewhere. */
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
        close(fd);
        errno = EEXIST;
        return -1;
    }
    return fd;
}

/* Writes our pid into the lock file, for a person who looks. */
static void files_note_pid(int fd)
{
    char text[32];
    int n = snprintf(text, sizeof(text), "%ld\n", (long)getpid());

    if (ftruncate(fd, 0) == 0 && pwrite(fd, text, (size_t)n, 0) != n) {
        /* the lock holds without it */
    }
}

int hostplat_rundir_lock(const char *name, long *holder)
{
    int fd = hostplat_rundir_open_regular(name, O_RDWR | O_CREAT);

    *holder = 0;
    if (fd < 0)
        return -1;
    for (int i = 0; i < LOCK_TRIES; i++) {
        struct flock fl;
        memset(&fl, 0, sizeof(fl));
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        if (fcntl(fd, F_SETLK, &fl) == 0) {
            files_note_pid(fd);
            return fd;
        }
        if (errno != EAGAIN && errno != EACCES)
            break;
        if (fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK) {
            *holder = (long)fl.l_pid;
            errno = EWOULDBLOCK;
            break;
        }
    }
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
}
