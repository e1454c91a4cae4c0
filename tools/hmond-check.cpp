/* hmond-check.cpp - hmond-check [FILE]: tells what hmond would do with a
 * configuration file, without starting a test program or contacting any
 * platform service. The work is in hmond-check-report.cpp. */
#include <stdio.h>

#include "cfgparser.h"
#include "hmon_cli.h"
#include "hmond-check.h"

#ifndef HMON_CONFIG_PATH
#error "HMON_CONFIG_PATH: the build names the daemon's configuration file"
#endif

// The two conversions take their values in order, the default path for %s and the line limit for
// %d. The exit statuses described here are the HMON_CHECK_* values, so the two must change
// together.
static void hmon_check_usage(FILE *to)
{
    fprintf(to,
            "usage: hmond-check [FILE]\n"
            "       hmond-check -h | --help | --version\n"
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

static const hmon_cli hmon_check_cli = {"hmond-check", hmon_check_usage};

// The all-zero entry ends the table; getopt_long finds the end by it, not by a count.
static const struct option hmon_check_options[] = {
    HMON_CLI_STD_OPTIONS,
    {NULL, 0, NULL, 0},
};

int main(int argc, char **argv)
{
    const char *path = HMON_CONFIG_PATH;
    int c = hmon_cli_getopt(&hmon_check_cli, argc, argv, "h", hmon_check_options);

    // Any result but -1 ends the run here, so no option ever combines with a report.
    if (c != -1)
        return hmon_cli_answer(&hmon_check_cli, c);
    // One operand is allowed, hence the + 1: for "hmond-check a b" optind is 1 and the check
    // starts at index 2, which holds "b".
    if (hmon_cli_extra(&hmon_check_cli, NULL, argc, argv, optind + 1) >= 0)
        return HMON_CHECK_UNLOADED;
    // Without an operand optind equals argc and the built-in path stays.
    if (optind < argc)
        path = argv[optind];
    // The report's result becomes the exit status unchanged.
    return hmon_check_report(path, stdout, stderr);
}
