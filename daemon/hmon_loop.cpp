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

/* Runs `rec`'s test on fresh copies until it passes, its retries are spent
 * or its entry is gone; returns the last run's result. A stop leaves the
 * list in place, so the test under way still gets all its runs. */
static int32_t hmon_run_with_retries(const hmon_pass *p, const hmon_test_record *rec,
                                     int32_t limit_s)
{
    hmon_test_record copy;
    int32_t runs = 0;
    int32_t result;

    for (;;) {
        memcpy(&copy, rec, sizeof(copy));
        result = hmon_get_status_device_limited(&copy, limit_s);
        if (result != -1 || runs >= rec->retries || hmon_pass_stale(p))
            return result;
        runs++;
    }
}

/* Stores `result` into the pass's entry and moves to the next one. Returns
 * 1 when the pass goes on, 0 when it ends (list replaced, end reached). */
static int hmon_store_and_advance(hmon_pass *p, int32_t result)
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
static int hmon_copy_current(const hmon_pass *p, hmon_test_record *rec, int32_t *limit_s)
{
    int ok;

    pthread_mutex_lock(&hmon_lock);
    ok = p->generation == hmon_generation;
    if (ok) {
        memcpy(rec, &p->entry->rec, sizeof(*rec));
        *limit_s = p->entry->limit_s;
    }
    pthread_mutex_unlock(&hmon_lock);
    return ok;
}

static void hmon_poll_pass(void)
{
    hmon_test_record rec;
    int32_t limit_s;
    hmon_pass p;
    int more;

    pthread_mutex_lock(&hmon_lock);
    p.entry = scanlist.next;
    p.generation = hmon_generation;
    p.pos = 1;
    more = scanlist.count != 0 && p.entry != NULL;
    pthread_mutex_unlock(&hmon_lock);
    while (more) {
        if (getHAMStat() & HAM_STAT_ACTIVE) {
            hmon_set_scanning(0);
            HMON_TRACE(HMON_LVL_INFO, "CP role change to Active, stop monitoring\n");
            return;
        }
        if (!hmon_copy_current(&p, &rec, &limit_s))
            return;
        more = hmon_store_and_advance(&p, hmon_run_with_retries(&p, &rec, limit_s));
        if (more && hmon_get_scanning() == 0)
            return;
    }
}

int32_t hmon_poll_cycle(void)
{
    if (hmon_get_scanning() == 0)
        return hmon_locked_read(&hmon_delay);
    hmon_poll_pass();
    return hmon_locked_read(&hmon_polltime);
}

void hmon_poll_loop(void)
{
    for (;;)
        sleep((unsigned)hmon_poll_cycle());
}
