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

#define HMON_OUTPUT_CHUNK   65536 /* bytes per read: a whole pipe's default capacity */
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

void hmon_output_parent(hmon_output *o)
{
    close(o->wfd);
    o->wfd = -1;
}

/* Closes both ends without reading what is left; the last line stays. */
static void hmon_output_drop(hmon_output *o)
{
    if (o->rfd >= 0)
        close(o->rfd);
    if (o->wfd >= 0)
        close(o->wfd);
    o->rfd = o->wfd = -1;
}

/* Copies what is kept of a line, its first HMON_OUTPUT_MAX bytes less a
 * carriage return that ends them, to `to` (a NUL in it would end the text,
 * so it becomes '?'). Returns the length copied. */
static size_t hmon_output_keep(char *to, const char *line, size_t len)
{
    size_t i;

    if (len > HMON_OUTPUT_MAX)
        len = HMON_OUTPUT_MAX;
    if (len > 0 && line[len - 1] == '\r')
        len--;
    for (i = 0; i < len; i++)
        to[i] = line[i] != '\0' ? line[i] : '?';
    to[len] = '\0';
    return len;
}

/* Text of a line whose end has not come yet: only as much as is kept. */
static void hmon_output_pending(hmon_output *o, const char *p, size_t n)
{
    size_t room = HMON_OUTPUT_MAX - o->cur_len;

    memcpy(o->cur + o->cur_len, p, n < room ? n : room);
    o->cur_len += n < room ? n : room;
}

/* The pending line has ended: it is the last line, unless it is empty. */
static void hmon_output_line_end(hmon_output *o)
{
    char line[HMON_STATUS_OUTPUT_LEN];

    if (hmon_output_keep(line, o->cur, o->cur_len) > 0)
        memcpy(o->last, line, sizeof(line));
    o->cur_len = 0;
}

/* One block read from the pipe. Only its last non-empty line can be the
 * last line, so the block is scanned backwards from its last line end and
 * the lines before are never looked at; what follows that end begins the
 * next pending line. */
static void hmon_output_block(hmon_output *o, const char *buf, size_t n)
{
    const char *nl = (const char *)memrchr(buf, '\n', n);
    const char *end = nl;
    char line[HMON_STATUS_OUTPUT_LEN];

    if (nl == NULL) {
        hmon_output_pending(o, buf, n);
        return;
    }
    for (;;) {
        const char *prev = (const char *)memrchr(buf, '\n', (size_t)(end - buf));

        if (prev == NULL) { /* the first line of the block ends what was pending */
            hmon_output_pending(o, buf, (size_t)(end - buf));
            hmon_output_line_end(o);
            break;
        }
        if (hmon_output_keep(line, prev + 1, (size_t)(end - prev - 1)) > 0) {
            memcpy(o->last, line, sizeof(line));
            o->cur_len = 0;
            break;
        }
        end = prev;
    }
    hmon_output_pending(o, nl + 1, (size_t)(buf + n - nl - 1));
}

void hmon_output_drain(hmon_output *o)
{
    char buf[HMON_OUTPUT_CHUNK];
    int reads;

    for (reads = 0; o->rfd >= 0 && reads < HMON_OUTPUT_READS; reads++) {
        ssize_t n = read(o->rfd, buf, sizeof(buf));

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
        hmon_output_block(o, buf, (size_t)n);
        if ((size_t)n < sizeof(buf))
            return; /* a pipe gives all it holds: it is empty for now */
    }
}

void hmon_output_close(hmon_output *o, int killed, char line[HMON_STATUS_OUTPUT_LEN])
{
    /* What the program wrote before it ended is in the pipe still; what
     * anything it left behind writes later is not waited for. */
    hmon_output_drain(o);
    hmon_output_drop(o);
    /* A last line without its line end is the program's last word when it
     * ended by itself; cut off by a kill, it is a fragment, kept only when
     * no line came whole. */
    if (!killed || o->last[0] == '\0')
        hmon_output_line_end(o);
    memcpy(line, o->last, HMON_STATUS_OUTPUT_LEN);
}
