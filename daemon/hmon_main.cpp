/* hmon_main.cpp - the daemon's start-up: services, the load of the
 * configuration the build names (HMON_CONFIG_PATH), the restart event, the
 * word of readiness to a service manager, the poll loop; and main when the
 * build sets HMON_WITH_MAIN, which answers -h, --help and --version and
 * refuses any other argument before start-up, in the style of the tools
 * (hmon_cli.h). Each daemon build compiles this file alone; it must never
 * spell a configuration path, and it reads no environment variable of its
 * own. */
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
    if (hmon_start_services() != 0)
        return hmon_fail_exit(); /* start-up has traced which step failed */
    if (hmon_parse_config(HMON_CONFIG_PATH) < 0) {
        HMON_TRACE(HMON_LVL_INFO, "HMON:Failed to read configuration file\n");
        /* "hmond_main": the name the HA side expects (see healthmon.h) */
        hmon_log_config_error("hmond_main", __LINE__);
        return hmon_fail_exit();
    }
    hmon_send_restart();
    hmon_publish_status();
    svcmgr_ready(); /* loaded, and the commands served since start-up */
    hmon_poll_loop();
    return 0; /* not reached: the poll loop never returns */
}

#ifdef HMON_WITH_MAIN
#include <stdio.h>

#include "hmon_cli.h"

#ifndef HMON_PROGRAM_NAME
#error "HMON_PROGRAM_NAME: the build names the daemon executable"
#endif

static void hmon_usage(FILE *to)
{
    fprintf(to,
            "usage: %s\n"
            "       %s -h | --help | --version\n"
            "Runs the health monitor: loads %s, tells the HA manager it has\n"
            "started, and runs the configured tests while monitoring is on and\n"
            "this CP is the standby one. It takes no other argument; hmonctl\n"
            "steers it. See hmond(8) and hmon.cfg(5).\n",
            HMON_PROGRAM_NAME, HMON_PROGRAM_NAME, HMON_CONFIG_PATH);
}

static const hmon_cli hmon_cli_daemon = {HMON_PROGRAM_NAME, hmon_usage};

static const struct option hmon_options[] = {
    HMON_CLI_STD_OPTIONS,
    {NULL, 0, NULL, 0},
};

/* The daemon's whole command line: nothing, or -h, --help or --version.
 * Returns -1 to start the daemon, or the exit status when the arguments
 * have been answered or are wrong, before anything is opened, created or
 * sent. */
static int hmon_arguments(int argc, char **argv)
{
    int c;

    /* Started as it always is, with no argument: getopt would find nothing,
     * and its code, once run, would stay resident as long as the daemon. */
    if (argc <= 1)
        return -1;
    c = hmon_cli_getopt(&hmon_cli_daemon, argc, argv, "+h", hmon_options);
    if (c != -1)
        return hmon_cli_answer(&hmon_cli_daemon, c);
    return hmon_cli_extra(&hmon_cli_daemon, NULL, argc, argv, optind);
}

int main(int argc, char **argv)
{
    int answered = hmon_arguments(argc, argv);

    if (answered >= 0)
        return answered;
    return hmon_main();
}
#endif
