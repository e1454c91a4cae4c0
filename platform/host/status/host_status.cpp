/* host_status.cpp - the status service on a Linux host: each snapshot the
 * daemon publishes is formatted as it comes (its text is kept until it is
 * written, not its tests), and a writer thread of its own puts the newest text into
 * hmond.status.json in the run directory (a new file, then rename). The
 * daemon's flows never wait on the file system here, and a reader never
 * sees a half-written file. */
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
/* A text buffer up to this size is kept for the next snapshot; a larger
 * one, a long list's, is given back once written. */
#define STATUS_TEXT_KEEP (64 * 1024)

/* Everything below is guarded by status_lock. A snapshot is formatted as
 * it is published, so the service keeps no copy of its tests, only texts:
 * `pending` is the newest text not yet written; the writer swaps it with
 * `work` and writes `work` without the lock. */
static pthread_mutex_t status_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t status_wake = PTHREAD_COND_INITIALIZER;  /* a text waits */
static pthread_cond_t status_done = PTHREAD_COND_INITIALIZER;  /* a write ended */
static hostplat_buf status_pending;
static hostplat_buf status_work;
static int status_have_pending;
static int status_writing;
static int status_have_serial;
static uint32_t status_last_serial;
static int status_thread_state; /* 0 not tried, 1 running, -1 none: callers write */
static int status_failing;      /* the last text or write failed; noticed once */
static int64_t status_started;  /* when this process started; 0: not learned */
static int32_t status_started_known; /* status_started is set: __atomic only */

/* 1 when serial `a` comes after `b`, across the wrap of the counter. */
static int status_newer(uint32_t a, uint32_t b)
{
    return (int32_t)(a - b) > 0;
}

/* Records how the last text or write went; returns 1 when a failure is to
 * be told (the first after one that worked). Called with status_lock. */
static int status_failed_locked(int failed)
{
    int tell = failed && !status_failing;

    status_failing = failed;
    return tell;
}

static void status_tell_failure(int err)
{
    hostplat_notice(STATUS_NOTICE_MODULE, "%s not written: %s", HOSTPLAT_STATUS_FILE,
                    strerror(err));
}

/* Takes the pending text and writes it. Called and returns with
 * status_lock held; drops it for the write and for telling of a failure. */
static void status_take_and_write(void)
{
    hostplat_buf spare = status_work;
    int rc, err, tell;

    status_work = status_pending;
    status_pending = spare;
    status_have_pending = 0;
    status_writing = 1;
    pthread_mutex_unlock(&status_lock);
    rc = hostplat_rundir_replace(HOSTPLAT_STATUS_FILE, HOSTPLAT_STATUS_TMP, status_work.data,
                                 status_work.len);
    err = errno;
    /* Written: a long list's text is given back and the next one formatted
     * anew, so that between writes it does not stay resident. */
    if (status_work.cap > STATUS_TEXT_KEEP) {
        free(status_work.data);
        memset(&status_work, 0, sizeof(status_work));
    }
    pthread_mutex_lock(&status_lock);
    tell = status_failed_locked(rc != 0);
    if (tell) {
        pthread_mutex_unlock(&status_lock);
        status_tell_failure(err);
        pthread_mutex_lock(&status_lock);
    }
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

/* Formats `snap` as the pending text, over any text not yet written.
 * Returns 0, or -1 when memory for the text ran out: nothing is pending
 * then, and the file keeps the last text written. Called with status_lock. */
static int status_format_locked(const hmon_status_snapshot *snap, int64_t started)
{
    if (status_started == 0 && started != 0) {
        status_started = started;
        __atomic_store_n(&status_started_known, 1, __ATOMIC_RELEASE);
    }
    if (hostplat_status_to_json(snap, (long)getpid(), status_started, &status_pending) == 0)
        return 0;
    status_have_pending = 0;
    return -1;
}

/* When this process started, or 0 once that is learned (it is kept):
 * looked up without status_lock, so that no flow waits on /proc holding it. */
static int64_t status_started_lookup(void)
{
    if (__atomic_load_n(&status_started_known, __ATOMIC_ACQUIRE))
        return 0;
    return hostplat_proc_started((long)getpid());
}

int statsvc_publish(const hmon_status_snapshot *snap)
{
    int64_t started;
    int rc = -1, tell = 0;

    if (snap == NULL || (snap->count > 0 && snap->tests == NULL))
        return -1;
    started = status_started_lookup();
    pthread_mutex_lock(&status_lock);
    if (status_have_serial && !status_newer(snap->serial, status_last_serial)) {
        /* dropped: not newer than the last kept */
    } else if (status_format_locked(snap, started) != 0) {
        tell = status_failed_locked(1);
    } else {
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
    if (tell)
        status_tell_failure(ENOMEM);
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
