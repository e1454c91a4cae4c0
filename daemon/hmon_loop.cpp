/* hmon_loop.cpp - the poll loop: a pass over the scan list, each test run
 * on a copy with hmon_lock released, each change of status sent to the HA
 * manager. It never stores into an entry a reload may have freed (see
 * hmon_state.cpp). */
#include "hmon_internal.h"

#include <string.h>
#include <unistd.h>

/* Where the pass stands between tests; read under hmon_lock. */
typedef struct hmon_pass {
    hmon_test_entry *entry;
    uint32_t generation;
    uint32_t pos;
} hmon_pass;

/* 1 when the list the pass walks has been freed or replaced since it began:
 * the entry under way is gone, and so is any use of its result. */
static int hmon_pass_stale(const hmon_pass *p)
{
    int stale;

    pthread_mutex_lock(&hmon_lock);
    stale = p->generation != hmon_generation;
    pthread_mutex_unlock(&hmon_lock);
    return stale;
}

/* What one pass made of a test: its runs, how the last one ended, and how
 * long they took; stored into the entry with its result. */
typedef struct hmon_pass_tally {
    int64_t began;        /* wall clock */
    int64_t took_ms;
    uint32_t runs;
    uint32_t failed_runs;
    hmon_run_info last;
} hmon_pass_tally;

/* Runs `rec`'s test on fresh copies until it passes, its retries are spent
 * or its entry is gone; returns the last run's result, and tells the runs
 * in *t. A stop leaves the list in place, so the test under way still gets
 * all its runs. */
static int32_t hmon_run_with_retries(const hmon_pass *p, const hmon_test_record *rec,
                                     int32_t limit_s, int32_t keep_output,
                                     hmon_pass_tally *t)
{
    hmon_test_record copy;
    int32_t runs = 0;
    int32_t result;

    memset(t, 0, sizeof(*t));
    t->began = hmon_wall_s();
    t->last.keep_output = keep_output;
    for (;;) {
        int64_t start = hmon_mono_ms();

        memcpy(&copy, rec, sizeof(copy));
        result = hmon_run_test(&copy, limit_s, &t->last);
        t->took_ms += hmon_mono_ms() - start;
        t->runs++;
        t->failed_runs += result == -1;
        if (result != -1 || runs >= rec->retries || hmon_pass_stale(p))
            return result;
        runs++;
    }
}

/* Stores what the pass made of entry `e`, whose status is about to become
 * `result`. Caller holds hmon_lock. */
static void hmon_tally_locked(hmon_test_entry *e, const hmon_pass_tally *t, int32_t result)
{
    hmon_test_tally *y = &e->tally;

    y->outcome = t->last.outcome;
    y->outcome_code = t->last.code;
    y->pass_began = t->began;
    y->runs_took_ms = t->took_ms;
    y->runs += t->runs;
    y->failed_runs += t->failed_runs;
    memcpy(y->output, t->last.output, sizeof(y->output));
    if (result != e->rec.status) {
        y->status_since = hmon_wall_s();
        y->same_passes = 1;
    } else {
        y->same_passes++;
    }
}

/* Stores `result` into the pass's entry and moves to the next one. Returns
 * 1 when the pass goes on, 0 when it ends (list replaced, end reached). */
static int hmon_store_and_advance(hmon_pass *p, int32_t result, const hmon_pass_tally *t)
{
    hmon_event ev;
    int send = 0;
    int more;

    pthread_mutex_lock(&hmon_lock);
    if (p->generation != hmon_generation) {
        /* The entry was freed while its test ran: drop the result. */
        pthread_mutex_unlock(&hmon_lock);
        return 0;
    }
    hmon_tally_locked(p->entry, t, result);
    if (result != p->entry->rec.status) {
        p->entry->rec.status = result;
        memset(&ev, 0, sizeof(ev));
        ev.type = HMON_EVT_TEST_STATUS;
        memcpy(&ev.rec, &p->entry->rec, sizeof(ev.rec));
        send = 1;
    }
    p->entry = p->entry->next;
    p->pos++;
    more = p->entry != NULL && p->pos <= scanlist.count;
    pthread_mutex_unlock(&hmon_lock);
    if (send)
        ham_hmon_events(&ev);
    return more;
}

/* Copies the pass's entry record and time limit; 0 when the list was
 * replaced meanwhile. */
static int hmon_copy_current(const hmon_pass *p, hmon_test_record *rec, int32_t *limit_s,
                             int32_t *keep_output)
{
    int ok;

    pthread_mutex_lock(&hmon_lock);
    ok = p->generation == hmon_generation;
    if (ok) {
        memcpy(rec, &p->entry->rec, sizeof(*rec));
        *limit_s = p->entry->limit_s;
        *keep_output = p->entry->keep_output;
    }
    pthread_mutex_unlock(&hmon_lock);
    return ok;
}

/* Asks the HA status before a test; 1 when this CP has become the active
 * one, and monitoring is then off. */
static int hmon_cp_became_active(void)
{
    uint32_t word = getHAMStat();
    int active = (word & HAM_STAT_ACTIVE) != 0;

    pthread_mutex_lock(&hmon_lock);
    hmon_status_role_locked(word);
    if (active) {
        hmon_set_scanning(0);
        hmon_status_why_locked(HMON_WHY_CP_ACTIVE);
    }
    pthread_mutex_unlock(&hmon_lock);
    if (active)
        HMON_TRACE(HMON_LVL_INFO, "CP role change to Active, stop monitoring\n");
    return active;
}

static void hmon_poll_pass(void)
{
    hmon_test_record rec;
    hmon_pass_tally tally;
    int32_t limit_s;
    int32_t keep_output;
    hmon_pass p;
    int more;

    pthread_mutex_lock(&hmon_lock);
    p.entry = scanlist.next;
    p.generation = hmon_generation;
    p.pos = 1;
    more = scanlist.count != 0 && p.entry != NULL;
    pthread_mutex_unlock(&hmon_lock);
    while (more) {
        int32_t result;

        if (hmon_cp_became_active())
            return;
        if (!hmon_copy_current(&p, &rec, &limit_s, &keep_output))
            return;
        result = hmon_run_with_retries(&p, &rec, limit_s, keep_output, &tally);
        more = hmon_store_and_advance(&p, result, &tally);
        if (more && hmon_get_scanning() == 0)
            return;
    }
}

int32_t hmon_poll_cycle(void)
{
    if (hmon_get_scanning() == 0)
        return hmon_locked_read(&hmon_delay);
    int64_t began = hmon_mono_ms();

    hmon_poll_pass();
    pthread_mutex_lock(&hmon_lock);
    hmon_status_pass_end_locked(hmon_mono_ms() - began);
    pthread_mutex_unlock(&hmon_lock);
    hmon_publish_status(); /* once per pass, however the pass ended */
    return hmon_locked_read(&hmon_polltime);
}

void hmon_poll_loop(void)
{
    for (;;)
        sleep((unsigned)hmon_poll_cycle());
}
