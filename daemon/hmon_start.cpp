/* hmon_start.cpp - start-up's platform steps, shared by every daemon build
 * and the benchmark. It never loads a configuration. */
#include "hmon_internal.h"

#define HMON_IPC_QUEUE    64

int hmon_start_services(void)
{
    int size;

    rasevt_init("chassis", 0, "hmond");
    size = ipc_max_msg_size(0);
    if (ipcInit("hmond", 0, size, HMON_IPC_QUEUE) != 0)
        return -1;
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
