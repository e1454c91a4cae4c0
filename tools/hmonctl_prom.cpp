/* hmonctl_prom.cpp - the status snapshot in the Prometheus text exposition
 * format, for a node exporter's textfile collector. Every metric is named
 * hmond_*, every family has its HELP and TYPE lines, and no label value
 * leaves here unescaped or as anything but UTF-8. */
#include <stdio.h>
#include <string.h>

#include "hmonctl_status.h"
#include "platform_text.h"

#define PROM_REPLACEMENT "\xEF\xBF\xBD" /* U+FFFD, for bytes that are not UTF-8 */
#define PROM_MS_PER_S    1000.0

/* One metric family of a test: name, help, type, and how to read its value
 * from a test. */
typedef struct prom_test_metric {
    const char *name;
    const char *help;
    const char *type;
    double (*value)(const hmon_status_test *t);
} prom_test_metric;

static double prom_failing(const hmon_status_test *t) { return t->status != 0 ? 1 : 0; }
static double prom_runs(const hmon_status_test *t) { return t->runs; }
static double prom_failed_runs(const hmon_status_test *t) { return t->failed_runs; }
static double prom_took(const hmon_status_test *t) { return t->runs_took_ms / PROM_MS_PER_S; }
static double prom_since(const hmon_status_test *t) { return (double)t->status_since; }
static double prom_same(const hmon_status_test *t) { return t->same_passes; }
static double prom_severity(const hmon_status_test *t) { return t->severity; }

static const prom_test_metric prom_test_metrics[] = {
    {"hmond_test_failing", "1 when the test's last result was a fail, 0 when a pass.", "gauge",
     prom_failing},
    {"hmond_test_runs_total", "Runs of the test since its list was loaded.", "counter",
     prom_runs},
    {"hmond_test_failed_runs_total", "Failed runs of the test since its list was loaded.",
     "counter", prom_failed_runs},
    {"hmond_test_last_pass_duration_seconds",
     "How long the test's runs in the last pass over it took together.", "gauge", prom_took},
    {"hmond_test_status_change_timestamp_seconds",
     "When the test's status last changed (else when its list was loaded).", "gauge",
     prom_since},
    {"hmond_test_same_status_passes", "Passes in a row that left the test's status as it is.",
     "gauge", prom_same},
    {"hmond_test_severity", "Severity of the test's failure: 1 critical, 2 major, 3 minor.",
     "gauge", prom_severity},
};

static void prom_family(FILE *out, const char *name, const char *help, const char *type)
{
    fprintf(out, "# HELP %s %s\n# TYPE %s %s\n", name, help, name, type);
}

static void prom_gauge(FILE *out, const char *name, const char *help, double value)
{
    prom_family(out, name, help, "gauge");
    fprintf(out, "%s %.15g\n", name, value);
}

/* A label value: backslash, double quote and line feed escaped, bytes
 * that are not UTF-8 replaced. */
static void prom_label_value(FILE *out, const char *text, size_t max)
{
    const unsigned char *p = (const unsigned char *)text;
    size_t n = strnlen(text, max);
    size_t i = 0;

    while (i < n) {
        size_t len = hmon_utf8_len(p + i, n - i);

        if (len == 0) {
            fputs(PROM_REPLACEMENT, out);
            i++;
        } else if (p[i] == '\\' || p[i] == '"') {
            fputc('\\', out);
            fputc(p[i++], out);
        } else if (p[i] == '\n') {
            fputs("\\n", out);
            i++;
        } else {
            fwrite(p + i, 1, len, out);
            i += len;
        }
    }
}

static void prom_test_labels(FILE *out, const hmon_status_test *t)
{
    fputs("{section=\"", out);
    prom_label_value(out, t->section, sizeof(t->section));
    fputs("\",device=\"", out);
    prom_label_value(out, t->device, sizeof(t->device));
    fputs("\"}", out);
}

static void prom_tests(FILE *out, const hmon_status_snapshot *s)
{
    size_t m;
    uint32_t i;

    for (m = 0; m < sizeof(prom_test_metrics) / sizeof(prom_test_metrics[0]); m++) {
        const prom_test_metric *pm = &prom_test_metrics[m];

        prom_family(out, pm->name, pm->help, pm->type);
        for (i = 0; i < s->count; i++) {
            fputs(pm->name, out);
            prom_test_labels(out, &s->tests[i]);
            fprintf(out, " %.15g\n", pm->value(&s->tests[i]));
        }
    }
}

void ctl_status_prometheus(const ctl_status_view *v, FILE *out)
{
    const hmon_status_snapshot *s = &v->st.snap;

    prom_gauge(out, "hmond_up", "1 when hmond answers on its command socket.", v->daemon_up);
    prom_gauge(out, "hmond_snapshot_stale",
               "1 when there is no current status snapshot (no hmond, none written, or too old).",
               v->stale);
    if (!v->loaded)
        return;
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
    prom_tests(out, s);
}
