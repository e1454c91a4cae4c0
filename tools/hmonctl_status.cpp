/* hmonctl_status.cpp - `hmonctl status`: reads the daemon's snapshot from
 * beside the socket it talks to, judges whether it is current (the
 * answering daemon's own, neither overdue nor dated ahead) and prints it;
 * and a reload's counts, read from the snapshot of the new list. It only
 * reads: it sends the daemon no command, and it never prints a byte of a
 * test's text that could steer a terminal. */
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "hmonctl_status.h"
#include "platform.h"
#include "platform_text.h"

#define CTL_COL_MAX   24 /* widest section or device column */
#define CTL_AGO_LEN   32
#define CTL_RUN_LEN   32
#define CTL_S_PER_MIN 60
#define CTL_S_PER_H   3600
#define CTL_S_PER_D   86400
#define CTL_MS_PER_S  1000
/* Both clocks are read in whole seconds, each up to one behind. */
#define CTL_CLOCK_SLACK_S 2
#define CTL_STALE_STATUS   1 /* exit status: no current snapshot */
#define CTL_DENIED_STATUS  3 /* exit status: the status may not be read */
#define CTL_RELOAD_WAIT_MS 3000 /* for the snapshot of a reload's new list */
#define CTL_RELOAD_LOOK_MS 20

int ctl_beside(const char *sock, const char *name, char *out, size_t outlen)
{
    const char *slash = strrchr(sock, '/');
    int dirlen = slash == NULL ? 1 : slash == sock ? 1 : (int)(slash - sock);
    const char *dir = slash == NULL ? "." : sock;
    int n = snprintf(out, outlen, "%.*s/%s", dirlen, dir, name);

    return n < 0 || (size_t)n >= outlen ? -1 : 0;
}

/* The pid of the process that holds `lock` (a file the daemon keeps an
 * exclusive lock on for its life), or 0 when none does or it cannot be
 * learned. */
static long ctl_lock_holder(const char *lock)
{
    struct flock fl;
    int fd = open(lock, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    long pid = 0;

    if (fd < 0)
        return 0;
    memset(&fl, 0, sizeof(fl));
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK)
        pid = (long)fl.l_pid;
    close(fd);
    return pid;
}

/* Whether something listens on the socket: a connection is taken (and
 * closed at once, unsent, which the endpoint passes over in silence). The
 * process that listens is learned from the connection, or from the lock
 * when the endpoint's queue is full. */
static void ctl_look_at_daemon(ctl_status_view *v, const char *sock)
{
    struct sockaddr_un sa;
    struct ucred cred;
    socklen_t credlen = sizeof(cred);
    char lock[HOSTPLAT_PATH_MAX];
    int fd;

    memset(&sa, 0, sizeof(sa));
    sa.sun_family = AF_UNIX;
    if (snprintf(sa.sun_path, sizeof(sa.sun_path), "%s", sock) >= (int)sizeof(sa.sun_path)) {
        snprintf(v->why, sizeof(v->why), "socket path %s is too long", sock);
        return;
    }
    fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        snprintf(v->why, sizeof(v->why), "socket: %s", strerror(errno));
        return;
    }
    if (connect(fd, (struct sockaddr *)&sa, sizeof(sa)) == 0) {
        v->daemon_up = 1;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &credlen) == 0)
            v->daemon_pid = (long)cred.pid;
    } else if (errno == EAGAIN) { /* a full queue still means a listener */
        v->daemon_up = 1;
        if (ctl_beside(sock, HOSTPLAT_HMOND_LOCK, lock, sizeof(lock)) == 0)
            v->daemon_pid = ctl_lock_holder(lock);
    } else {
        v->denied = errno == EACCES;
        snprintf(v->why, sizeof(v->why), "no hmond answers on %s: %s", sock, strerror(errno));
    }
    close(fd);
}

static void ctl_stale(ctl_status_view *v, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));

/* Marks the snapshot stale for the reason given, unless it already is. */
static void ctl_stale(ctl_status_view *v, const char *fmt, ...)
{
    va_list ap;

    if (v->stale)
        return;
    v->stale = 1;
    va_start(ap, fmt);
    vsnprintf(v->why, sizeof(v->why), fmt, ap);
    va_end(ap);
}

/* Whether two start times (clock ticks since boot) of one pid are two
 * processes. The kernel gives one process one value, and the daemon
 * records its own as any reader learns it (hostplat_proc_started), so a
 * tick apart is another process. A pid reused within the tick of its last
 * owner's start is not told apart. */
static int ctl_started_apart(int64_t a, int64_t b)
{
    return a != b;
}

/* The snapshot must come from the process that answers: one left by an
 * earlier daemon, or by another one's run directory, is not its status. */
static void ctl_judge_owner(ctl_status_view *v, const char *sock)
{
    int64_t started;

    if (v->daemon_pid == 0)
        return; /* not learned: the socket's answer is all there is */
    if (v->st.pid != v->daemon_pid) {
        ctl_stale(v, "snapshot written by pid %ld, but hmond pid %ld answers on %s",
                  v->st.pid, v->daemon_pid, sock);
        return;
    }
    started = hostplat_proc_started(v->daemon_pid);
    if (started != 0 && v->st.started != 0 && ctl_started_apart(started, v->st.started))
        ctl_stale(v, "snapshot written by an earlier process with pid %ld", v->st.pid);
}

/* While monitoring is on, a snapshot comes after every pass, and the next
 * pass begins a pause later: one older than the pause, an idle look, the
 * last pass's length and the longest limit a run may newly reach is
 * stale. While it is off nothing changes, so age alone says nothing. A
 * snapshot dated ahead of this clock is stale whatever the state: the
 * clock has been set back, and its ages are not to be trusted. */
static void ctl_judge_age(ctl_status_view *v)
{
    const hmon_status_snapshot *s = &v->st.snap;
    int64_t age = v->now - s->taken_at;
    int64_t allowed;
    int64_t longest = 0;
    uint32_t i;

    if (v->now == HMON_TIME_UNKNOWN || s->taken_at == HMON_TIME_UNKNOWN) {
        /* current is not to be claimed of what cannot be dated */
        if (s->monitoring)
            ctl_stale(v, "the snapshot's age cannot be told: %s clock cannot be read",
                      v->now == HMON_TIME_UNKNOWN ? "this" : "the daemon's");
        return;
    }
    if (-age > CTL_CLOCK_SLACK_S) {
        ctl_stale(v, "snapshot dated %lld s ahead of this clock: it was set back",
                  (long long)-age);
        return;
    }
    if (!s->monitoring)
        return;
    for (i = 0; i < s->count; i++) {
        if (s->tests[i].limit_s > longest)
            longest = s->tests[i].limit_s;
    }
    allowed = (int64_t)s->polltime + s->delay + longest + CTL_CLOCK_SLACK_S +
              (s->pass_took_ms + CTL_MS_PER_S - 1) / CTL_MS_PER_S;
    if (age > allowed)
        ctl_stale(v, "snapshot taken %lld s ago, while monitoring is on one is due within %lld s",
                  (long long)age, (long long)allowed);
}

int ctl_view_load(ctl_status_view *v, const char *sock)
{
    char path[HOSTPLAT_PATH_MAX];
    char err[HOSTPLAT_ERR_LEN];

    memset(v, 0, sizeof(*v));
    v->now = hostplat_wall_s();
    ctl_look_at_daemon(v, sock);
    v->stale = !v->daemon_up;
    if (ctl_beside(sock, HOSTPLAT_STATUS_FILE, path, sizeof(path)) != 0) {
        snprintf(err, sizeof(err), "the directory of %s is too long", sock);
    } else if (hostplat_status_load(path, &v->st, err, sizeof(err)) == 0) {
        v->loaded = 1;
        if (v->daemon_up)
            ctl_judge_owner(v, sock);
        ctl_judge_age(v);
        return 0;
    } else if (errno == EACCES) {
        v->denied = 1;
    }
    if (v->denied)
        snprintf(v->why, sizeof(v->why), "%s", err);
    ctl_stale(v, "no status snapshot: %s", err);
    return -1;
}

void ctl_print_clean(FILE *out, const char *text, size_t max)
{
    const unsigned char *p = (const unsigned char *)text;
    size_t n = strnlen(text, max);
    size_t i = 0;

    while (i < n) {
        size_t len = hmon_utf8_len(p + i, n - i);

        if (len == 0 || hmon_utf8_steers(p + i, len)) {
            fputc('?', out);
            i += len > 0 ? len : 1;
        } else {
            fwrite(p + i, 1, len, out);
            i += len;
        }
    }
}

/* "12 s ago", "5 min ago", "3 h ago", "2 d ago"; "in 18 s" ahead; "never". */
static const char *ctl_ago(int64_t when, int64_t now, char *out, size_t outlen)
{
    int64_t d = now - when;
    int64_t mag = d < 0 ? -d : d;
    const char *unit = "s";
    int64_t n = mag;

    if (when == 0)
        return "never";
    if (when == HMON_TIME_UNKNOWN)
        return "at a time unknown (the daemon could not read its clock)";
    if (now == HMON_TIME_UNKNOWN)
        return "at a time not told (this clock cannot be read)";
    if (mag >= 2 * CTL_S_PER_D)
        n = mag / CTL_S_PER_D, unit = "d";
    else if (mag >= 2 * CTL_S_PER_H)
        n = mag / CTL_S_PER_H, unit = "h";
    else if (mag >= 2 * CTL_S_PER_MIN)
        n = mag / CTL_S_PER_MIN, unit = "min";
    if (d < 0)
        snprintf(out, outlen, "in %lld %s", (long long)n, unit);
    else
        snprintf(out, outlen, "%lld %s ago", (long long)n, unit);
    return out;
}

static const char *ctl_last_run(const hmon_status_test *t, char *out, size_t outlen)
{
    switch (t->outcome) {
    case HMON_RUN_EXITED:
        snprintf(out, outlen, "exit %d", (int)t->outcome_code);
        break;
    case HMON_RUN_SIGNALLED:
        snprintf(out, outlen, "signal %d", (int)t->outcome_code);
        break;
    case HMON_RUN_TIMED_OUT:
        snprintf(out, outlen, "timed out (%d s)", (int)t->outcome_code);
        break;
    case HMON_RUN_NO_START:
        snprintf(out, outlen, "not started: %s", strerror(t->outcome_code));
        break;
    default:
        snprintf(out, outlen, "not run");
        break;
    }
    return out;
}

static void ctl_print_daemon(const ctl_status_view *v, FILE *out)
{
    const hmon_status_snapshot *s = &v->st.snap;
    const char *why = hostplat_why_word(s->why);
    char a[CTL_AGO_LEN], b[CTL_AGO_LEN], c[CTL_AGO_LEN];

    fprintf(out, "hmond pid %ld: monitoring %s (%s, %s)\n", v->st.pid,
            s->monitoring ? "on" : "off", why != NULL ? why : "?",
            ctl_ago(s->why_at, v->now, a, sizeof(a)));
    fprintf(out, "configuration ");
    ctl_print_clean(out, s->config_path, sizeof(s->config_path));
    fprintf(out, ", loaded %s; polltime %d s, delay %d s\n",
            ctl_ago(s->loaded_at, v->now, a, sizeof(a)), (int)s->polltime, (int)s->delay);
    fprintf(out, "last pass %s, next %s; ", ctl_ago(s->last_pass, v->now, a, sizeof(a)),
            s->next_pass != 0 ? ctl_ago(s->next_pass, v->now, b, sizeof(b))
            : s->monitoring   ? "at the loop's next look"
                              : "once begun");
    if (s->role_at == 0)
        fprintf(out, "role not asked yet\n");
    else
        fprintf(out, "role word 0x%x (%s), asked %s\n", (unsigned)s->role_word,
                (s->role_word & HAM_STAT_ACTIVE) ? "active" : "standby",
                ctl_ago(s->role_at, v->now, c, sizeof(c)));
    fprintf(out, "snapshot taken %s\n", ctl_ago(s->taken_at, v->now, a, sizeof(a)));
}

/* Pads a column of text to `width` characters (UTF-8 sequences counted
 * as one), cutting it at the width. */
static void ctl_column(FILE *out, const char *text, size_t width)
{
    size_t shown = 0;
    size_t i = 0;
    size_t n = strlen(text);

    while (i < n && shown < width) {
        size_t len = hmon_utf8_len((const unsigned char *)text + i, n - i);

        ctl_print_clean(out, text + i, len > 0 ? len : 1);
        i += len > 0 ? len : 1;
        shown++;
    }
    fprintf(out, "%*s ", (int)(width - shown), "");
}

static size_t ctl_width(const hmon_status_snapshot *s, size_t offset, size_t least)
{
    size_t w = least;
    uint32_t i;

    for (i = 0; i < s->count; i++) {
        size_t n = strlen((const char *)&s->tests[i] + offset);
        if (n > w)
            w = n;
    }
    return w > CTL_COL_MAX ? CTL_COL_MAX : w;
}

static const char *ctl_status_word(int32_t status)
{
    if (status == HMON_TEST_PENDING)
        return "pending";
    return status < 0 ? "FAIL" : "pass";
}

static void ctl_print_test(const hmon_status_test *t, int64_t now, size_t ws, size_t wd,
                           FILE *out)
{
    const char *sev = hmon_severity_name(t->severity);
    char since[CTL_AGO_LEN], run[CTL_RUN_LEN];

    fputs(t->status < 0 ? "! " : "  ", out);
    ctl_column(out, t->section, ws);
    ctl_column(out, t->device, wd);
    fprintf(out, "%-7s %-11s %6u %-19s %6lld ms %6u %6u %-8s ", ctl_status_word(t->status),
            ctl_ago(t->status_since, now, since, sizeof(since)), (unsigned)t->same_passes,
            ctl_last_run(t, run, sizeof(run)), (long long)t->runs_took_ms, (unsigned)t->runs,
            (unsigned)t->failed_runs, sev != NULL ? sev : "?");
    if (t->limit_s > 0)
        fprintf(out, "%4d s", (int)t->limit_s);
    else
        fprintf(out, "%6s", "-");
    if (t->keep_output) {
        fputs("  ", out);
        ctl_print_clean(out, t->output, sizeof(t->output));
    }
    fputc('\n', out);
}

static void ctl_print_table(const ctl_status_view *v, FILE *out)
{
    const hmon_status_snapshot *s = &v->st.snap;
    size_t ws = ctl_width(s, offsetof(hmon_status_test, section), strlen("SECTION"));
    size_t wd = ctl_width(s, offsetof(hmon_status_test, device), strlen("DEVICE"));
    uint32_t i;

    if (v->stale)
        fprintf(out, "STALE: %s\n", v->why);
    ctl_print_daemon(v, out);
    fprintf(out, "\n%u tests, in poll order (! failing):\n  ", (unsigned)s->count);
    ctl_column(out, "SECTION", ws);
    ctl_column(out, "DEVICE", wd);
    fprintf(out, "%-7s %-11s %6s %-19s %9s %6s %6s %-8s %6s  %s\n", "STATUS", "SINCE",
            "PASSES", "LAST RUN", "TOOK", "RUNS", "FAILED", "SEVERITY", "LIMIT", "OUTPUT");
    for (i = 0; i < s->count; i++)
        ctl_print_test(&s->tests[i], v->now, ws, wd, out);
}

/* Says on standard error why the status is not current, or cannot be
 * read, in the words that fit. */
static void ctl_say_why(const ctl_status_view *v)
{
    if (v->denied)
        fprintf(stderr, "hmonctl: status: cannot read hmond's status: %s\n", v->why);
    else if (v->stale)
        fprintf(stderr, "hmonctl: status: stale: %s\n", v->why);
}

int ctl_status(const char *sock, int format, const char *output)
{
    ctl_status_view v;
    int rc;

    ctl_view_load(&v, sock);
    ctl_say_why(&v);
    if (format == CTL_STATUS_PROMETHEUS) {
        rc = ctl_prometheus_write(&v, output) == 0 ? CTL_STATUS_FRESH : CTL_STATUS_STALE;
    } else {
        if (format == CTL_STATUS_JSON && v.loaded)
            fwrite(v.st.text, 1, v.st.len, stdout);
        else if (v.loaded)
            ctl_print_table(&v, stdout);
        rc = v.denied ? CTL_DENIED_STATUS : v.stale ? CTL_STALE_STATUS : CTL_STATUS_FRESH;
    }
    hostplat_status_free(&v.st);
    return rc;
}

/* The snapshot beside `sock`, read into *st. Returns 0, or -1 when there
 * is none to read. */
static int ctl_snapshot(const char *sock, hostplat_status *st)
{
    char path[HOSTPLAT_PATH_MAX];
    char err[HOSTPLAT_ERR_LEN];

    if (ctl_beside(sock, HOSTPLAT_STATUS_FILE, path, sizeof(path)) != 0)
        return -1;
    return hostplat_status_load(path, st, err, sizeof(err));
}

uint32_t ctl_snapshot_loads(const char *sock)
{
    hostplat_status st;
    uint32_t loads;

    if (ctl_snapshot(sock, &st) != 0)
        return 0;
    loads = st.snap.loads;
    hostplat_status_free(&st);
    return loads;
}

void ctl_report_reload(const char *sock, uint32_t loads_before)
{
    struct timespec pause = {0, CTL_RELOAD_LOOK_MS * 1000000L};
    hostplat_status st;
    int waited;

    for (waited = 0; waited < CTL_RELOAD_WAIT_MS; waited += CTL_RELOAD_LOOK_MS) {
        if (ctl_snapshot(sock, &st) == 0) {
            if (st.snap.loads != loads_before) {
                printf("reload: the new list holds %u tests; %u sections of the file left "
                       "out\n",
                       (unsigned)st.snap.count, (unsigned)st.snap.left_out);
                hostplat_status_free(&st);
                return;
            }
            hostplat_status_free(&st);
        }
        nanosleep(&pause, NULL);
    }
    printf("reload: no snapshot of the new list within %d s: its counts are not known\n",
           CTL_RELOAD_WAIT_MS / 1000);
}
