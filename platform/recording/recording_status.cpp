/* recording_status.cpp - the status service as the recording platform
 * stands it in: each snapshot handed to statsvc_publish is logged and kept
 * whole, the newest REC_STATUS_KEEP of them, whatever their serial, so the
 * daemon's tests can read what it published and in which order. Copies are
 * made byte for byte, padding included, as a platform may make them. */
#include <stdlib.h>
#include <string.h>

#include "recording_internal.h"

typedef struct rec_status_copy {
    hmon_status_snapshot snap;
    hmon_status_test *tests; /* snap.count of them, malloc'd */
} rec_status_copy;

/* Guarded by rec_lock. A ring, indexed by number since the reset. */
static rec_status_copy rec_statuses[REC_STATUS_KEEP];
static int rec_status_total;

void rec_status_clear_locked(void)
{
    int i;

    for (i = 0; i < REC_STATUS_KEEP; i++) {
        free(rec_statuses[i].tests);
        memset(&rec_statuses[i], 0, sizeof(rec_statuses[i]));
    }
    rec_status_total = 0;
}

int statsvc_publish(const hmon_status_snapshot *snap)
{
    rec_status_copy *slot;
    rec_call c;
    size_t bytes = (size_t)snap->count * sizeof(hmon_status_test);

    pthread_mutex_lock(&rec_lock);
    slot = &rec_statuses[rec_status_total % REC_STATUS_KEEP];
    free(slot->tests);
    memcpy(&slot->snap, snap, sizeof(slot->snap));
    slot->tests = (hmon_status_test *)malloc(bytes > 0 ? bytes : 1);
    if (slot->tests != NULL && bytes > 0)
        memcpy(slot->tests, snap->tests, bytes);
    if (slot->tests == NULL)
        slot->snap.count = 0;
    slot->snap.tests = slot->tests;
    rec_status_total++;
    pthread_mutex_unlock(&rec_lock);
    rec_begin(&c, "statsvc_publish");
    c.i[0] = snap->serial;
    c.i[1] = snap->count;
    c.i[2] = snap->monitoring;
    c.i[3] = snap->why;
    rec_record(&c);
    return 0;
}

int rec_status_count(void)
{
    int n;

    pthread_mutex_lock(&rec_lock);
    n = rec_status_total;
    pthread_mutex_unlock(&rec_lock);
    return n;
}

int rec_status_get(int index, hmon_status_snapshot *snap, hmon_status_test *tests,
                   uint32_t max)
{
    const rec_status_copy *slot;
    uint32_t take;
    int held = -1;

    pthread_mutex_lock(&rec_lock);
    if (index < 0)
        index = rec_status_total - 1;
    if (index >= 0 && index < rec_status_total && index >= rec_status_total - REC_STATUS_KEEP) {
        slot = &rec_statuses[index % REC_STATUS_KEEP];
        held = (int)slot->snap.count;
        take = slot->snap.count < max ? slot->snap.count : max;
        memcpy(snap, &slot->snap, sizeof(*snap));
        if (take > 0)
            memcpy(tests, slot->tests, (size_t)take * sizeof(*tests));
        snap->tests = tests;
    }
    pthread_mutex_unlock(&rec_lock);
    return held;
}
