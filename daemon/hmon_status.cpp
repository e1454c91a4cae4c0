/* hmon_status.cpp - the status snapshot: the monitor state that only the
 * snapshot tells (why monitoring changed, the last HA word, the file loaded,
 * the passes), and the snapshot itself, taken under hmon_lock and handed to
 * the platform after the lock is released. It never calls the platform
 * while holding the lock. */
#include "hmon_internal.h"

#include <stdlib.h>
#include <string.h>

/* Guarded by hmon_lock. */
static int32_t hmon_why = HMON_WHY_STARTUP;
static int64_t hmon_why_at;
static uint32_t hmon_role_word;
static int64_t hmon_role_at;
static char hmon_config_path[HMON_STATUS_PATH_LEN];
static int64_t hmon_loaded_at;
static int64_t hmon_last_pass;
static int64_t hmon_next_pass;
static uint32_t hmon_status_serial;

void hmon_status_why_locked(int32_t why)
{
    hmon_why = why;
    hmon_why_at = hmon_wall_s();
    hmon_next_pass = 0; /* due at the loop's next look, or not at all */
}

void hmon_status_role_locked(uint32_t word)
{
    hmon_role_word = word;
    hmon_role_at = hmon_wall_s();
}

void hmon_status_loaded_locked(const char *path)
{
    hmon_test_entry *e;
    uint32_t pos;
    size_t len = strlen(path);

    if (len >= sizeof(hmon_config_path))
        len = sizeof(hmon_config_path) - 1;
    memset(hmon_config_path, 0, sizeof(hmon_config_path));
    memcpy(hmon_config_path, path, len);
    hmon_loaded_at = hmon_wall_s();
    for (e = scanlist.next, pos = 0; e != NULL && pos < scanlist.count; e = e->next, pos++) {
        if (e->tally.status_since == 0)
            e->tally.status_since = hmon_loaded_at;
    }
}

void hmon_status_pass_end_locked(void)
{
    hmon_last_pass = hmon_wall_s();
    hmon_next_pass = hmon_get_scanning() ? hmon_last_pass + hmon_polltime : 0;
}

static void hmon_status_fill_test(hmon_status_test *t, const hmon_test_entry *e)
{
    memset(t, 0, sizeof(*t));
    memcpy(t->section, e->section, sizeof(t->section));
    memcpy(t->device, e->rec.device, sizeof(t->device));
    memcpy(t->method, e->rec.method, sizeof(t->method));
    t->severity = e->rec.severity;
    t->limit_s = e->limit_s;
    t->status = e->rec.status;
    t->outcome = e->tally.outcome;
    t->outcome_code = e->tally.outcome_code;
    t->keep_output = e->keep_output;
    t->pass_began = e->tally.pass_began;
    t->runs_took_ms = e->tally.runs_took_ms;
    t->runs = e->tally.runs;
    t->failed_runs = e->tally.failed_runs;
    t->same_passes = e->tally.same_passes;
    t->status_since = e->tally.status_since;
    memcpy(t->output, e->tally.output, sizeof(t->output));
}

/* Fills `s` and `tests` (room for scanlist.count) from the state. Caller
 * holds hmon_lock. */
static void hmon_status_fill_locked(hmon_status_snapshot *s, hmon_status_test *tests)
{
    const hmon_test_entry *e;
    uint32_t n = 0;

    memset(s, 0, sizeof(*s));
    s->serial = ++hmon_status_serial;
    s->monitoring = hmon_get_scanning();
    s->why = hmon_why;
    s->why_at = hmon_why_at;
    s->role_word = hmon_role_word;
    s->role_at = hmon_role_at;
    s->polltime = hmon_polltime;
    s->delay = hmon_delay;
    memcpy(s->config_path, hmon_config_path, sizeof(s->config_path));
    s->loaded_at = hmon_loaded_at;
    s->last_pass = hmon_last_pass;
    s->next_pass = hmon_next_pass;
    s->taken_at = hmon_wall_s();
    for (e = scanlist.next; e != NULL && n < scanlist.count; e = e->next)
        hmon_status_fill_test(&tests[n++], e);
    s->count = n;
    s->tests = tests;
}

void hmon_publish_status(void)
{
    hmon_status_snapshot snap;
    hmon_status_test *tests;

    pthread_mutex_lock(&hmon_lock);
    /* One more slot than needed, so that an empty list still gets a
     * buffer to point at. */
    tests = (hmon_status_test *)malloc(((size_t)scanlist.count + 1) * sizeof(*tests));
    if (tests == NULL) {
        pthread_mutex_unlock(&hmon_lock);
        return; /* the next change publishes again */
    }
    hmon_status_fill_locked(&snap, tests);
    pthread_mutex_unlock(&hmon_lock);
    statsvc_publish(&snap);
    free(tests);
}
