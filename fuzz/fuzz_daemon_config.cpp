/* fuzz_daemon_config.cpp - fuzz target of the daemon's configuration loading:
 * hmon_parse_config over the input as a file, on the recording platform with
 * every trace line formatted, then checks of the scan list it built. It
 * empties the list after each input and never runs a test program. */
#include <string.h>
#include <unistd.h>

#include "fuzz_support.h"
#include "healthmon.h"
#include "recording.h"

#define CFG_PATH_MAX 256
#define CFG_DELIMS   " ,\t\n"
#define CFG_TRACE_ALL 9 /* the highest level the daemon writes at */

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

/* The loader only accepts a test whose program passed the executable check. */
static void cfg_check_program(const char *method)
{
    char path[HMON_NAME_LEN];
    char *p;

    memcpy(path, method, sizeof(path));
    p = path + strspn(path, CFG_DELIMS);
    if (*p != '\0')
        p[strcspn(p, CFG_DELIMS)] = '\0';
    FUZZ_CHECK(access(path, X_OK) == 0);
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
    FUZZ_CHECK(rec_count("rasevt_log2") == 0);
    hmon_clean_scanlist(&scanlist);
    FUZZ_CHECK(scanlist.next == NULL && scanlist.count == 0);
    return 0;
}
