/* hmon_output.cpp - a test's own words, for a test with Output = keep: its
 * standard output and error go to a pipe, and the last line of a run is
 * kept. The daemon's end of the pipe never blocks, and one drain reads a
 * bounded amount, so a program that writes without end cannot hold up the
 * runner's wait or its time limit. */
#include "hmon_internal.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#define HMON_OUTPUT_CHUNK   4096 /* bytes per read */
#define HMON_OUTPUT_READS   16   /* reads per drain, before the wait looks again */
#define HMON_OUTPUT_MAX     (HMON_STATUS_OUTPUT_LEN - 1) /* bytes kept of a line */

int hmon_output_open(hmon_output *o)
{
    int fds[2];

    memset(o, 0, sizeof(*o));
    o->rfd = o->wfd = -1;
    /* Only the daemon's end is non-blocking: the program writes as to any
     * pipe, and waits when it is full until the daemon reads. */
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    if (fcntl(fds[0], F_SETFL, O_NONBLOCK) != 0) {
        close(fds[0]);
        close(fds[1]);
        return -1;
    }
    o->rfd = fds[0];
    o->wfd = fds[1];
    return 0;
}

void hmon_output_child(const hmon_output *o)
{
    /* dup2 clears close-on-exec on 1 and 2; both pipe ends close at exec. */
    dup2(o->wfd, STDOUT_FILENO);
    dup2(o->wfd, STDERR_FILENO);
}

void hmon_output_parent(hmon_output *o)
{
    close(o->wfd);
    o->wfd = -1;
}

/* Takes one byte of output into the line being read; a line end makes it
 * the last line, unless it is empty. */
static void hmon_output_byte(hmon_output *o, char c)
{
    if (c == '\n') {
        if (o->cur_len > 0 && o->cur[o->cur_len - 1] == '\r')
            o->cur_len--;
        if (o->cur_len > 0) {
            memcpy(o->last, o->cur, o->cur_len);
            o->last[o->cur_len] = '\0';
        }
        o->cur_len = 0;
        return;
    }
    if (o->cur_len < HMON_OUTPUT_MAX)
        o->cur[o->cur_len++] = c != '\0' ? c : '?'; /* a NUL would end the text */
}

void hmon_output_drain(hmon_output *o)
{
    char buf[HMON_OUTPUT_CHUNK];
    int reads;

    for (reads = 0; o->rfd >= 0 && reads < HMON_OUTPUT_READS; reads++) {
        ssize_t n = read(o->rfd, buf, sizeof(buf));
        ssize_t i;

        /* The end is told by the count alone, never by an errno left over
         * from an earlier call. */
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
            close(o->rfd); /* the end of its output, or a pipe gone wrong */
            o->rfd = -1;
            return;
        }
        if (n < 0 && errno == EAGAIN)
            return; /* nothing more for now */
        if (n < 0)
            continue; /* interrupted: read again */
        for (i = 0; i < n; i++)
            hmon_output_byte(o, buf[i]);
    }
}

void hmon_output_close(hmon_output *o, int killed, char line[HMON_STATUS_OUTPUT_LEN])
{
    /* What the program wrote before it ended is in the pipe still; what
     * anything it left behind writes later is not waited for. */
    hmon_output_drain(o);
    if (o->rfd >= 0)
        close(o->rfd);
    if (o->wfd >= 0)
        close(o->wfd);
    o->rfd = o->wfd = -1;
    if (o->cur_len > 0 && o->cur[o->cur_len - 1] == '\r')
        o->cur_len--;
    /* A last line without its line end is the program's last word when it
     * ended by itself; cut off by a kill, it is a fragment, kept only when
     * no line came whole. */
    if (o->cur_len > 0 && (!killed || o->last[0] == '\0')) {
        memcpy(o->last, o->cur, o->cur_len);
        o->last[o->cur_len] = '\0';
    }
    memcpy(line, o->last, HMON_STATUS_OUTPUT_LEN);
}
