/* hmond-check-report.cpp - loads a configuration with the daemon's loader
 * and prints what the daemon would do with it. It holds no rule of its own
 * about the file: every value and every complaint comes from the loader,
 * every warning from hmond-check-warn.cpp; no byte of the file reaches the
 * terminal as a control. It reads the file once. */
#include "hmond-check.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "check_platform.h"
#include "healthmon.h"
#include "platform_text.h"

#define HMON_CHECK_SHOWN_PER_BYTE 4 /* "\xNN", the most a byte becomes */

static int hmon_check_report_made(const char *path, FILE *out, FILE *err);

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

/* Where the warnings gather while the file loads, and how many there are. */
static FILE *hmon_check_warn_to;
static int hmon_check_warn_count;

static void hmon_check_on_loaded(const dictionary *d)
{
    if (hmon_check_warn_to != NULL)
        hmon_check_warn_count += hmon_check_dict_warnings(d, hmon_check_warn_to);
}

/* The warnings under their count, shown only when there are some. Returns
 * their number. */
static int hmon_check_print_warnings(FILE *out, char *text)
{
    if (hmon_check_warn_count > 0)
        fprintf(out, "warnings: %d\n%s", hmon_check_warn_count, text);
    return hmon_check_warn_count;
}

/* The one reading of the file and its load by the daemon's loader, with the
 * warnings gathered in `warn` (null: none). Returns hmon_parse_config's. */
static int32_t hmon_check_load(const char *path, FILE *warn)
{
    size_t len = 0;
    char *text = hmon_config_slurp(path, &len);
    int32_t rc;

    if (text == NULL)
        return -1;
    hmon_check_warn_to = warn;
    hmon_check_warn_count = warn != NULL ? hmon_check_text_warnings(text, len, warn) : 0;
    hmon_set_loaded_hook(hmon_check_on_loaded);
    rc = hmon_parse_config_text(path, text, len);
    hmon_set_loaded_hook(NULL);
    hmon_check_warn_to = NULL;
    free(text);
    return rc;
}

/* Writes the report made in `text` (len bytes) to `to` a line at a time,
 * each shown as a terminal prints it and never obeys: the report carries
 * names and texts from the file. Returns 0, or -1 without memory. */
static int hmon_check_show(const char *text, size_t len, FILE *to)
{
    size_t at = 0;

    while (at < len) {
        const char *end = (const char *)memchr(text + at, '\n', len - at);
        size_t line = end != NULL ? (size_t)(end - (text + at)) : len - at;
        size_t room = line * HMON_CHECK_SHOWN_PER_BYTE + 1;
        char *shown = (char *)malloc(room);

        if (shown == NULL)
            return -1;
        fputs(hmon_text_shown(shown, room, text + at, line, 0), to);
        free(shown);
        if (end != NULL)
            fputc('\n', to);
        at += line + (end != NULL ? 1 : 0);
    }
    return 0;
}

int hmon_check_report(const char *path, FILE *out, FILE *err)
{
    char *out_text = NULL, *err_text = NULL;
    size_t out_len = 0, err_len = 0;
    FILE *out_made = open_memstream(&out_text, &out_len);
    FILE *err_made = open_memstream(&err_text, &err_len);
    int result = HMON_CHECK_UNLOADED;

    if (out_made != NULL && err_made != NULL)
        result = hmon_check_report_made(path, out_made, err_made);
    if (out_made != NULL)
        fclose(out_made);
    if (err_made != NULL)
        fclose(err_made);
    if (out_made == NULL || err_made == NULL || hmon_check_show(out_text, out_len, out) != 0 ||
        hmon_check_show(err_text, err_len, err) != 0) {
        fprintf(err, "hmond-check: no memory for the report of %s\n", path);
        result = HMON_CHECK_UNLOADED;
    }
    free(out_text);
    free(err_text);
    return result;
}

/* The report as it is made, before it is shown. */
static int hmon_check_report_made(const char *path, FILE *out, FILE *err)
{
    char *warnings = NULL;
    size_t warnings_len = 0;
    FILE *warn;
    int result;

    hmon_clean_scanlist(&scanlist);
    check_trace_clear();
    hmon_check_marks_clear();
    dbgInit(0, hmon_trace_modules);
    hmon_set_section_hook(hmon_check_on_section);
    warn = open_memstream(&warnings, &warnings_len); /* none: no warnings shown */
    if (hmon_check_load(path, warn) < 0) {
        hmon_check_print_unloaded(path, err);
        result = HMON_CHECK_UNLOADED;
    } else {
        if (warn != NULL)
            fflush(warn);
        fprintf(out, "configuration: %s\n", path);
        fprintf(out, "polltime: %d s\n", (int)hmon_polltime);
        fprintf(out, "delay: %d s\n", (int)hmon_delay);
        hmon_check_print_tests(out);
        hmon_check_print_issues(out);
        result = check_trace_count() == 0 ? HMON_CHECK_OK : HMON_CHECK_ISSUES;
        if (warn != NULL && hmon_check_print_warnings(out, warnings) > 0)
            result = HMON_CHECK_ISSUES;
    }
    if (warn != NULL)
        fclose(warn);
    free(warnings);
    hmon_set_section_hook(NULL);
    hmon_clean_scanlist(&scanlist);
    check_trace_clear();
    hmon_check_marks_clear();
    return result;
}
