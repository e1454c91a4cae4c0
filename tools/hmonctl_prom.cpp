/* hmonctl_prom.cpp - the status snapshot in the Prometheus text exposition
 * format, for a node exporter's textfile collector. Every metric is named
 * hmond_*, every family has its HELP and TYPE lines, no two samples of a
 * family share their labels, and no label value leaves here unescaped, as
 * anything but UTF-8 or with a character that could steer a terminal. A
 * file it writes is never seen half-written. */
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "hmon_version.h"
#include "hmonctl_status.h"
#include "platform_text.h"

#define PROM_REPLACEMENT "\xEF\xBF\xBD" /* U+FFFD, for what may not stand in a label */
#define PROM_MS_PER_S    1000.0
#define PROM_FILE_MODE   0644 /* the collector runs as a user of its own */
#define PROM_TMP_SUFFIX  ".XXXXXX" /* not *.prom: the collector passes it over */
/* A test's labels: section and device, each byte at worst three, the
 * severity and the punctuation between them. */
#define PROM_LABELS_LEN  (6 * HMON_NAME_LEN + 64)

/* One metric family of a test: name, help, type, and how to read its value
 * from a test; `known_only` leaves out the tests with no result yet. */
typedef struct prom_test_metric {
    const char *name;
    const char *help;
    const char *type;
    double (*value)(const hmon_status_test *t);
    int known_only;
} prom_test_metric;

static double prom_failing(const hmon_status_test *t) { return t->status < 0 ? 1 : 0; }
static double prom_known(const hmon_status_test *t) { return t->status != HMON_TEST_PENDING; }
static double prom_runs(const hmon_status_test *t) { return t->runs; }
static double prom_failed_runs(const hmon_status_test *t) { return t->failed_runs; }
static double prom_took(const hmon_status_test *t) { return t->runs_took_ms / PROM_MS_PER_S; }
static double prom_since(const hmon_status_test *t) { return (double)t->status_since; }
static double prom_same(const hmon_status_test *t) { return t->same_passes; }
static double prom_severity(const hmon_status_test *t) { return t->severity; }

static const prom_test_metric prom_test_metrics[] = {
    {"hmond_test_failing",
     "1 when the test's last result was a fail, 0 when a pass; none before its first run.",
     "gauge", prom_failing, 1},
    {"hmond_test_known", "1 when the test has run since its list was loaded, 0 while pending.",
     "gauge", prom_known, 0},
    {"hmond_test_runs_total", "Runs of the test since its list was loaded.", "counter",
     prom_runs, 0},
    {"hmond_test_failed_runs_total", "Failed runs of the test since its list was loaded.",
     "counter", prom_failed_runs, 0},
    {"hmond_test_last_pass_duration_seconds",
     "How long the test's runs in the last pass over it took together.", "gauge", prom_took, 0},
    {"hmond_test_status_change_timestamp_seconds",
     "When the test's status last changed (else when its list was loaded).", "gauge",
     prom_since, 0},
    {"hmond_test_same_status_passes", "Passes in a row that left the test's status as it is.",
     "gauge", prom_same, 0},
    {"hmond_test_severity", "Severity of the test's failure: 1 critical, 2 major, 3 minor.",
     "gauge", prom_severity, 0},
};

/* A test's label text, and whether another test has the same. */
typedef struct prom_labels {
    char text[PROM_LABELS_LEN];
    int shared;
} prom_labels;

static void prom_family(FILE *out, const char *name, const char *help, const char *type)
{
    fprintf(out, "# HELP %s %s\n# TYPE %s %s\n", name, help, name, type);
}

static void prom_gauge(FILE *out, const char *name, const char *help, double value)
{
    prom_family(out, name, help, "gauge");
    fprintf(out, "%s %.15g\n", name, value);
}

/* Appends `n` bytes to the NUL-terminated `dst` of `cap` bytes, or nothing
 * when they do not fit. */
static void prom_put(char *dst, size_t cap, const char *s, size_t n)
{
    size_t len = strlen(dst);

    if (len + n < cap) {
        memcpy(dst + len, s, n);
        dst[len + n] = '\0';
    }
}

/* A label value: backslash, double quote and line feed escaped; bytes that
 * are not UTF-8 and characters that could steer a terminal replaced. */
static void prom_label_value(char *dst, size_t cap, const char *text, size_t max)
{
    const unsigned char *p = (const unsigned char *)text;
    size_t n = strnlen(text, max);
    size_t i = 0;

    while (i < n) {
        size_t len = hmon_utf8_len(p + i, n - i);

        if (len > 0 && (p[i] == '\\' || p[i] == '"')) {
            char esc[2] = {'\\', (char)p[i]};
            prom_put(dst, cap, esc, 2);
        } else if (p[i] == '\n') {
            prom_put(dst, cap, "\\n", 2);
        } else if (len == 0 || hmon_utf8_steers(p + i, len)) {
            prom_put(dst, cap, PROM_REPLACEMENT, sizeof(PROM_REPLACEMENT) - 1);
        } else {
            prom_put(dst, cap, text + i, len);
        }
        i += len > 0 ? len : 1;
    }
}

static void prom_label(char *dst, size_t cap, const char *name, const char *value, size_t max)
{
    prom_put(dst, cap, name, strlen(name));
    prom_put(dst, cap, "=\"", 2);
    prom_label_value(dst, cap, value, max);
    prom_put(dst, cap, "\"", 1);
}

static void prom_test_labels(prom_labels *l, const hmon_status_test *t)
{
    const char *sev = hmon_severity_name(t->severity);

    l->text[0] = '\0';
    l->shared = 0;
    prom_label(l->text, sizeof(l->text), "section", t->section, sizeof(t->section));
    prom_put(l->text, sizeof(l->text), ",", 1);
    prom_label(l->text, sizeof(l->text), "device", t->device, sizeof(t->device));
    prom_put(l->text, sizeof(l->text), ",", 1);
    prom_label(l->text, sizeof(l->text), "severity", sev != NULL ? sev : "unknown",
               HMON_NAME_LEN);
}

static int prom_by_text(const void *a, const void *b)
{
    return strcmp((*(prom_labels *const *)a)->text, (*(prom_labels *const *)b)->text);
}

/* Marks the tests whose labels another test shares: sorted, equal texts
 * stand side by side. Returns 0, or -1 when memory ran out. */
static int prom_mark_shared(prom_labels *labels, uint32_t count)
{
    prom_labels **order = (prom_labels **)malloc(((size_t)count + 1) * sizeof(*order));
    uint32_t i;

    if (order == NULL)
        return -1;
    for (i = 0; i < count; i++)
        order[i] = &labels[i];
    qsort(order, count, sizeof(*order), prom_by_text);
    for (i = 1; i < count; i++) {
        if (strcmp(order[i - 1]->text, order[i]->text) == 0)
            order[i - 1]->shared = order[i]->shared = 1;
    }
    free(order);
    return 0;
}

static void prom_tests(FILE *out, const hmon_status_snapshot *s, const prom_labels *labels)
{
    size_t m;
    uint32_t i;

    for (m = 0; m < sizeof(prom_test_metrics) / sizeof(prom_test_metrics[0]); m++) {
        const prom_test_metric *pm = &prom_test_metrics[m];

        prom_family(out, pm->name, pm->help, pm->type);
        for (i = 0; i < s->count; i++) {
            if (pm->known_only && s->tests[i].status == HMON_TEST_PENDING)
                continue;
            fprintf(out, "%s{%s", pm->name, labels[i].text);
            /* Tests that would share a series are told apart by their
             * place in the poll order, counted from 1. */
            if (labels[i].shared)
                fprintf(out, ",position=\"%u\"", (unsigned)i + 1);
            fprintf(out, "} %.15g\n", pm->value(&s->tests[i]));
        }
    }
}

/* The whole exposition on `out`. Returns 0, or -1 when memory ran out. */
static int prom_exposition(const ctl_status_view *v, FILE *out)
{
    const hmon_status_snapshot *s = &v->st.snap;
    prom_labels *labels;
    uint32_t i;

    fprintf(out, "# HELP hmond_build_info The hmonctl that wrote these metrics.\n"
                 "# TYPE hmond_build_info gauge\nhmond_build_info{version=\"%s\"} 1\n",
            HMON_VERSION);
    prom_gauge(out, "hmond_status_readable",
               "1 when hmond's socket and status snapshot could be looked at; 0 when not "
               "permitted, and nothing is known of hmond.",
               !v->denied);
    if (v->denied)
        return 0;
    prom_gauge(out, "hmond_up", "1 when hmond answers on its command socket.", v->daemon_up);
    prom_gauge(out, "hmond_snapshot_stale",
               "1 when there is no current status snapshot (no hmond, none written, not the "
               "answering hmond's, too old or dated ahead).",
               v->stale);
    if (!v->loaded)
        return 0;
    prom_gauge(out, "hmond_snapshot_timestamp_seconds", "When the status snapshot was taken.",
               (double)s->taken_at);
    prom_gauge(out, "hmond_monitoring", "1 when monitoring is on.", s->monitoring);
    prom_gauge(out, "hmond_last_pass_timestamp_seconds",
               "When the last pass over the tests ended (0: none yet).", (double)s->last_pass);
    prom_gauge(out, "hmond_polltime_seconds", "Pause after each pass.", s->polltime);
    prom_gauge(out, "hmond_delay_seconds", "Pause between looks while monitoring is off.",
               s->delay);
    prom_gauge(out, "hmond_config_loaded_timestamp_seconds",
               "When the configuration was last loaded.", (double)s->loaded_at);
    prom_gauge(out, "hmond_tests", "Tests in the scan list.", s->count);
    labels = (prom_labels *)malloc(((size_t)s->count + 1) * sizeof(*labels));
    if (labels == NULL)
        return -1;
    for (i = 0; i < s->count; i++)
        prom_test_labels(&labels[i], &s->tests[i]);
    if (prom_mark_shared(labels, s->count) != 0) {
        free(labels);
        return -1;
    }
    prom_tests(out, s, labels);
    free(labels);
    return 0;
}

/* Writes the exposition to a new file beside `output` and renames it over
 * `output`. Returns 0, or -1 with errno set and nothing left behind. */
static int prom_write_file(const ctl_status_view *v, const char *output, char *tmp)
{
    int fd = mkstemp(tmp);
    FILE *out;
    int rc;
    int saved;

    if (fd < 0)
        return -1;
    out = fdopen(fd, "w");
    if (out == NULL) {
        saved = errno;
        close(fd);
        unlink(tmp);
        errno = saved;
        return -1;
    }
    errno = ENOMEM;
    rc = prom_exposition(v, out);
    saved = errno;
    if (rc == 0 && (fchmod(fd, PROM_FILE_MODE) != 0 || fflush(out) != 0 || fsync(fd) != 0))
        rc = -1, saved = errno;
    if (fclose(out) != 0 && rc == 0)
        rc = -1, saved = errno;
    if (rc == 0 && rename(tmp, output) != 0)
        rc = -1, saved = errno;
    if (rc != 0) {
        unlink(tmp);
        errno = saved;
    }
    return rc;
}

int ctl_prometheus_write(const ctl_status_view *v, const char *output)
{
    char *tmp;
    int rc;

    if (output == NULL) {
        rc = prom_exposition(v, stdout);
        if (rc == 0 && fflush(stdout) == 0 && !ferror(stdout))
            return 0;
        fprintf(stderr, "hmonctl: status: the exposition was not written whole\n");
        return -1;
    }
    tmp = (char *)malloc(strlen(output) + sizeof(PROM_TMP_SUFFIX));
    if (tmp == NULL) {
        fprintf(stderr, "hmonctl: status: %s not written: out of memory\n", output);
        return -1;
    }
    strcpy(tmp, output);
    strcat(tmp, PROM_TMP_SUFFIX);
    rc = prom_write_file(v, output, tmp);
    if (rc != 0)
        fprintf(stderr, "hmonctl: status: %s not written: %s\n", output, strerror(errno));
    free(tmp);
    return rc;
}
