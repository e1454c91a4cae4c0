/* hmon_loader.cpp - turns the configuration file into a list of tests and
 * the two intervals, built apart from the scan list without hmon_lock, and
 * puts them in place in one hold of the lock (see hmon_state.cpp). It never
 * runs a test program: a method is only checked for being executable. */
#include "hmon_internal.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cfgparser.h"
#include "strlib.h"

#define HMON_KEY_LEN      (STRLIB_BUFSIZE + 16) /* section name plus ":severity" */

/* What one load built: its tests, in a list of its own, and its intervals. */
typedef struct hmon_loaded {
    hmon_test_entry tests; /* anchor */
    int32_t polltime;
    int32_t delay;
} hmon_loaded;

/* Serialises loads, since the configuration library is not reentrant. The
 * poll loop never takes it, so a slow load holds up no test. */
static pthread_mutex_t hmon_load_lock = PTHREAD_MUTEX_INITIALIZER;

static int32_t hmon_startup_pending = 0; /* __atomic only */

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

/* Execute permission alone would pass a directory, which exec refuses. */
static int hmon_is_executable(const char *method)
{
    char path[HMON_NAME_LEN];
    struct stat st;

    hmon_copy_name(path, method);
    hmon_first_token(path);
    return access(path, X_OK) >= 0 && stat(path, &st) == 0 && S_ISREG(st.st_mode);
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

/* Reads section `section`, number `index`, as a test into `tests`; a
 * rejected test leaves the list unchanged. */
static void hmon_read_test(const dictionary *d, const char *section, int index,
                           hmon_test_entry *tests)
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
    hmon_fill_extras(hmon_insert_head(tests, method, device, severity), d, section);
}

/* Reads `path` into `out` without touching the scan list; -1 when the file
 * could not be loaded. */
static int32_t hmon_load(const char *path, hmon_loaded *out)
{
    dictionary *d;
    int n;
    int i;

    memset(out, 0, sizeof(*out));
    pthread_mutex_lock(&hmon_load_lock);
    d = hmon_config_read(path);
    if (d == NULL) {
        pthread_mutex_unlock(&hmon_load_lock);
        return -1;
    }
    out->polltime = hmon_interval(d, "general:polltime");
    out->delay = hmon_interval(d, "general:delay");
    n = cfgparser_getnsec(d);
    for (i = 1; i < n; i++) {
        const char *section = cfgparser_getsecname(d, i);

        if (section != NULL)
            hmon_read_test(d, section, i, &out->tests);
    }
    cfgparser_freedict(d);
    pthread_mutex_unlock(&hmon_load_lock);
    return 0;
}

/* Puts what a load built in place. Caller holds hmon_lock. */
static void hmon_install_locked(hmon_loaded *l)
{
    hmon_polltime = l->polltime;
    hmon_delay = l->delay;
    hmon_splice_locked(&l->tests);
}

void hmon_await_startup_load(void)
{
    __atomic_store_n(&hmon_startup_pending, 1, __ATOMIC_SEQ_CST);
}

int hmon_startup_load_pending(void)
{
    return __atomic_load_n(&hmon_startup_pending, __ATOMIC_SEQ_CST);
}

int32_t hmon_parse_config(const char *path)
{
    hmon_loaded l;

    if (hmon_load(path, &l) < 0)
        return -1;
    pthread_mutex_lock(&hmon_lock);
    hmon_install_locked(&l);
    pthread_mutex_unlock(&hmon_lock);
    __atomic_store_n(&hmon_startup_pending, 0, __ATOMIC_SEQ_CST);
    return 0;
}

int32_t hmon_reload_config(const char *path)
{
    hmon_loaded l;
    int32_t rc = hmon_load(path, &l);

    pthread_mutex_lock(&hmon_lock);
    hmon_clean_scanlist_locked(&scanlist);
    if (rc == 0)
        hmon_install_locked(&l);
    pthread_mutex_unlock(&hmon_lock);
    return rc;
}
