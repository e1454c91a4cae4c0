/* hmon_commands.cpp - the three command callbacks, run on the IPC service's
 * thread, and the signal handler. The handler only stores a flag, resets its
 * disposition and re-raises; the callbacks never run a test program. */
#include "hmon_internal.h"

#include <signal.h>
#include <string.h>
#include <unistd.h>

int32_t hmon_begin_scan(uint32_t arg, uint32_t unused, void *msg)
{
    (void)arg;
    (void)unused;
    (void)msg;
    HMON_TRACE(HMON_LVL_INFO, "HMON:Start monitoring\n");
    pthread_mutex_lock(&hmon_lock);
    hmon_set_scanning(1);
    hmon_status_why_locked(HMON_WHY_BEGIN);
    pthread_mutex_unlock(&hmon_lock);
    hmon_publish_status();
    return 0;
}

int32_t hmon_stop_scan(uint32_t arg, uint32_t unused, void *msg)
{
    hmon_test_entry *e;
    uint32_t pos;

    (void)arg;
    (void)unused;
    (void)msg;
    HMON_TRACE(HMON_LVL_INFO, "HMON:Stop monitoring\n");
    pthread_mutex_lock(&hmon_lock);
    hmon_set_scanning(0);
    hmon_status_why_locked(HMON_WHY_STOP);
    for (e = scanlist.next, pos = 0; e != NULL && pos < scanlist.count; e = e->next, pos++) {
        if (e->rec.status != 0) {
            e->tally.status_since = hmon_wall_s();
            e->tally.same_passes = 0;
        }
        e->rec.status = 0;
    }
    pthread_mutex_unlock(&hmon_lock);
    hmon_publish_status();
    return 0;
}

/* Copies the reload path out of `msg`. Returns -1 when its field holds no
 * NUL, so an unterminated path is never used. */
static int hmon_msg_path(const void *msg, char path[HMON_MSG_PATH_LEN])
{
    const char *field = (const char *)msg + HMON_MSG_PATH_OFFSET;

    if (memchr(field, '\0', HMON_MSG_PATH_LEN) == NULL)
        return -1;
    memcpy(path, field, HMON_MSG_PATH_LEN);
    return 0;
}

/* A reload in the snapshot: monitoring off while it works, then as it was
 * (or off for good when the file could not be loaded). */
static int32_t hmon_reload_begins(void)
{
    int32_t was_scanning;

    pthread_mutex_lock(&hmon_lock);
    was_scanning = __atomic_exchange_n(&hmon_scanning, 0, __ATOMIC_SEQ_CST);
    hmon_status_why_locked(HMON_WHY_RELOADING);
    pthread_mutex_unlock(&hmon_lock);
    hmon_publish_status();
    return was_scanning;
}

static void hmon_reload_ends(int32_t scanning, int32_t why)
{
    pthread_mutex_lock(&hmon_lock);
    hmon_set_scanning(scanning);
    hmon_status_why_locked(why);
    pthread_mutex_unlock(&hmon_lock);
    hmon_publish_status();
}

int32_t hmon_reparse_config(uint32_t arg, uint32_t unused, void *msg)
{
    char path[HMON_MSG_PATH_LEN];
    int32_t was_scanning;
    int32_t rc;

    (void)unused;
    HMON_TRACE(HMON_LVL_INFO, "HMON:Reparse config file\n");
    if (arg == 0 || msg == NULL || hmon_msg_path(msg, path) < 0)
        return -1;
    if (hmon_startup_load_pending()) {
        /* start-up's own load would come after it, on top of its tests */
        HMON_TRACE(HMON_LVL_INFO, "HMON:reload of %s refused: start-up has not loaded yet\n",
                   path);
        return -1;
    }
    HMON_TRACE(HMON_LVL_INFO, "reparse cfgFile %s \n", path);
    was_scanning = hmon_reload_begins();
    /* Give the loop hmon_delay seconds to finish its test; it does not wait
     * for us, the generation check is what keeps it off the freed list (see
     * hmon_state.cpp). */
    sleep((unsigned)hmon_locked_read(&hmon_delay));
    rc = hmon_reload_config(path);
    hmon_reload_ends(rc >= 0 ? was_scanning : 0,
                     rc >= 0 ? HMON_WHY_RELOAD : HMON_WHY_RELOAD_FAILED);
    if (rc >= 0)
        return 0;
    HMON_TRACE(HMON_LVL_INFO, "HMON:Failed to read configuration file %s\n", path);
    hmon_log_config_error("hmon_reparse_config", __LINE__);
    return -1;
}

/* ---- signals ------------------------------------------------------------ */

/* Async-signal-safe: an atomic store, signal() and raise() only. */
static void hmon_on_signal(int signo)
{
    hmon_set_scanning(0);
    switch (signo) {
    case SIGINT:
    case SIGQUIT:
    case SIGTERM:
    case SIGILL:
    case SIGFPE:
    case SIGSEGV:
    case SIGABRT:
        /* End the process, or let a fault end it, as the default would. */
        signal(signo, SIG_DFL);
        raise(signo);
        break;
    default:
        break;
    }
}

void hmon_RegisterSigHandler(void)
{
    static const int signals[] = {SIGINT, SIGQUIT, SIGILL, SIGABRT,
                                  SIGFPE, SIGSEGV, SIGTERM, SIGPIPE};
    size_t i;

    for (i = 0; i < sizeof(signals) / sizeof(signals[0]); i++)
        signal(signals[i], hmon_on_signal);
}
