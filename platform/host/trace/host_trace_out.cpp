/* host_trace_out.cpp - trace lines and platform notices on standard error:
 * one line per call, made here and written whole by one write(2); on the
 * journal's stream a line carries the journal's priority in place of its
 * time (see trace_priority). Writing
 * must never end or stall the daemon: it never raises SIGPIPE, never waits
 * more than TRACE_WAIT_MS for a line, and never changes the flags of the
 * descriptor, whose open file description other processes may share. */
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "host_internal.h"
#include "host_platform.h"
#include "platform.h"
#include "platform_text.h"

/* Longer lines are cut, still ending in '\n'. Not above PIPE_BUF (4096 on
 * Linux), so a line written to a pipe goes in whole or not at all. */
#define TRACE_LINE_MAX  1024
#define TRACE_STAMP_LEN 80   /* room for any year the compiler can imagine */
#define TRACE_HEAD_LEN  (TRACE_STAMP_LEN + 1) /* a stamp and its blank, or "<N>" */
#define TRACE_WAIT_MS   100  /* longest wait for standard error to take a line */
#define TRACE_NO_STAMP  "-"  /* the time field of a line whose time is unknown */
#define OUT_JOURNAL_UNKNOWN -1 /* no line has asked whether it goes to the journal */

/* The journal's priorities (syslog's numbers) that lines are given. */
#define TRACE_PRIO_WARNING 4 /* a platform notice: something refused or lost */
#define TRACE_PRIO_NOTICE  5 /* a trace level below the start level */
#define TRACE_PRIO_INFO    6 /* the start level: what is traced unless asked */
#define TRACE_PRIO_DEBUG   7 /* a level above it: written only when asked for */

/* Serialises the writing of lines, so that lines from both flows never
 * interleave and the count of lost lines stays exact. */
static pthread_mutex_t out_lock = PTHREAD_MUTEX_INITIALIZER;
static unsigned long out_dropped; /* lines lost since the last one written */

/* "2024-05-01T12:00:00.123Z", or TRACE_NO_STAMP when the clock cannot be
 * read or its time not shown: a line never carries a time nobody set. */
static void trace_timestamp(char *out, size_t outlen)
{
    struct timespec ts;
    size_t n;

    if (clock_gettime(CLOCK_REALTIME, &ts) != 0 ||
        (n = hostplat_utc_text((int64_t)ts.tv_sec, out, outlen)) == 0) {
        snprintf(out, outlen, "%s", TRACE_NO_STAMP);
        return;
    }
    snprintf(out + n, outlen - n, ".%03dZ", (int)(ts.tv_nsec / HOSTPLAT_NS_PER_MS));
}

/* The journal's priority of a line traced at `level`. Trace levels are
 * detail, not severity: the start level's lines are what an operator sees
 * by default, so they are info; lines of more detail, asked for with a
 * higher level, are debug; the few written even at a lower level are
 * notice. Platform notices have their own, warning. */
static int trace_priority(int level)
{
    if (level < HOSTPLAT_TRACE_LEVEL_DEFAULT)
        return TRACE_PRIO_NOTICE;
    if (level == HOSTPLAT_TRACE_LEVEL_DEFAULT)
        return TRACE_PRIO_INFO;
    return TRACE_PRIO_DEBUG;
}

/* Reads a decimal number of JOURNAL_STREAM's up to `stop`; -1 when there
 * is none or something else stands there. */
static int out_journal_number(const char *text, char stop, unsigned long long *value,
                              const char **rest)
{
    uint64_t n;
    const char *end;

    if (hostplat_decimal(text, &n, &end) != 0 || *end != stop)
        return -1;
    *value = n;
    *rest = end;
    return 0;
}

/* 1 when standard error is the journal's stream: the service manager names
 * it in JOURNAL_STREAM as "DEV:INO", and a stream inherited further (a
 * redirection, a pipe of our own) has another inode. */
static int out_journal_decide(void)
{
    const char *text = getenv(HOSTPLAT_JOURNAL_ENV);
    unsigned long long dev, ino;
    struct stat st;

    if (text == NULL || out_journal_number(text, ':', &dev, &text) != 0 ||
        out_journal_number(text + 1, '\0', &ino, &text) != 0)
        return 0;
    return fstat(STDERR_FILENO, &st) == 0 && (unsigned long long)st.st_dev == dev &&
           (unsigned long long)st.st_ino == ino;
}

/* out_journal_decide's answer, asked by the first line and kept: the
 * daemon never moves its own standard error nor sets JOURNAL_STREAM, so
 * looking again for every line would only cost a system call each. Both
 * flows write lines, so it is accessed atomically. */
static int out_journal = OUT_JOURNAL_UNKNOWN;

static int out_to_journal(void)
{
    int journal = __atomic_load_n(&out_journal, __ATOMIC_RELAXED);

    if (journal == OUT_JOURNAL_UNKNOWN) {
        journal = out_journal_decide();
        __atomic_store_n(&out_journal, journal, __ATOMIC_RELAXED);
    }
    return journal;
}

void hostplat_trace_out_reset(void)
{
    __atomic_store_n(&out_journal, OUT_JOURNAL_UNKNOWN, __ATOMIC_RELAXED);
}

/* What a line begins with: "<N>" on the journal's stream, which stamps each
 * line itself, else the UTC time and a blank. */
static void trace_head(char *out, size_t outlen, int prio)
{
    char stamp[TRACE_STAMP_LEN];

    if (out_to_journal()) {
        snprintf(out, outlen, "<%d>", prio);
        return;
    }
    trace_timestamp(stamp, sizeof(stamp));
    snprintf(out, outlen, "%s ", stamp);
}

/* Turns the text into one line: inner line ends become blanks, trailing ones
 * are dropped, so the caller can add exactly one. */
static void trace_flatten(char *text)
{
    size_t n = strlen(text);

    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r'))
        text[--n] = '\0';
    for (size_t i = 0; i < n; i++) {
        if (text[i] == '\n' || text[i] == '\r')
            text[i] = ' ';
    }
}

/* Builds "<head><module> <level> <where> <text>\n" into line (at least
 * TRACE_LINE_MAX bytes) from a text already made one line, the head as
 * trace_head makes it for priority `prio`; returns its length, or 0 when
 * nothing was made. */
static size_t trace_format(char *line, int prio, const char *module, const char *level,
                           const char *where, const char *text)
{
    char head[TRACE_HEAD_LEN];
    int n;

    trace_head(head, sizeof(head), prio);
    n = snprintf(line, TRACE_LINE_MAX - 1, "%s%s %s %s %s", head, module, level, where,
                 text);
    if (n < 0)
        return 0;
    if (n >= TRACE_LINE_MAX - 1)
        n = TRACE_LINE_MAX - 2;
    line[n++] = '\n';
    return (size_t)n;
}

/* 1 when standard error takes bytes before the monotonic clock reaches
 * deadline_ms (it is looked at once even when the deadline has passed),
 * 0 when it does not, or has no reader, or is closed. */
static int out_wait(int64_t deadline_ms)
{
    struct pollfd pfd;
    int rc;

    for (;;) {
        int64_t left = deadline_ms - hostplat_mono_ms();
        pfd.fd = STDERR_FILENO;
        pfd.events = POLLOUT;
        pfd.revents = 0;
        rc = poll(&pfd, 1, left > 0 ? (int)left : 0);
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc <= 0 || (pfd.revents & (POLLERR | POLLHUP | POLLNVAL)))
            return 0;
        return (pfd.revents & POLLOUT) != 0;
    }
}

/* One write to standard error with SIGPIPE held off for this thread alone:
 * a reader that has gone gives EPIPE here, and the signal the kernel raised
 * for it is taken back, unless one was already pending before. The process's
 * signal actions stay as they are, so test programs start with the default. */
static ssize_t out_write_once(const char *buf, size_t len)
{
    struct timespec zero = {0, 0};
    sigset_t pipe_set, old, pending;
    int was_pending = 0;
    ssize_t n;
    int saved;

    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
    if (sigismember(&old, SIGPIPE) && sigpending(&pending) == 0)
        was_pending = sigismember(&pending, SIGPIPE);
    do {
        n = write(STDERR_FILENO, buf, len);
    } while (n < 0 && errno == EINTR);
    saved = errno;
    if (n < 0 && saved == EPIPE && !was_pending) {
        while (sigtimedwait(&pipe_set, NULL, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, NULL);
    errno = saved;
    return n;
}

/* Writes the whole line unless standard error stops taking it before the
 * deadline. Returns 0 when all of it went out, -1 otherwise. A pipe with
 * room takes a line this short at once; only another writer filling it in
 * between (a test program on the same pipe) could still hold up the write. */
static int out_put(const char *line, size_t len, int64_t deadline_ms)
{
    while (len > 0) {
        ssize_t n;

        if (!out_wait(deadline_ms))
            return -1;
        n = out_write_once(line, len);
        if (n <= 0)
            return -1;
        line += n;
        len -= (size_t)n;
    }
    return 0;
}

/* Says, in the trace line's format, how many lines were lost. */
static size_t out_drop_report(char *line, unsigned long dropped)
{
    char text[TRACE_STAMP_LEN];

    snprintf(text, sizeof(text), "lines lost while standard error took none: %lu",
             dropped);
    return trace_format(line, TRACE_PRIO_WARNING, "TRACE", "-", "platform", text);
}

/* Writes one made line, after the report of the lines lost before it. While
 * lines are being lost nothing waits: a line goes out only when standard
 * error takes it at once, so a stalled reader costs the daemon one wait. */
static void out_line(const char *line, size_t len)
{
    int64_t deadline = hostplat_mono_ms() + TRACE_WAIT_MS;
    char report[TRACE_LINE_MAX];

    pthread_mutex_lock(&out_lock);
    if (out_dropped > 0) {
        size_t rlen = out_drop_report(report, out_dropped);
        if (out_put(report, rlen, hostplat_mono_ms()) != 0) {
            out_dropped++;
            pthread_mutex_unlock(&out_lock);
            return;
        }
        out_dropped = 0;
    }
    if (out_put(line, len, deadline) != 0)
        out_dropped++;
    pthread_mutex_unlock(&out_lock);
}

/* The text, which may carry bytes from a file, a peer or a test, goes out
 * one line long and with every control byte shown escaped. */
static void trace_emit(int prio, const char *module, const char *level, const char *where,
                       const char *fmt, va_list ap)
{
    char text[TRACE_LINE_MAX];
    char shown[TRACE_LINE_MAX];
    char line[TRACE_LINE_MAX];
    size_t n;

    vsnprintf(text, sizeof(text), fmt, ap);
    trace_flatten(text);
    hmon_text_shown(shown, sizeof(shown), text, sizeof(text), 0);
    n = trace_format(line, prio, module, level, where, shown);
    if (n > 0)
        out_line(line, n);
}

void hostplat_notice(const char *module, const char *fmt, ...)
{
    va_list ap;

    va_start(ap, fmt);
    trace_emit(TRACE_PRIO_WARNING, module, "-", "platform", fmt, ap);
    va_end(ap);
}

int log_debug(const char *file, int line, dbg_module_t *mod, int level,
              const char *fmt, ...)
{
    char where[160];
    char lvl[16];
    va_list ap;

    snprintf(where, sizeof(where), "%s:%d", file ? file : "?", line);
    snprintf(lvl, sizeof(lvl), "%d", level);
    va_start(ap, fmt);
    trace_emit(trace_priority(level), mod && mod->name ? mod->name : "-", lvl, where, fmt, ap);
    va_end(ap);
    return 0;
}
