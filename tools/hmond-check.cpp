/* hmond-check.cpp - hmond-check [FILE]: tells what hmond would do with a
 * configuration file, without starting a test program or contacting any
 * platform service. The work is in hmond-check-report.cpp. */
#include <stdio.h>
#include <string.h>

#include "cfgparser.h"
#include "hmond-check.h"

#ifndef HMON_CONFIG_PATH
#error "HMON_CONFIG_PATH: the build names the daemon's configuration file"
#endif

static void hmon_check_usage(FILE *to)
{
    fprintf(to,
            "usage: hmond-check [FILE]\n"
            "Loads FILE (default %s) with hmond's own loader and prints the\n"
            "polltime and delay it would use, the tests it would run in poll order\n"
            "(section, device, severity, method, time limit), and each test it\n"
            "would reject or value it would default, with hmond's trace text.\n"
            "It warns of what hmond would do without a word: a Method's\n"
            "arguments past the fifth dropped, a section whose name holds a\n"
            "colon skipped, the rest of a line over %d characters read as a\n"
            "line of its own, carriage returns without line feeds.\n"
            "No test program is started. Exit status: 0 every test section\n"
            "accepted, 1 something rejected, defaulted or warned of, 2 FILE\n"
            "could not be loaded or the arguments are wrong.\n",
            HMON_CONFIG_PATH, CFGPARSER_LINE_MAX);
}

int main(int argc, char **argv)
{
    const char *path = HMON_CONFIG_PATH;

    if (argc > 1 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        hmon_check_usage(stdout);
        return HMON_CHECK_OK;
    }
    if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
        hmon_check_usage(stderr);
        return HMON_CHECK_UNLOADED;
    }
    if (argc == 2)
        path = argv[1];
    return hmon_check_report(path, stdout, stderr);
}
