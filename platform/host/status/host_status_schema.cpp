/* host_status_schema.cpp - the one description of hmond.status.json: each
 * member's name, kind and place in the snapshot, and the words that stand
 * for numbers. The writer and the reader both walk these tables; neither
 * spells a member name of its own. */
#include <stddef.h>

#include "host_internal.h"
#include "host_platform.h"
#include "platform.h"

// These tables drive the JSON text: hostplat_status_to_json hands a field table and a struct's
// address to buf_fields, which goes row by row to the null name, and buf_value copies each value
// out at the row's offset. Rows of the word kind also carry a word table, searched by
// hostplat_word_of.
static const hostplat_word severity_words[] = {
    {HMON_SEV_CRITICAL, HMON_SEV_CRITICAL_NAME},
    {HMON_SEV_MAJOR, HMON_SEV_MAJOR_NAME},
    {HMON_SEV_MINOR, HMON_SEV_MINOR_NAME},
    {0, NULL},
};

// The null word ends the list, not the value 0, which is a real entry here: 0 gives "pass", -1
// gives "fail".
static const hostplat_word status_words[] = {
    {0, "pass"},
    {-1, "fail"},
    {0, NULL},
};

static const hostplat_word outcome_words[] = {
    {HMON_RUN_NONE, "none"},
    {HMON_RUN_EXITED, "exited"},
    {HMON_RUN_SIGNALLED, "signalled"},
    {HMON_RUN_TIMED_OUT, "timed-out"},
    {HMON_RUN_NO_START, "no-start"},
    {0, NULL},
};

static const hostplat_word why_words[] = {
    {HMON_WHY_STARTUP, "start-up"},
    {HMON_WHY_BEGIN, "begin"},
    {HMON_WHY_STOP, "stop"},
    {HMON_WHY_CP_ACTIVE, "cp-active"},
    {HMON_WHY_RELOADING, "reloading"},
    {HMON_WHY_RELOAD, "reload"},
    {HMON_WHY_RELOAD_FAILED, "reload-failed"},
    {0, NULL},
};

// The member's C name becomes its JSON name, so renaming it changes the file. The kind must fit
// the member's type: buf_value copies 4 or 8 bytes by kind alone and uses the size only to bound
// text, which must therefore be an array inside the struct, not a pointer.
#define SNAP(kind, member, words) \
    {#member, kind, offsetof(hmon_status_snapshot, member), \
     sizeof(((hmon_status_snapshot *)0)->member), words}
#define TEST(kind, member, words) \
    {#member, kind, offsetof(hmon_status_test, member), \
     sizeof(((hmon_status_test *)0)->member), words}

// Row order is the order in the file, after the format and pid members.
const hostplat_field hostplat_snapshot_fields[] = {
    SNAP(HOSTPLAT_F_UINT32, serial, NULL),
    SNAP(HOSTPLAT_F_TIME, taken_at, NULL),
    SNAP(HOSTPLAT_F_BOOL, monitoring, NULL),
    SNAP(HOSTPLAT_F_WORD, why, why_words),
    SNAP(HOSTPLAT_F_TIME, why_at, NULL),
    SNAP(HOSTPLAT_F_UINT32, role_word, NULL),
    SNAP(HOSTPLAT_F_TIME, role_at, NULL),
    SNAP(HOSTPLAT_F_INT32, polltime, NULL),
    SNAP(HOSTPLAT_F_INT32, delay, NULL),
    SNAP(HOSTPLAT_F_TEXT, config_path, NULL),
    SNAP(HOSTPLAT_F_TIME, loaded_at, NULL),
    SNAP(HOSTPLAT_F_TIME, last_pass, NULL),
    SNAP(HOSTPLAT_F_TIME, next_pass, NULL),
    {NULL, 0, 0, 0, NULL},
};

// Offsets count from one element of the snapshot's tests array, which buf_tests passes as the
// base.
const hostplat_field hostplat_test_fields[] = {
    TEST(HOSTPLAT_F_TEXT, section, NULL),
    TEST(HOSTPLAT_F_TEXT, device, NULL),
    TEST(HOSTPLAT_F_TEXT, method, NULL),
    TEST(HOSTPLAT_F_WORD, severity, severity_words),
    TEST(HOSTPLAT_F_INT32, limit_s, NULL),
    TEST(HOSTPLAT_F_WORD, status, status_words),
    TEST(HOSTPLAT_F_WORD, outcome, outcome_words),
    TEST(HOSTPLAT_F_INT32, outcome_code, NULL),
    TEST(HOSTPLAT_F_TIME, pass_began, NULL),
    TEST(HOSTPLAT_F_INT64, runs_took_ms, NULL),
    TEST(HOSTPLAT_F_UINT32, runs, NULL),
    TEST(HOSTPLAT_F_UINT32, failed_runs, NULL),
    TEST(HOSTPLAT_F_UINT32, same_passes, NULL),
    TEST(HOSTPLAT_F_TIME, status_since, NULL),
    TEST(HOSTPLAT_F_BOOL, keep_output, NULL),
    TEST(HOSTPLAT_F_TEXT, output, NULL),
    {NULL, 0, 0, 0, NULL},
};

const char *hostplat_word_of(const hostplat_word *words, int32_t value)
{
    for (; words != NULL && words->word != NULL; words++) {
        if (words->value == value)
            return words->word;
    }
    // Not an error for buf_value, which then writes the bare number: a status of 5 appears as 5.
    return NULL;
}

// Null for a value without a word, so check before printing.
const char *hostplat_outcome_word(int32_t outcome)
{
    return hostplat_word_of(outcome_words, outcome);
}

const char *hostplat_why_word(int32_t why)
{
    return hostplat_word_of(why_words, why);
}
