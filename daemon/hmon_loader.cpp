/* hmon_loader.cpp - reads the configuration file into the scan list and the
 * two intervals. It never runs a test program: a method is only checked for
 * being executable. Runs under hmon_lock (see hmon_state.cpp). */
#include "hmon_internal.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "cfgparser.h"
#include "strlib.h"

#define HMON_KEY_LEN      (STRLIB_BUFSIZE + 16) /* section name plus ":severity" */

static int32_t hmon_interval(const dictionary *d, const char *key)
{
    int v = cfgparser_getint(d, key, -1);

    return v < 1 ? 1 : v;
}

/* Ends a copy of the command line right after its first token; leading
 * delimiters stay, and a line without a token stays whole. */
static void hmon_first_token(char *line)
{
    char *p = line + strspn(line, HMON_DELIMS);

    if (*p == '\0')
        return;
    p += strcspn(p, HMON_DELIMS);
    *p = '\0';
}

static int hmon_is_executable(const char *method)
{
    char path[HMON_NAME_LEN];

    hmon_copy_name(path, method);
    hmon_first_token(path);
    return access(path, X_OK) >= 0;
}

/* Time limit and section name: entry fields that never leave the daemon. A
 * Timeout is read like polltime; missing, 0 or negative means no limit, and
 * a configuration without the key traces exactly as before. */
static void hmon_fill_extras(hmon_test_entry *e, const dictionary *d, const char *section)
{
    char key[HMON_KEY_LEN];
    int limit;

    if (e == NULL)
        return;
    snprintf(key, sizeof(key), "%s:Timeout", section);
    limit = cfgparser_getint(d, key, 0);
    e->limit_s = limit > 0 ? limit : 0;
    hmon_copy_name(e->section, section);
}

static int32_t hmon_severity(const char *section, const char *value)
{
    int32_t code = hmon_severity_code(value);

    if (value == NULL) {
        HMON_TRACE(HMON_LVL_INFO,
                   "HMON:Invalid severity value in %s assigning default [CRITICAL] \n",
                   section);
        return HMON_SEV_CRITICAL;
    }
    if (code != 0)
        return code;
    HMON_TRACE(HMON_LVL_INFO, "HMON:Failure Severity invalid assigningdefault \n");
    return HMON_SEV_CRITICAL;
}

static const char *hmon_section_value(const dictionary *d, const char *fmt,
                                      const char *section)
{
    char key[HMON_KEY_LEN];

    snprintf(key, sizeof(key), fmt, section);
    return cfgparser_getstr(d, key);
}

/* Reads section `section`, number `index`, as a test; a rejected test
 * leaves the list unchanged. */
static void hmon_read_test(const dictionary *d, const char *section, int index)
{
    const char *method = hmon_section_value(d, "%s:Method", section);
    const char *device;
    int32_t severity;

    if (method == NULL) {
        HMON_TRACE(HMON_LVL_INFO, "HMON:%s test method not found \n", section);
        return;
    }
    /* A cut command line would run a different command. */
    if (strlen(method) >= HMON_NAME_LEN) {
        HMON_TRACE(HMON_LVL_INFO, "HMON:%s test method too long\n", section);
        return;
    }
    if (!hmon_is_executable(method)) {
        HMON_TRACE(HMON_LVL_INFO, "HMON:%s test %s is not executable\n", section, method);
        return;
    }
    device = hmon_section_value(d, "%s:Device", section);
    if (device == NULL) {
        HMON_TRACE(HMON_LVL_INFO, "HMON:Device name is blank in test %d \n", index);
        device = "";
    }
    severity = hmon_severity(section, hmon_section_value(d, "%s:Severity", section));
    hmon_fill_extras(hmon_insert_head_locked(method, device, severity), d, section);
}

int32_t hmon_parse_config_locked(const char *path)
{
    dictionary *d = cfgparser_load(path);
    int n;
    int i;

    if (d == NULL) {
        HMON_TRACE(HMON_LVL_INFO, "HMON:config file %s not found\n", path);
        return -1;
    }
    hmon_polltime = hmon_interval(d, "general:polltime");
    hmon_delay = hmon_interval(d, "general:delay");
    n = cfgparser_getnsec(d);
    for (i = 1; i < n; i++) {
        const char *section = cfgparser_getsecname(d, i);

        if (section != NULL)
            hmon_read_test(d, section, i);
    }
    cfgparser_freedict(d);
    return 0;
}

int32_t hmon_parse_config(const char *path)
{
    int32_t rc;

    pthread_mutex_lock(&hmon_lock);
    rc = hmon_parse_config_locked(path);
    pthread_mutex_unlock(&hmon_lock);
    return rc;
}
