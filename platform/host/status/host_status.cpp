/* host_status.cpp - the status service on a Linux host: each snapshot the
 * daemon publishes is copied, and a writer thread of its own puts the
 * newest one into hmond.status.json in the run directory (a new file, then
 * rename). The daemon's flows never wait on the file system here, and a
 * reader never sees a half-written file. */
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "host_internal.h"
#include "host_platform.h"

#define STATUS_NOTICE_MODULE "STATUS"

/* A snapshot and room for its tests. */
typedef struct status_copy {
    hmon_status_snapshot snap;
    hmon_status_test *tests;
    uint32_t cap;
} status_copy;

/* Everything below is guarded by status_lock. `pending` is the newest
 * snapshot not yet written; the writer swaps it with `work` and writes
 * `work` without the lock. */
static pthread_mutex_t status_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t status_wake = PTHREAD_COND_INITIALIZER;  /* a snapshot waits */
static pthread_cond_t status_done = PTHREAD_COND_INITIALIZER;  /* a write ended */
static status_copy status_pending;
static status_copy status_work;
static int status_have_pending;
static int status_writing;
static int status_have_serial;
static uint32_t status_last_serial;
static int status_thread_state; /* 0 not tried, 1 running, -1 none: callers write */
static int status_failing;      /* the last write failed; noticed once */
static hostplat_buf status_text; /* the writer's text, reused */

/* 1 when serial `a` comes after `b`, across the wrap of the counter. */
static int status_newer(uint32_t a, uint32_t b)
{
    return (int32_t)(a - b) > 0;
}

/* Copies `snap` and its tests into `c`. Returns 0, or -1 when memory for
 * the tests ran out (c keeps its previous contents then). */
static int status_copy_in(status_copy *c, const hmon_status_snapshot *snap)
{
    if (snap->count > c->cap) {
        hmon_status_test *grown =
            (hmon_status_test *)realloc(c->tests, (size_t)snap->count * sizeof(*grown));
        if (grown == NULL)
            return -1;
        c->tests = grown;
        c->cap = snap->count;
    }
    c->snap = *snap;
    if (snap->count > 0)
        memcpy(c->tests, snap->tests, (size_t)snap->count * sizeof(*c->tests));
    c->snap.tests = c->tests;
    return 0;
}

/* Formats and writes status_work; a failure is noticed once until a
 * write works again. Called without status_lock. */
static void status_write_work(void)
{
    int rc = hostplat_status_to_json(&status_work.snap, (long)getpid(), &status_text);
    int err = ENOMEM;

    if (rc == 0) {
        rc = hostplat_rundir_replace(HOSTPLAT_STATUS_FILE, HOSTPLAT_STATUS_TMP,
                                     status_text.data, status_text.len);
        err = errno;
    }
    if (rc != 0 && !status_failing)
        hostplat_notice(STATUS_NOTICE_MODULE, "%s not written: %s", HOSTPLAT_STATUS_FILE,
                        strerror(err));
    status_failing = rc != 0;
}

/* Takes the pending snapshot and writes it. Called and returns with
 * status_lock held; drops it for the write. */
static void status_take_and_write(void)
{
    status_copy spare = status_work;

    status_work = status_pending;
    status_pending = spare;
    status_have_pending = 0;
    status_writing = 1;
    pthread_mutex_unlock(&status_lock);
    status_write_work();
    pthread_mutex_lock(&status_lock);
    status_writing = 0;
    pthread_cond_broadcast(&status_done);
}

static void *status_thread_main(void *unused)
{
    (void)unused;
    pthread_mutex_lock(&status_lock);
    for (;;) {
        while (!status_have_pending)
            pthread_cond_wait(&status_wake, &status_lock);
        status_take_and_write();
    }
    return NULL;
}

/* Starts the writer with every signal blocked, so the daemon's signals
 * keep going to its own flows. Called with status_lock held. */
static void status_start_thread(void)
{
    sigset_t all, old;
    pthread_t tid;

    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    status_thread_state = pthread_create(&tid, NULL, status_thread_main, NULL) == 0 ? 1 : -1;
    pthread_sigmask(SIG_SETMASK, &old, NULL);
    if (status_thread_state == 1)
        pthread_detach(tid);
    else
        hostplat_notice(STATUS_NOTICE_MODULE, "no writer thread: snapshots written in place");
}

int statsvc_publish(const hmon_status_snapshot *snap)
{
    int rc = -1;

    if (snap == NULL || (snap->count > 0 && snap->tests == NULL))
        return -1;
    pthread_mutex_lock(&status_lock);
    if ((!status_have_serial || status_newer(snap->serial, status_last_serial)) &&
        status_copy_in(&status_pending, snap) == 0) {
        status_have_serial = 1;
        status_last_serial = snap->serial;
        status_have_pending = 1;
        rc = 0;
        if (status_thread_state == 0)
            status_start_thread();
        if (status_thread_state == 1) {
            pthread_cond_signal(&status_wake);
        } else {
            while (status_writing)
                pthread_cond_wait(&status_done, &status_lock);
            if (status_have_pending)
                status_take_and_write();
        }
    }
    pthread_mutex_unlock(&status_lock);
    return rc;
}

void hostplat_status_flush(void)
{
    pthread_mutex_lock(&status_lock);
    while (status_have_pending || status_writing)
        pthread_cond_wait(&status_done, &status_lock);
    pthread_mutex_unlock(&status_lock);
}

void hostplat_status_reset(void)
{
    hostplat_status_flush();
    pthread_mutex_lock(&status_lock);
    status_have_serial = 0;
    status_failing = 0;
    pthread_mutex_unlock(&status_lock);
}
