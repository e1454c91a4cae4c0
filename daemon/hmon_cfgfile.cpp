/* hmon_cfgfile.cpp - opens the configuration file and reads it into a
 * dictionary: only a trusted regular file of at most HMON_CONFIG_MAX_BYTES,
 * read through the very descriptor that was checked. It never blocks in
 * open or read, and never names a failure "not found" unless the file is
 * missing. */
#include "hmon_internal.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define HMON_OPEN_FLAGS (O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)
#define HMON_REASON_LEN (HMON_TRUST_REASON_LEN + 16) /* room for the longest reason below */

/* One trace line per refusal; a missing file keeps the daemon's old text. */
static void hmon_config_refused(const char *path, int err, const char *reason)
{
    if (err == ENOENT)
        HMON_TRACE(HMON_LVL_INFO, "HMON:config file %s not found\n", path);
    else
        HMON_TRACE(HMON_LVL_INFO, "HMON:config file %s cannot be loaded: %s\n", path,
                   reason != NULL ? reason : strerror(err));
}

/* What a file of this kind is, or null for a regular file. */
static const char *hmon_config_kind(mode_t mode)
{
    if (S_ISREG(mode))
        return NULL;
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "of an unknown kind";
}

static void hmon_config_too_large(char *reason, size_t len)
{
    snprintf(reason, len, "larger than %d bytes", (int)HMON_CONFIG_MAX_BYTES);
}

/* Writes into reason what makes the opened file unfit to load and returns
 * -1, or returns 0 when it is fit. Every check works on the descriptor's
 * status, never on the path again. */
static int hmon_config_unfit(const struct stat *st, char *reason, size_t len)
{
    const char *kind = hmon_config_kind(st->st_mode);

    if (kind != NULL) {
        snprintf(reason, len, "%s, not a regular file", kind);
        return -1;
    }
    if (st->st_size > HMON_CONFIG_MAX_BYTES) {
        hmon_config_too_large(reason, len);
        return -1;
    }
    return 0;
}

/* Writes into reason why the opened file is not trusted and returns -1, or
 * returns 0 when it is: only root or the daemon's user can change the path
 * and it still leads to that file (see hmon_trust.cpp). Checked after the
 * kind and size, so a FIFO or a device is named as one. */
static int hmon_config_untrusted(const char *path, const struct stat *st, char *reason,
                                 size_t len)
{
    char why[HMON_TRUST_REASON_LEN];

    if (hmon_trust_file(path, st, why, sizeof(why)) == 0)
        return 0;
    snprintf(reason, len, "not trusted, %s", why);
    return -1;
}

int hmon_config_open(const char *path)
{
    char reason[HMON_REASON_LEN];
    struct stat st;
    int fd = open(path, HMON_OPEN_FLAGS);

    if (fd < 0) {
        hmon_config_refused(path, errno, NULL);
        return -1;
    }
    if (fstat(fd, &st) != 0) {
        hmon_config_refused(path, errno == ENOENT ? EIO : errno, NULL);
        close(fd);
        return -1;
    }
    if (hmon_config_unfit(&st, reason, sizeof(reason)) != 0 ||
        hmon_config_untrusted(path, &st, reason, sizeof(reason)) != 0) {
        hmon_config_refused(path, 0, reason);
        close(fd);
        return -1;
    }
    return fd;
}

/* The trace of a file whose load failed with `err` from the configuration
 * library: past the limit (it grew since it was looked at), or the cause. */
static void hmon_config_load_failed(const char *path, int err)
{
    char reason[HMON_REASON_LEN];

    if (err == EFBIG) {
        hmon_config_too_large(reason, sizeof(reason));
        hmon_config_refused(path, 0, reason);
    } else {
        hmon_config_refused(path, err == ENOENT ? EIO : err, NULL);
    }
}

dictionary *hmon_config_read(const char *path)
{
    dictionary *d;
    int fd = hmon_config_open(path);

    if (fd < 0)
        return NULL;
    d = cfgparser_load_fd(fd, HMON_CONFIG_MAX_BYTES);
    if (d == NULL)
        hmon_config_load_failed(path, errno);
    close(fd);
    return d;
}

/* Reads all of `fd` into buf, at most `room` bytes and one more to tell a
 * file past the limit. Returns the length, or -1 with errno (EFBIG past it). */
static ssize_t hmon_config_read_all(int fd, char *buf, size_t room)
{
    size_t len = 0;

    for (;;) {
        ssize_t n = read(fd, buf + len, room + 1 - len);

        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            return (ssize_t)len;
        len += (size_t)n;
        if (len > room) {
            errno = EFBIG;
            return -1;
        }
    }
}

char *hmon_config_slurp(const char *path, size_t *len)
{
    char *buf = (char *)malloc(HMON_CONFIG_MAX_BYTES + 1);
    int fd = buf != NULL ? hmon_config_open(path) : -1;
    ssize_t n;
    int err;

    *len = 0;
    if (buf == NULL)
        hmon_config_load_failed(path, ENOMEM);
    if (fd < 0) {
        free(buf);
        return NULL;
    }
    n = hmon_config_read_all(fd, buf, HMON_CONFIG_MAX_BYTES);
    err = errno;
    close(fd);
    if (n < 0) {
        hmon_config_load_failed(path, err);
        free(buf);
        return NULL;
    }
    *len = (size_t)n;
    return buf;
}

dictionary *hmon_config_read_text(const char *path, const char *text, size_t len)
{
    dictionary *d = cfgparser_load_mem(text, len);

    if (d == NULL)
        hmon_config_load_failed(path, errno);
    return d;
}
