/* hmon_start.cpp - start-up's steps before the load, shared by every daemon
 * build and the benchmark: the inherited SIGCHLD state undone, then the
 * platform services. It never loads a configuration and installs no signal
 * handler. */
#include "hmon_internal.h"

#include <signal.h>
#include <string.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#define HMON_IPC_QUEUE    64

/* Blocks at least this large are mapped on their own and go back to the
 * system when freed: glibc's own default, held fixed. */
#define HMON_MMAP_THRESHOLD (128 * 1024)

/* Left to itself glibc raises its threshold to the size of each large
 * block freed, so that the next one comes from the heap and stays there:
 * the status snapshot's tests, taken once per pass by each of two flows
 * (each into its thread's heap), and a load's dictionary would keep a
 * large list's worth resident at rest. Held fixed, they are given back. */
static void hmon_fix_mmap_threshold(void)
{
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, HMON_MMAP_THRESHOLD);
#endif
}

/* SIGCHLD ignored by whoever started the daemon makes the kernel reap every
 * test program before the runner can wait for it (each run would count as
 * failed); blocked, it would keep the time-limit waiter's wake-up away.
 * Done before any thread starts, so every thread inherits the mask. */
static void hmon_reset_sigchld(void)
{
    struct sigaction sa;
    sigset_t set;

    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGCHLD, &sa, NULL);
    sigemptyset(&set);
    sigaddset(&set, SIGCHLD);
    pthread_sigmask(SIG_UNBLOCK, &set, NULL);
}

/* The three commands, registered in turn; stops at the first the endpoint
 * refuses. Returns 0, or -1 with the refused command's number in *failed. */
static int hmon_register_commands(int *failed)
{
    static const struct {
        int cmd;
        ipc_callback_t cb;
    } cmds[] = {
        {HMON_CMD_BEGIN_SCAN, hmon_begin_scan},
        {HMON_CMD_STOP_SCAN, hmon_stop_scan},
        {HMON_CMD_REPARSE_CONFIG, hmon_reparse_config},
    };

    for (size_t i = 0; i < sizeof(cmds) / sizeof(cmds[0]); i++) {
        if (ipcRegisterCB(cmds[i].cmd, cmds[i].cb, 0) != 0) {
            *failed = cmds[i].cmd;
            return -1;
        }
    }
    return 0;
}

int hmon_start_services(void)
{
    int size;
    int refused = 0;
    int registered;

    hmon_reset_sigchld();
    hmon_fix_mmap_threshold();
    rasevt_init("chassis", 0, "hmond");
    size = ipc_max_msg_size(0);
    if (ipcInit("hmond", 0, size, HMON_IPC_QUEUE) != 0) {
        HMON_TRACE(HMON_LVL_INFO, "HMON:Registration with IPC failed\n");
        return -1;
    }
    hmon_await_startup_load();
    registered = hmon_register_commands(&refused);
    /* Even after a refused command: the trace facility is what can tell it. */
    if (dbgInit(0, hmon_trace_modules) != 0) {
        HMON_TRACE(HMON_LVL_INFO, "HMON:Registration with the trace facility failed\n");
        return -1;
    }
    if (registered != 0) {
        HMON_TRACE(HMON_LVL_INFO, "HMON:Registration of command %d with IPC failed\n", refused);
        return -1;
    }
    ficulibInit();
    nslibInit();
    esslibInit();
    zonelibInit();
    return 0;
}
