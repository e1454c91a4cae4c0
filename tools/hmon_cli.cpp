/* hmon_cli.cpp - the command-line style hmond and its three tools share
 * (see hmon_cli.h). It writes the answers and the complaints and nothing
 * else: what an option means is each tool's own business. */
#include "hmon_cli.h"

#include <stdarg.h>
#include <stdio.h>

#include "hmon_version.h"

int hmon_cli_getopt(const hmon_cli *cli, int argc, char **argv, const char *shortopts,
                    const struct option *longopts)
{
    /* getopt names argv[0] in its complaints; a path there would make the
     * same mistake read differently by how the tool was started. Without
     * argv[0] the slot is the list's terminator and stays as it is. */
    if (argc > 0)
        argv[0] = (char *)cli->prog;
    opterr = 1;
    return getopt_long(argc, argv, shortopts, longopts, NULL);
}

static void hmon_cli_try(const hmon_cli *cli)
{
    fprintf(stderr, "Try '%s --help' for more information.\n", cli->prog);
}

int hmon_cli_answer(const hmon_cli *cli, int opt)
{
    if (opt == HMON_CLI_OPT_HELP) {
        cli->usage(stdout);
        return HMON_CLI_EXIT_OK;
    }
    if (opt == HMON_CLI_OPT_VERSION) {
        fprintf(stdout, "%s %s\n", cli->prog, HMON_VERSION); /* the call the rest make */
        return HMON_CLI_EXIT_OK;
    }
    hmon_cli_try(cli);
    return HMON_CLI_EXIT_USAGE;
}

int hmon_cli_usage_error(const hmon_cli *cli, const char *fmt, ...)
{
    va_list ap;

    fprintf(stderr, "%s: ", cli->prog);
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    fputc('\n', stderr);
    hmon_cli_try(cli);
    return HMON_CLI_EXIT_USAGE;
}

int hmon_cli_extra(const hmon_cli *cli, const char *what, int argc, char **argv, int first)
{
    if (first >= argc)
        return -1;
    if (what != NULL)
        return hmon_cli_usage_error(cli, "%s: extra argument '%s'", what, argv[first]);
    return hmon_cli_usage_error(cli, "extra argument '%s'", argv[first]);
}
