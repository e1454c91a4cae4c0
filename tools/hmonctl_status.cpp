/* hmonctl_status.cpp - `hmonctl status`: reads the daemon's snapshot from
 * the run directory, judges whether it is current and prints it. It only
 * reads: it sends the daemon no command, and it never prints a byte of a
 * test's text that could steer a terminal. */
#include <errno.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "hmonctl_status.h"
#include "platform.h"

#define CTL_COL_MAX   24 /* widest section or device column */
#define CTL_AGO_LEN   32
#define CTL_RUN_LEN   32
#define CTL_S_PER_MIN 60
#define CTL_S_PER_H   3600
#define CTL_S_PER_D   86400

/* 1 when something listens on the socket: a connection is taken (and
 * closed at once, unsent, which the endpoint passes over in silence). */
static int ctl_daemon_up(const char *sock, char *why, size_t whylen)
{
    struct sockaddr_un sa;
    int fd;
    int up;

    memset(&sa, 0, sizeof(sa));
    sa.sun_family = AF_UNIX;
    if (snprintf(sa.sun_path, sizeof(sa.sun_path), "%s", sock) >= (int)sizeof(sa.sun_path)) {
        snprintf(why, whylen, "socket path %s is too long", sock);
        return 0;
    }
    fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        snprintf(why, whylen, "socket: %s", strerror(errno));
        return 0;
    }
    /* A full queue still means a listener. */
    up = connect(fd, (struct sockaddr *)&sa, sizeof(sa)) == 0 || errno == EAGAIN;
    if (!up)
        snprintf(why, whylen, "no hmond answers on %s: %s", sock, strerror(errno));
    close(fd);
    return up;
}

/* While monitoring is on, a snapshot comes after every pass: one older
 * than a pause, an idle look and the longest run it may wait for is
 * stale, and so is one whose age no clock can tell. While it is off
 * nothing changes, so age alone says nothing. */
static void ctl_judge_age(ctl_status_view *v)
{
    const hmon_status_snapshot *s = &v->st.snap;
    int64_t allowed = (int64_t)s->polltime + s->delay;
    int64_t longest = 0;
    int64_t age = v->now - s->taken_at;
    uint32_t i;

    if (!s->monitoring)
        return;
    if (v->now == HMON_TIME_UNKNOWN || s->taken_at == HMON_TIME_UNKNOWN) {
        v->stale = 1; /* current is not to be claimed of what cannot be dated */
        snprintf(v->why, sizeof(v->why), "the snapshot's age cannot be told: %s clock cannot be read",
                 v->now == HMON_TIME_UNKNOWN ? "this" : "the daemon's");
        return;
    }
    for (i = 0; i < s->count; i++) {
        if (s->tests[i].limit_s > longest)
            longest = s->tests[i].limit_s;
    }
    allowed += longest;
    if (age > allowed) {
        v->stale = 1;
        snprintf(v->why, sizeof(v->why),
                 "snapshot taken %lld s ago, while monitoring is on one is due within %lld s",
                 (long long)age, (long long)allowed);
    }
}

static void ctl_view_load(ctl_status_view *v, const char *sock)
{
    char path[HOSTPLAT_PATH_MAX];
    char err[HOSTPLAT_ERR_LEN];

    memset(v, 0, sizeof(*v));
    v->now = hostplat_wall_s();
    v->daemon_up = ctl_daemon_up(sock, v->why, sizeof(v->why));
    v->stale = !v->daemon_up;
    if (hostplat_path(HOSTPLAT_STATUS_FILE, path, sizeof(path)) != 0) {
        snprintf(err, sizeof(err), "run directory %s is too long", hostplat_rundir());
    } else if (hostplat_status_load(path, &v->st, err, sizeof(err)) == 0) {
        v->loaded = 1;
        if (!v->stale)
            ctl_judge_age(v);
        return;
    }
    if (!v->stale)
        snprintf(v->why, sizeof(v->why), "no status snapshot: %s", err);
    v->stale = 1;
}

void ctl_print_clean(FILE *out, const char *text, size_t max)
{
    const unsigned char *p = (const unsigned char *)text;
    size_t n = strnlen(text, max);
    size_t i = 0;

    while (i < n) {
        size_t len = hostplat_utf8_len(p + i, n - i);

        if (len == 0 || p[i] < 0x20 || p[i] == 0x7F) {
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
        size_t len = hostplat_utf8_len((const unsigned char *)text + i, n - i);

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

static void ctl_print_test(const hmon_status_test *t, int64_t now, size_t ws, size_t wd,
                           FILE *out)
{
    const char *sev = hmon_severity_name(t->severity);
    char since[CTL_AGO_LEN], run[CTL_RUN_LEN];

    fputs(t->status != 0 ? "! " : "  ", out);
    ctl_column(out, t->section, ws);
    ctl_column(out, t->device, wd);
    fprintf(out, "%-6s %-11s %6u %-19s %6lld ms %6u %6u %-8s ", t->status != 0 ? "FAIL" : "pass",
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
    fprintf(out, "%-6s %-11s %6s %-19s %9s %6s %6s %-8s %6s  %s\n", "STATUS", "SINCE",
            "PASSES", "LAST RUN", "TOOK", "RUNS", "FAILED", "SEVERITY", "LIMIT", "OUTPUT");
    for (i = 0; i < s->count; i++)
        ctl_print_test(&s->tests[i], v->now, ws, wd, out);
}

int ctl_status(const char *sock, int format)
{
    ctl_status_view v;

    ctl_view_load(&v, sock);
    if (format == CTL_STATUS_PROMETHEUS)
        ctl_status_prometheus(&v, stdout);
    else if (format == CTL_STATUS_JSON && v.loaded)
        fwrite(v.st.text, 1, v.st.len, stdout);
    else if (v.loaded)
        ctl_print_table(&v, stdout);
    if (v.stale)
        fprintf(stderr, "hmonctl: status: stale: %s\n", v.why);
    hostplat_status_free(&v.st);
    return v.stale ? CTL_STATUS_STALE : CTL_STATUS_FRESH;
}
