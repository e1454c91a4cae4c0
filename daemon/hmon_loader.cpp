/* hmon_loader.cpp - turns the configuration file into a list of tests and
 * the two intervals, built apart from the scan list without hmon_lock, and
 * puts them in place in one hold of the lock (see hmon_state.cpp). It never
 * runs a test program: a method is only checked for being executable and
 * trusted. */
#include "hmon_internal.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cfgparser.h"
#include "strlib.h"

#define HMON_KEY_LEN      (STRLIB_BUFSIZE + 16) /* section name plus ":severity" */
#define HMON_OUTPUT_KEEP  "keep"                /* the one Output value */

static void (*hmon_section_hook)(const char *section); /* hmond-check's */

void hmon_set_section_hook(void (*hook)(const char *section))
{
    hmon_section_hook = hook;
}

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

/* Traces and returns 1 when the program, the first token of `method`, is
 * not trusted: the daemon would run as root what another user can change.
 * Checked here only; a program loosened after the load waits for a reload. */
static int hmon_program_untrusted(const char *section, const char *method)
{
    char path[HMON_NAME_LEN];
    char reason[HMON_TRUST_REASON_LEN];

    hmon_copy_name(path, method);
    hmon_first_token(path);
    if (hmon_trust_path(path, reason, sizeof(reason)) == 0)
        return 0;
    HMON_TRACE(HMON_LVL_INFO, "HMON:%s test %s is not trusted: %s\n", section, method, reason);
    return 1;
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
    snprintf(key, sizeof(key), "%s:%s", section, HMON_KEY_TIMEOUT);
    limit = cfgparser_getint(d, key, 0);
    e->limit_s = limit > 0 ? limit : 0;
    hmon_copy_name(e->section, section);
}

/* Output = keep: the runner reads what the test writes and keeps its last
 * line. Without the key its output goes where the daemon's goes. */
static int32_t hmon_keep_output(const char *section, const char *value)
{
    if (value == NULL)
        return 0;
    if (strcasecmp(value, HMON_OUTPUT_KEEP) == 0)
        return 1;
    HMON_TRACE(HMON_LVL_INFO, "HMON:%s test Output %s is not keep, output not kept\n", section,
               value);
    return 0;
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

static const char *hmon_section_value(const dictionary *d, const char *section,
                                      const char *name)
{
    char key[HMON_KEY_LEN];

    snprintf(key, sizeof(key), "%s:%s", section, name);
    return cfgparser_getstr(d, key);
}

/* Reads section `section`, number `index`, as a test into `tests`; a
 * rejected test leaves the list unchanged. */
static void hmon_read_test(const dictionary *d, const char *section, int index,
                           hmon_test_entry *tests)
{
    const char *method;
    const char *device;
    hmon_test_entry *e;
    int32_t severity;
    int32_t keep;

    if (hmon_section_hook != NULL)
        hmon_section_hook(section);
    method = hmon_section_value(d, section, HMON_KEY_METHOD);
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
    if (hmon_program_untrusted(section, method))
        return;
    device = hmon_section_value(d, section, HMON_KEY_DEVICE);
    if (device == NULL) {
        HMON_TRACE(HMON_LVL_INFO, "HMON:Device name is blank in test %d \n", index);
        device = "";
    }
    severity = hmon_severity(section, hmon_section_value(d, section, HMON_KEY_SEVERITY));
    keep = hmon_keep_output(section, hmon_section_value(d, section, HMON_KEY_OUTPUT));
    e = hmon_insert_head(tests, method, device, severity);
    hmon_fill_extras(e, d, section);
    if (e != NULL)
        e->keep_output = keep;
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
    out->polltime = hmon_interval(d, HMON_GENERAL_SECTION ":" HMON_KEY_POLLTIME);
    out->delay = hmon_interval(d, HMON_GENERAL_SECTION ":" HMON_KEY_DELAY);
    hmon_trace_unknown_keys(d);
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

/* Puts what a load of `path` built in place. Caller holds hmon_lock. */
static void hmon_install_locked(hmon_loaded *l, const char *path)
{
    hmon_polltime = l->polltime;
    hmon_delay = l->delay;
    hmon_splice_locked(&l->tests);
    hmon_status_loaded_locked(path);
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
    hmon_install_locked(&l, path);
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
        hmon_install_locked(&l, path);
    pthread_mutex_unlock(&hmon_lock);
    return rc;
}
