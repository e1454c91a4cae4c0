/* host_proc.cpp - what /proc tells of a process: when it started, so that a
 * status file can name the process that wrote it and a reader can tell it
 * from a later one with the same pid; and the reading of the plain decimal
 * numbers the kernel and the service manager write. It only reads, and
 * never waits. */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "host_platform.h"

/* /proc/PID/stat: "PID (COMM) STATE ..."; the start time is the 22nd
 * field, counted past the name, which may hold blanks and parentheses. */
#define PROC_STAT_LEN   1024
#define PROC_STAT_SKIP  20 /* blanks from the name's end to the start time */

/* Opens /proc/PID/stat as the kernel gives it. An emulator such as
 * qemu-user answers a program's reads of its own /proc/PID/stat, named by
 * path, with a start time of its own (when the emulator had the program
 * loaded, a second or more late); a file opened within the pid's directory
 * is not named so, and comes from the kernel. Every reader, the process
 * itself included, then sees the one value. -1 when it cannot be opened. */
static int proc_open_stat(long pid)
{
    char path[64];
    int dir;
    int fd;

    snprintf(path, sizeof(path), "/proc/%ld", pid);
    dir = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return -1;
    fd = openat(dir, "stat", O_RDONLY | O_CLOEXEC);
    close(dir);
    return fd;
}

int hostplat_decimal(const char *text, uint64_t *value, const char **end)
{
    const char *p = text;
    uint64_t n = 0;
    int over = 0;

    if (*p < '0' || *p > '9')
        return -1;
    for (; *p >= '0' && *p <= '9'; p++) {
        unsigned digit = (unsigned)(*p - '0');

        if (n > (UINT64_MAX - digit) / 10)
            over = 1;
        n = over ? UINT64_MAX : n * 10 + digit;
    }
    *value = n;
    if (end != NULL)
        *end = p;
    return over;
}

int64_t hostplat_proc_started(long pid)
{
    char text[PROC_STAT_LEN];
    const char *p;
    uint64_t started;
    ssize_t n;
    int fd;
    int i;

    fd = proc_open_stat(pid);
    if (fd < 0)
        return 0;
    n = read(fd, text, sizeof(text) - 1);
    close(fd);
    if (n <= 0)
        return 0;
    text[n] = '\0';
    p = strrchr(text, ')');
    for (i = 0; p != NULL && i < PROC_STAT_SKIP; i++)
        p = strchr(p + 1, ' ');
    if (p == NULL || hostplat_decimal(p + 1, &started, NULL) < 0)
        return 0;
    return started > INT64_MAX ? INT64_MAX : (int64_t)started; /* as strtoll clamps */
}
