/* host_proc.cpp - what /proc tells of a process: when it started, so that a
 * status file can name the process that wrote it and a reader can tell it
 * from a later one with the same pid. It only reads, and never waits. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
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

int64_t hostplat_proc_started(long pid)
{
    char text[PROC_STAT_LEN];
    const char *p;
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
    /* The kernel writes the field unsigned; read as the other unsigned
     * numbers of the daemon are, it fits the result for 2^63 ticks. */
    return p != NULL ? (int64_t)strtoull(p + 1, NULL, 10) : 0;
}
