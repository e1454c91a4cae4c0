/* hmon_loader.cpp - turns the configuration file into a list of tests and
 * the two intervals, built apart from the scan list without hmon_lock, and
 * puts them in place in one hold of the lock (see hmon_state.cpp). It never
 * runs a test program: a method is only checked for being executable and
 * trusted. */
#include "hmon_internal.h"

#include <malloc.h>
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
static void (*hmon_loaded_hook)(const dictionary *d); /* hmond-check's */

void hmon_set_section_hook(void (*hook)(const char *section))
{
    hmon_section_hook = hook;
}

void hmon_set_loaded_hook(void (*hook)(const dictionary *d))
{
    hmon_loaded_hook = hook;
}

/* What one load built: its tests, in a list of its own, and its intervals. */
typedef struct hmon_loaded {
    hmon_test_entry tests; /* anchor */
    int32_t polltime;
    int32_t delay;
    uint32_t left_out; /* sections that are not tests in the list */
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

/* Traces and returns 1 when the program, the first token of `method`, or
 * what it runs or is handed (see hmon_trust_method.cpp) is not trusted:
 * the daemon would run as root what another user can change. Checked here
 * only; a file loosened after the load waits for a reload. */
static int hmon_program_untrusted(const char *section, const char *method)
{
    char path[HMON_NAME_LEN];
    char reason[HMON_METHOD_REASON_LEN];

    hmon_copy_name(path, method);
    hmon_first_token(path);
    if (hmon_trust_method(path, method, reason, sizeof(reason)) == 0)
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

/* Reads section `section`, number `index`, as a test into `tests`.
 * Returns 1 when the test was added; 0 when it was left out, which leaves
 * the list unchanged. */
static int hmon_read_test(const dictionary *d, const char *section, int index,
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
        return 0;
    }
    /* A cut command line would run a different command. */
    if (strlen(method) >= HMON_NAME_LEN) {
        HMON_TRACE(HMON_LVL_INFO, "HMON:%s test method too long\n", section);
        return 0;
    }
    if (!hmon_is_executable(method)) {
        HMON_TRACE(HMON_LVL_INFO, "HMON:%s test %s is not executable\n", section, method);
        return 0;
    }
    if (hmon_program_untrusted(section, method))
        return 0;
    /* The status snapshot shows every test, and its readers take a list of
     * at most this many. */
    if (tests->count >= HMON_STATUS_MAX_TESTS) {
        HMON_TRACE(HMON_LVL_INFO, "HMON:%s test left out: a list holds at most %d tests\n",
                   section, HMON_STATUS_MAX_TESTS);
        return 0;
    }
    device = hmon_section_value(d, section, HMON_KEY_DEVICE);
    if (device == NULL) {
        HMON_TRACE(HMON_LVL_INFO, "HMON:Device name is blank in test %d \n", index);
        device = "";
    }
    severity = hmon_severity(section, hmon_section_value(d, section, HMON_KEY_SEVERITY));
    keep = hmon_keep_output(section, hmon_section_value(d, section, HMON_KEY_OUTPUT));
    e = hmon_insert_head(tests, method, device, severity);
    if (e == NULL)
        return 0;
    hmon_fill_extras(e, d, section);
    e->keep_output = keep;
    return 1;
}

/* Gives the pages of what a load freed back to the system. The dictionary
 * was freed between the entries allocated with it, so the heap cannot
 * shrink from its top; left alone, a daemon at rest would keep a large
 * configuration's reading resident for good. */
static void hmon_release_freed(void)
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

/* Reads `path` (its bytes `text`, `len` when the caller has read them;
 * null: read here) into `out` without touching the scan list; -1 when the
 * file could not be loaded. The directories the loads' programs share are
 * looked at once per load. */
static int32_t hmon_load(const char *path, const char *text, size_t len, hmon_loaded *out)
{
    dictionary *d;
    int n;
    int i;

    memset(out, 0, sizeof(*out));
    pthread_mutex_lock(&hmon_load_lock);
    d = text != NULL ? hmon_config_read_text(path, text, len) : hmon_config_read(path);
    if (d == NULL) {
        pthread_mutex_unlock(&hmon_load_lock);
        return -1;
    }
    out->polltime = hmon_interval(d, HMON_GENERAL_SECTION ":" HMON_KEY_POLLTIME);
    out->delay = hmon_interval(d, HMON_GENERAL_SECTION ":" HMON_KEY_DELAY);
    hmon_trace_unknown_keys(d);
    n = cfgparser_getnsec(d);
    hmon_trust_share_begin();
    for (i = 1; i < n; i++) {
        const char *section = cfgparser_getsecname(d, i);

        if (section == NULL || !hmon_read_test(d, section, i, &out->tests))
            out->left_out++;
    }
    hmon_trust_share_end();
    if (hmon_loaded_hook != NULL)
        hmon_loaded_hook(d);
    cfgparser_freedict(d);
    hmon_release_freed();
    pthread_mutex_unlock(&hmon_load_lock);
    return 0;
}

/* Puts what a load of `path` built in place. Caller holds hmon_lock. */
static void hmon_install_locked(hmon_loaded *l, const char *path)
{
    hmon_polltime = l->polltime;
    hmon_delay = l->delay;
    hmon_splice_locked(&l->tests);
    hmon_status_loaded_locked(path, l->left_out);
}

void hmon_await_startup_load(void)
{
    __atomic_store_n(&hmon_startup_pending, 1, __ATOMIC_SEQ_CST);
}

int hmon_startup_load_pending(void)
{
    return __atomic_load_n(&hmon_startup_pending, __ATOMIC_SEQ_CST);
}

/* hmon_parse_config, of `path` or of its bytes `text` (null: read here). */
static int32_t hmon_parse(const char *path, const char *text, size_t len)
{
    hmon_loaded l;

    if (hmon_load(path, text, len, &l) < 0)
        return -1;
    pthread_mutex_lock(&hmon_lock);
    hmon_install_locked(&l, path);
    pthread_mutex_unlock(&hmon_lock);
    __atomic_store_n(&hmon_startup_pending, 0, __ATOMIC_SEQ_CST);
    return 0;
}

int32_t hmon_parse_config(const char *path)
{
    return hmon_parse(path, NULL, 0);
}

int32_t hmon_parse_config_text(const char *path, const char *text, size_t len)
{
    return hmon_parse(path, text != NULL ? text : "", len);
}

int32_t hmon_reload_config(const char *path)
{
    hmon_loaded l;
    int32_t rc = hmon_load(path, NULL, 0, &l);

    pthread_mutex_lock(&hmon_lock);
    hmon_clean_scanlist_locked(&scanlist);
    if (rc == 0)
        hmon_install_locked(&l, path);
    pthread_mutex_unlock(&hmon_lock);
    return rc;
}
