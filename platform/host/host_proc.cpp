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

int64_t hostplat_proc_started(long pid)
{
    char path[64];
    char text[PROC_STAT_LEN];
    const char *p;
    ssize_t n;
    int fd;
    int i;

    snprintf(path, sizeof(path), "/proc/%ld/stat", pid);
    fd = open(path, O_RDONLY | O_CLOEXEC);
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
    return p != NULL ? strtoll(p + 1, NULL, 10) : 0;
}
