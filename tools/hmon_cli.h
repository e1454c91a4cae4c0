/* hmon_cli.h - one command-line style for hmond and its tools: options read
 * by getopt_long, --help and --version answered alike, and every bad
 * command line named on standard error with exit status 2. It never exits
 * the process itself: each function returns the status. Must stay
 * includable from C. */
#ifndef HMON_CLI_H
#define HMON_CLI_H

#include <getopt.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Linked in, never offered to the platform's shared libraries: kept out of
 * the dynamic symbol table of a program that exports its globals. */
#pragma GCC visibility push(hidden)

#define HMON_CLI_EXIT_OK      0     /* --help or --version answered */
#define HMON_CLI_EXIT_USAGE   2     /* the command line is wrong */
#define HMON_CLI_OPT_HELP     'h'   /* -h and --help */
#define HMON_CLI_OPT_VERSION  0x100 /* --version, which has no short form */

/* The two options every tool takes, for its getopt_long table (its short
 * options name "h" itself). */
#define HMON_CLI_STD_OPTIONS                               \
    {"help", no_argument, NULL, HMON_CLI_OPT_HELP},        \
    {"version", no_argument, NULL, HMON_CLI_OPT_VERSION}

/* A tool: the name its messages begin with and the writer of its usage. */
typedef struct hmon_cli {
    const char *prog;
    void (*usage)(FILE *to);
} hmon_cli;

/* hmon_cli.cpp */

/* getopt_long(argc, argv, shortopts, longopts, NULL), with getopt's own
 * complaints ("unrecognized option '--x'") under cli->prog rather than the
 * path the tool was started by: argv[0] is pointed at cli->prog. Returns
 * what getopt_long returns. */
int hmon_cli_getopt(const hmon_cli *cli, int argc, char **argv, const char *shortopts,
                    const struct option *longopts);

/* Answers an option the tool leaves to the common style: for
 * HMON_CLI_OPT_HELP the usage on standard output, for HMON_CLI_OPT_VERSION
 * "PROG VERSION" on standard output, both giving HMON_CLI_EXIT_OK; for
 * anything else (getopt's '?', having named the fault) the line "Try 'PROG
 * --help' for more information." on standard error and
 * HMON_CLI_EXIT_USAGE. Returns the exit status. */
int hmon_cli_answer(const hmon_cli *cli, int opt);

/* Writes "PROG: TEXT" (TEXT made from fmt) and the Try line to standard
 * error. Returns HMON_CLI_EXIT_USAGE. */
int hmon_cli_usage_error(const hmon_cli *cli, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));

/* When argv holds words from `first` on, names the first of them as an
 * extra argument ("PROG: WHAT: extra argument 'X'", WHAT left out when
 * null) in the way of hmon_cli_usage_error and returns
 * HMON_CLI_EXIT_USAGE; returns -1 when there is none. */
int hmon_cli_extra(const hmon_cli *cli, const char *what, int argc, char **argv, int first);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif /* HMON_CLI_H */
