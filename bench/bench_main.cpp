/* bench_main.cpp - hmon-bench: measures the daemon's cost against the floor
 * of process creation, and the configuration loader's growth. It prints
 * figures and ratios only; it judges nothing and never fails on a figure. */
#include "bench.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

// Turns the command line into one bench_options and runs the chosen sections in a fixed order
// inside a scratch directory. main sets the defaults, parse_args overwrites them, and the sections
// then read the options without changing them. The first section that fails stops the later ones,
// but the directory is still removed. The exit status is 0 on success, 1 when the directory or a
// section fails, and 2 for wrong arguments.
#define DEFAULT_ROUNDS       31
#define DEFAULT_RUNS         100
// Also the least value at which bench_floor_load prints its row for 100000 keys.
#define DEFAULT_MAX_SETTINGS 100000
#define DEFAULT_MAX_TESTS    10000
#define DEFAULT_PACE_MS      1000 /* one pass a second, as the daemon's shortest polltime */
#define DEFAULT_PACED_ROUNDS 3
#define DEFAULT_PACED_MAX    1000

// Printed to stdout for --help and to stderr for wrong arguments. The numbers at the end must stay
// in the order of the %d marks in the text.
static void usage(FILE *out)
{
    fprintf(out,
            "usage: hmon-bench [--rounds R] [--runs M] [--max-settings N] [--max-tests N]\n"
            "                  [--pace-ms T] [--paced-rounds R] [--paced-max N]\n"
            "                  [--only runs|load|status|snapshot|floor] | --sleep-loop S\n"
            "  --rounds R        rounds of each floor/daemon comparison (1..%d, default %d)\n"
            "  --runs M          process runs per batch in a round (default %d)\n"
            "  --max-settings N  largest settings file for cfgparser_load (default %d)\n"
            "  --max-tests N     largest configuration for hmon_parse_config and the\n"
            "                    snapshot (default %d)\n"
            "  --pace-ms T       pace of the paced passes in ms (default %d)\n"
            "  --paced-rounds R  rounds of the paced comparison (default %d)\n"
            "  --paced-max N     largest paced pass: 1000 or 10000 tests (default %d)\n"
            "  --only SECTION    run only the test-run comparison, the loader, the\n"
            "                    status snapshot and Output = keep section, its\n"
            "                    snapshot table alone, or the floors (paced runs,\n"
            "                    role, loads against a hash map)\n"
            "  --sleep-loop S    sleep S seconds forever: the floor of an idle wake-up\n",
            BENCH_MAX_ROUNDS, DEFAULT_ROUNDS, DEFAULT_RUNS, DEFAULT_MAX_SETTINGS,
            DEFAULT_MAX_TESTS, DEFAULT_PACE_MS, DEFAULT_PACED_ROUNDS, DEFAULT_PACED_MAX);
}

/* The least an idle loop can do: one sleep per interval, nothing else.
 * scripts/bench measures it beside an idle hmond. */
static void sleep_loop(unsigned seconds)
{
    // Never returns. A signal can cut one sleep short, and the loop then simply starts a new
    // interval.
    for (;;)
        sleep(seconds);
}

/* Reads a positive integer option value; -1 when it is not one. */
static int positive(const char *s)
{
    char *end;
    long v = strtol(s, &end, 10);

    // Accepts 1 to 99999999, which fits an int. "12x", "0" and an empty argument give -1, and so
    // does a number too large for long, as strtol then returns LONG_MAX.
    return (end != s && *end == '\0' && v > 0 && v < 100000000) ? (int)v : -1;
}

static int parse_args(int argc, char **argv, bench_options *o, const char **only)
{
    int i;

    for (i = 1; i < argc; i++) {
        const char *opt = argv[i];
        const char *val = (i + 1 < argc) ? argv[i + 1] : NULL;
        int *target = NULL;

        if (strcmp(opt, "--help") == 0) {
            usage(stdout);
            exit(0);
        }
        // Every option past this point needs a value, so a last argument standing alone is an
        // error, whatever its name.
        if (val == NULL)
            return -1;
        if (strcmp(opt, "--only") == 0) {
            if (strcmp(val, "runs") != 0 && strcmp(val, "load") != 0 &&
                strcmp(val, "status") != 0 && strcmp(val, "snapshot") != 0 &&
                strcmp(val, "floor") != 0)
                return -1;
            *only = val;
            i++;
            continue;
        }
        if (strcmp(opt, "--rounds") == 0)
            target = &o->rounds;
        else if (strcmp(opt, "--runs") == 0)
            target = &o->runs;
        else if (strcmp(opt, "--max-settings") == 0)
            target = &o->max_settings;
        else if (strcmp(opt, "--max-tests") == 0)
            target = &o->max_tests;
        else if (strcmp(opt, "--pace-ms") == 0)
            target = &o->pace_ms;
        else if (strcmp(opt, "--paced-rounds") == 0)
            target = &o->paced_rounds;
        else if (strcmp(opt, "--paced-max") == 0)
            target = &o->paced_max;
        // Covers both an unknown option and a bad value. The -1 may already be stored in the
        // options then, so the caller must not use them after a failure.
        if (target == NULL || (*target = positive(val)) < 0)
            return -1;
        // Skips the value just used. When an option is repeated, the last one counts.
        i++;
    }
    // The comparisons keep one sample per round in arrays sized by BENCH_MAX_ROUNDS, so a larger
    // count would write past their end.
    return o->rounds <= BENCH_MAX_ROUNDS && o->paced_rounds <= BENCH_MAX_ROUNDS ? 0 : -1;
}

int main(int argc, char **argv)
{
    bench_options o;
    const char *only = NULL;
    int rc = 0;

    // Handled before parse_args, which doesn't know this option: with a bad number or further
    // arguments it ends in the usage text.
    if (argc == 3 && strcmp(argv[1], "--sleep-loop") == 0 && positive(argv[2]) > 0)
        sleep_loop((unsigned)positive(argv[2]));
    memset(&o, 0, sizeof(o));
    o.rounds = DEFAULT_ROUNDS;
    o.runs = DEFAULT_RUNS;
    o.max_settings = DEFAULT_MAX_SETTINGS;
    o.max_tests = DEFAULT_MAX_TESTS;
    o.pace_ms = DEFAULT_PACE_MS;
    o.paced_rounds = DEFAULT_PACED_ROUNDS;
    o.paced_max = DEFAULT_PACED_MAX;
    // Arguments are checked before the scratch directory is made, so this exit leaves nothing to
    // remove.
    if (parse_args(argc, argv, &o, &only) != 0) {
        usage(stderr);
        return 2;
    }
    if (bench_workdir(&o) != 0)
        return 1;
    /* The loader goes first: its children fork from a process that has not
     * yet started the IPC thread. */
    if (only == NULL || strcmp(only, "load") == 0)
        rc = bench_load(&o);
    if (rc == 0 && (only == NULL || strcmp(only, "runs") == 0))
        rc = bench_runs(&o);
    if (rc == 0 && (only == NULL || strcmp(only, "status") == 0))
        rc = bench_status(&o);
    // Runs on request alone; a full run already includes the status section.
    if (rc == 0 && only != NULL && strcmp(only, "snapshot") == 0)
        rc = bench_snapshot(&o);
    if (rc == 0 && (only == NULL || strcmp(only, "floor") == 0))
        rc = bench_floor(&o);
    // Reached after a failed section too, so the scratch files do not stay behind.
    bench_workdir_remove(&o);
    return rc == 0 ? 0 : 1;
}
