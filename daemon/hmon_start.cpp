/* hmon_start.cpp - start-up's steps before the load, shared by every daemon
 * build and the benchmark: the inherited SIGCHLD state undone, then the
 * platform services. It never loads a configuration and installs no signal
 * handler. */
#include "hmon_internal.h"

#include <signal.h>
#include <string.h>

#define HMON_IPC_QUEUE    64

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

int hmon_start_services(void)
{
    int size;

    hmon_reset_sigchld();
    rasevt_init("chassis", 0, "hmond");
    size = ipc_max_msg_size(0);
    if (ipcInit("hmond", 0, size, HMON_IPC_QUEUE) != 0)
        return -1;
    hmon_await_startup_load();
    ipcRegisterCB(HMON_CMD_BEGIN_SCAN, hmon_begin_scan, 0);
    ipcRegisterCB(HMON_CMD_STOP_SCAN, hmon_stop_scan, 0);
    ipcRegisterCB(HMON_CMD_REPARSE_CONFIG, hmon_reparse_config, 0);
    dbgInit(0, hmon_trace_modules);
    ficulibInit();
    nslibInit();
    esslibInit();
    zonelibInit();
    return 0;
}
