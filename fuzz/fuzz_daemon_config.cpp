/* fuzz_daemon_config.cpp - fuzz target of the daemon's configuration loading:
 * hmon_parse_config over the input as a file, on the recording platform with
 * every trace line formatted, then checks of the scan list it built against
 * the tests the file's sections describe (read here through the library's
 * queries). It empties the list after each input and never runs a test
 * program. */
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cfgparser.h"

#include "fuzz_support.h"
#include "healthmon.h"
#include "recording.h"

#define CFG_PATH_MAX 256
#define CFG_TRACE_ALL 9 /* the highest level the daemon writes at */
#define CFG_KEY_LEN   2100 /* a section name, a colon and a key name */

static char cfg_path[CFG_PATH_MAX];

static void cfg_setup(void)
{
    if (cfg_path[0] != '\0')
        return;
    fuzz_scratch_path("hmon.cfg", cfg_path, sizeof(cfg_path));
    rec_reset();
    dbgInit(0, hmon_trace_modules);
    rec_set_level(CFG_TRACE_ALL);
}

/* A name field holds text, a NUL within its 80 bytes, and zeros after it. */
static void cfg_check_field(const char *field)
{
    const char *nul = (const char *)memchr(field, '\0', HMON_NAME_LEN);

    FUZZ_CHECK(nul != NULL);
    for (const char *p = nul; p < field + HMON_NAME_LEN; p++)
        FUZZ_CHECK(*p == '\0');
}

/* What the loader's checks ask of a program: execute permission, a regular
 * file (a directory has the one, not the other), and a path only root or
 * this process's user can change (the daemon's own rule, tested on its own). */
static int cfg_runnable(const char *path)
{
    struct stat st;

    return access(path, X_OK) == 0 && stat(path, &st) == 0 && S_ISREG(st.st_mode) &&
           hmon_trust_path(path, NULL, 0) == 0;
}

/* The loader only accepts a test whose program passed the executable check. */
static void cfg_check_program(const char *method)
{
    char path[HMON_NAME_LEN];
    char *p;

    memcpy(path, method, sizeof(path));
    p = path + strspn(path, HMON_DELIMS);
    if (*p != '\0')
        p[strcspn(p, HMON_DELIMS)] = '\0';
    FUZZ_CHECK(cfg_runnable(path));
}

/* The test the daemon should make of one section, if any. */
struct cfg_test {
    std::string method;
    std::string device;
    int32_t severity;
};

static const char *cfg_value(const dictionary *d, const char *section, const char *name)
{
    char key[CFG_KEY_LEN];

    snprintf(key, sizeof(key), "%s:%s", section, name);
    return cfgparser_getstr(d, key);
}

static int32_t cfg_severity(const char *v)
{
    if (v == NULL)
        return HMON_SEV_CRITICAL;
    if (strcmp(v, "MAJOR") == 0 || strcmp(v, "major") == 0)
        return HMON_SEV_MAJOR;
    if (strcmp(v, "MINOR") == 0 || strcmp(v, "minor") == 0)
        return HMON_SEV_MINOR;
    return HMON_SEV_CRITICAL;
}

/* Sections 1 to n-1 with a Method of at most 79 characters whose first
 * token is executable; the device cut to 79 characters. */
static std::vector<cfg_test> cfg_expected(const char *path)
{
    std::vector<cfg_test> tests;
    dictionary *d = cfgparser_load(path);

    FUZZ_CHECK(d != NULL);
    for (int i = 1; i < cfgparser_getnsec(d); i++) {
        const char *sec = cfgparser_getsecname(d, i);
        const char *method = cfg_value(d, sec, "Method");
        char path_copy[HMON_NAME_LEN];

        if (method == NULL || strlen(method) >= HMON_NAME_LEN)
            continue;
        memcpy(path_copy, method, strlen(method) + 1);
        char *p = path_copy + strspn(path_copy, HMON_DELIMS);
        if (*p != '\0')
            p[strcspn(p, HMON_DELIMS)] = '\0';
        if (!cfg_runnable(path_copy))
            continue;
        const char *device = cfg_value(d, sec, "Device");
        std::string dev = device == NULL ? "" : device;
        if (dev.size() >= HMON_NAME_LEN)
            dev.resize(HMON_NAME_LEN - 1);
        tests.push_back({method, dev, cfg_severity(cfg_value(d, sec, "Severity"))});
    }
    cfgparser_freedict(d);
    return tests;
}

/* The list holds the expected tests, the last section's first. */
static void cfg_check_against(const std::vector<cfg_test> &want)
{
    size_t k = want.size();

    FUZZ_CHECK(scanlist.count == want.size());
    for (const hmon_test_entry *e = scanlist.next; e != NULL && k > 0; e = e->next) {
        const cfg_test &t = want[--k];
        FUZZ_CHECK(t.method == e->rec.method);
        FUZZ_CHECK(t.device == e->rec.device);
        FUZZ_CHECK(t.severity == e->rec.severity);
    }
}

static void cfg_check_list(void)
{
    const hmon_test_entry *prev = NULL;
    uint32_t walked = 0;

    for (const hmon_test_entry *e = scanlist.next; e != NULL; e = e->next) {
        FUZZ_CHECK(walked < scanlist.count);
        FUZZ_CHECK(e->prev == prev);
        cfg_check_field(e->rec.device);
        cfg_check_field(e->rec.method);
        cfg_check_program(e->rec.method);
        FUZZ_CHECK(e->rec.status == 0);
        FUZZ_CHECK(e->rec.retries == HMON_TEST_RETRIES);
        FUZZ_CHECK(e->rec.severity >= HMON_SEV_CRITICAL &&
                   e->rec.severity <= HMON_SEV_MINOR);
        prev = e;
        walked++;
    }
    FUZZ_CHECK(walked == scanlist.count);
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    cfg_setup();
    rec_clear_log();
    fuzz_write_file(cfg_path, data, size);
    FUZZ_CHECK(hmon_parse_config(cfg_path) == 0);
    FUZZ_CHECK(hmon_polltime >= 1 && hmon_delay >= 1);
    cfg_check_list();
    cfg_check_against(cfg_expected(cfg_path));
    FUZZ_CHECK(rec_count("rasevt_log2") == 0);
    hmon_clean_scanlist(&scanlist);
    FUZZ_CHECK(scanlist.next == NULL && scanlist.count == 0);
    return 0;
}
