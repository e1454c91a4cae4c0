/* hmon_main.cpp - the daemon's start-up: services, the load of the
 * configuration the build names (HMON_CONFIG_PATH), the restart event, the
 * poll loop; and main when the build sets HMON_WITH_MAIN. Each daemon build
 * compiles this file alone; it must never spell a configuration path. */
#include "hmon_internal.h"

#include <string.h>

#ifndef HMON_CONFIG_PATH
#error "HMON_CONFIG_PATH: the build names the configuration file to load"
#endif

static int hmon_fail_exit(void)
{
    hmon_cleanup(0);
    rasevt_exit();
    return 1;
}

static void hmon_send_restart(void)
{
    hmon_event ev;

    HMON_TRACE(HMON_LVL_INFO, "HMON:Send Restart status to HAMD\n");
    memset(&ev, 0, sizeof(ev));
    ev.type = HMON_EVT_RESTART;
    ham_hmon_events(&ev);
}

int hmon_main(void)
{
    if (hmon_start_services() != 0) {
        HMON_TRACE(HMON_LVL_INFO, "HMON:Registration with IPC failed\n");
        return hmon_fail_exit();
    }
    if (hmon_parse_config(HMON_CONFIG_PATH) < 0) {
        HMON_TRACE(HMON_LVL_INFO, "HMON:Failed to read configuration file\n");
        /* "hmond_main": the name the HA side expects (see healthmon.h) */
        hmon_log_config_error("hmond_main", __LINE__);
        return hmon_fail_exit();
    }
    hmon_send_restart();
    hmon_poll_loop();
    return 0; /* not reached: the poll loop never returns */
}

#ifdef HMON_WITH_MAIN
int main(void)
{
    return hmon_main();
}
#endif
