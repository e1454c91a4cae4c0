/* hmond-check-report.cpp - loads a configuration with the daemon's loader
 * and prints what the daemon would do with it. It holds no rule of its own
 * about the file: every value and every complaint comes from the loader,
 * every warning from hmond-check-warn.cpp. */
#include "hmond-check.h"

#include <stdio.h>
#include <stdlib.h>

#include "check_platform.h"
#include "healthmon.h"

static const char *hmon_check_severity_name(int32_t severity)
{
    const char *name = hmon_severity_name(severity);

    return name != NULL ? name : "unknown";
}

static void hmon_check_print_test(const hmon_test_entry *e, FILE *out)
{
    fprintf(out, "  [%s] device \"%s\", severity %s, method \"%s\", ", e->section,
            e->rec.device, hmon_check_severity_name(e->rec.severity), e->rec.method);
    if (e->limit_s > 0)
        fprintf(out, "time limit %d s\n", (int)e->limit_s);
    else
        fprintf(out, "no time limit\n");
}

/* The scan list is walked from its head, as the poll loop walks it. */
static void hmon_check_print_tests(FILE *out)
{
    const hmon_test_entry *e;
    uint32_t pos = 0;

    fprintf(out, "accepted tests, in poll order: %u\n", (unsigned)scanlist.count);
    for (e = scanlist.next; e != NULL && pos < scanlist.count; e = e->next, pos++)
        hmon_check_print_test(e, out);
}

/* Where each test section's complaints begin among the trace texts: the
 * loader tells which section it reads next, before it reads it. */
typedef struct hmon_check_mark {
    char section[HMON_NAME_LEN];
    int first; /* index of the section's first trace text */
} hmon_check_mark;

static hmon_check_mark *hmon_check_marks;
static int hmon_check_mark_count;
static int hmon_check_mark_cap;

static void hmon_check_on_section(const char *section)
{
    hmon_check_mark *m;

    if (hmon_check_mark_count == hmon_check_mark_cap) {
        int grown = hmon_check_mark_cap == 0 ? 16 : hmon_check_mark_cap * 2;
        hmon_check_mark *more =
            (hmon_check_mark *)realloc(hmon_check_marks, (size_t)grown * sizeof(*more));
        if (more == NULL)
            return; /* its complaints go under the section before */
        hmon_check_marks = more;
        hmon_check_mark_cap = grown;
    }
    m = &hmon_check_marks[hmon_check_mark_count++];
    snprintf(m->section, sizeof(m->section), "%s", section);
    m->first = check_trace_count();
}

static void hmon_check_marks_clear(void)
{
    free(hmon_check_marks);
    hmon_check_marks = NULL;
    hmon_check_mark_count = 0;
    hmon_check_mark_cap = 0;
}

/* The section the loader was reading when it traced text `index`, or null. */
static const char *hmon_check_section_of(int index)
{
    const char *section = NULL;
    int i;

    for (i = 0; i < hmon_check_mark_count && hmon_check_marks[i].first <= index; i++)
        section = hmon_check_marks[i].section;
    return section;
}

/* Every line the loader traced names a test it rejected, a value it
 * defaulted or a key it ignored, under the section it was reading; the
 * texts keep their own line ends. */
static void hmon_check_print_issues(FILE *out)
{
    int i;

    fprintf(out, "rejected, defaulted or ignored: %d\n", check_trace_count());
    for (i = 0; i < check_trace_count(); i++) {
        const char *section = hmon_check_section_of(i);

        if (section != NULL)
            fprintf(out, "  [%s] %s", section, check_trace_text(i));
        else
            fprintf(out, "  %s", check_trace_text(i));
    }
}

static void hmon_check_print_unloaded(const char *path, FILE *err)
{
    int i;

    for (i = 0; i < check_trace_count(); i++)
        fputs(check_trace_text(i), err);
    fprintf(err, "hmond-check: %s could not be loaded\n", path);
}

/* The warnings under their count, shown only when there are some. Returns
 * their number. */
static int hmon_check_print_warnings(const char *path, FILE *out)
{
    char *text = NULL;
    size_t len = 0;
    FILE *lines = open_memstream(&text, &len);
    int n;

    if (lines == NULL)
        return 0;
    n = hmon_check_warnings(path, lines);
    fclose(lines);
    if (n > 0)
        fprintf(out, "warnings: %d\n%s", n, text);
    free(text);
    return n;
}

int hmon_check_report(const char *path, FILE *out, FILE *err)
{
    int result;

    hmon_clean_scanlist(&scanlist);
    check_trace_clear();
    hmon_check_marks_clear();
    dbgInit(0, hmon_trace_modules);
    hmon_set_section_hook(hmon_check_on_section);
    if (hmon_parse_config(path) < 0) {
        hmon_check_print_unloaded(path, err);
        result = HMON_CHECK_UNLOADED;
    } else {
        fprintf(out, "configuration: %s\n", path);
        fprintf(out, "polltime: %d s\n", (int)hmon_polltime);
        fprintf(out, "delay: %d s\n", (int)hmon_delay);
        hmon_check_print_tests(out);
        hmon_check_print_issues(out);
        result = check_trace_count() == 0 ? HMON_CHECK_OK : HMON_CHECK_ISSUES;
        if (hmon_check_print_warnings(path, out) > 0)
            result = HMON_CHECK_ISSUES;
    }
    hmon_set_section_hook(NULL);
    hmon_clean_scanlist(&scanlist);
    check_trace_clear();
    hmon_check_marks_clear();
    return result;
}
