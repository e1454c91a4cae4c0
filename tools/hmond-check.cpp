/* hmond-check.cpp - hmond-check [FILE]: tells what hmond would do with a
 * configuration file, without starting a test program or contacting any
 * platform service. The work is in hmond-check-report.cpp. */
#include <getopt.h>
#include <stdio.h>

#include "cfgparser.h"
#include "hmon_version.h"
#include "hmond-check.h"

#ifndef HMON_CONFIG_PATH
#error "HMON_CONFIG_PATH: the build names the daemon's configuration file"
#endif

static void hmon_check_usage(FILE *to)
{
    fprintf(to,
            "usage: hmond-check [FILE]\n"
            "       hmond-check --help | --version\n"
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

static const struct option hmon_check_options[] = {
    {"help", no_argument, NULL, 'h'},
    {"version", no_argument, NULL, 'V'},
    {NULL, 0, NULL, 0},
};

int main(int argc, char **argv)
{
    const char *path = HMON_CONFIG_PATH;
    int c;

    opterr = 0; /* a bad command line gets the usage, as a missing FILE would */
    while ((c = getopt_long(argc, argv, "h", hmon_check_options, NULL)) != -1) {
        switch (c) {
        case 'h':
            hmon_check_usage(stdout);
            return HMON_CHECK_OK;
        case 'V':
            printf("hmond-check %s\n", HMON_VERSION);
            return HMON_CHECK_OK;
        default:
            hmon_check_usage(stderr);
            return HMON_CHECK_UNLOADED;
        }
    }
    if (argc - optind > 1) {
        hmon_check_usage(stderr);
        return HMON_CHECK_UNLOADED;
    }
    if (optind < argc)
        path = argv[optind];
    return hmon_check_report(path, stdout, stderr);
}
