/* bench_floor.cpp - the daemon against the floors its work can be held to:
 * test runs paced as the daemon paces them (one pass a second, cold
 * children) against a fork+execl+waitpid floor and a posix_spawn floor of
 * the same shape; the role reading against open+read+close; the loader and
 * hmond-check's load against a plain line reader into a hash map written
 * here, with the same trust walk. It prints figures and ratios; it judges
 * nothing and never fails on a figure. */
#include "bench.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "cfgparser.h"
#include "healthmon.h"
#include "hmon_internal.h"
#include "host_platform.h"
#include "platform.h"

// Times the daemon's calls and plain equivalents in the same process, so both meet the same
// machine state. bench_floor brings the platform up first, then runs the loads, the role reading
// and the paced runs, and stops at the first part that fails. The global scanlist is shared
// between parts: check_load fills and clears it on each call, while paced_case fills it once per
// size and keeps it through all passes of that size. Samples are cut down to their lowest value,
// since other work on the machine can only add time.
#define FLOOR_PROG "/bin/true"
#define NSIZES(a)  ((int)(sizeof(a) / sizeof((a)[0])))

/* ---- paced test runs --------------------------------------------------------- */

enum { PACED_FORK, PACED_SPAWN, PACED_DAEMON, PACED_KINDS };

/* CPU of one paced pass, per run: this process (all its threads) and its
 * reaped children. */
typedef struct paced_sample {
    double parent_us;
    double total_us;
} paced_sample;

// RUSAGE_CHILDREN covers children that have ended and been waited for, so a pass must reap its
// runs before this is read again. Seconds and microseconds are summed apart: 1.2 s user and 0.9 s
// system give 1 * 10^9 + 1100000 * 1000 = 2.1 * 10^9 ns.
static uint64_t children_ns(void)
{
    struct rusage ru;

    getrusage(RUSAGE_CHILDREN, &ru);
    return ((uint64_t)ru.ru_utime.tv_sec + (uint64_t)ru.ru_stime.tv_sec) * 1000000000ull +
           ((uint64_t)ru.ru_utime.tv_usec + (uint64_t)ru.ru_stime.tv_usec) * 1000ull;
}

/* Sleeps to the next multiple of pace_ms on the monotonic clock, as the
 * daemon sleeps between passes: what the passes touch goes cold. */
static void pace(int pace_ms)
{
    // pace_ms must be above zero, as step is the divisor below; parse_args accepts no other value.
    uint64_t step = (uint64_t)pace_ms * 1000000ull;
    uint64_t now = bench_wall_ns();
    // The result lies between 1 and step, never 0. With a step of 1000 ms and a clock at 2.3 s,
    // the sleep is 0.7 s; exactly on a multiple it is a full step.
    uint64_t left = step - now % step;
    struct timespec ts;

    ts.tv_sec = (time_t)(left / 1000000000ull);
    ts.tv_nsec = (long)(left % 1000000000ull);
    // An interrupted nanosleep writes the time left back into ts, so the loop goes on with the
    // rest and does not start the whole sleep again.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// A pid of -1 marks a run that did not start. It must not reach waitpid, where -1 means any child
// and could collect one that belongs to other code. The exit status is read but not used.
static void reap(pid_t pid)
{
    int status;

    while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

/* One floor pass of n runs of FLOOR_PROG, by fork or by posix_spawn. */
static void floor_pass(int kind, int n)
{
    char *argv[] = {(char *)FLOOR_PROG, NULL};
    int i;

    // Runs go one after another: each child is reaped before the next starts, so no two floor
    // children overlap.
    for (i = 0; i < n; i++) {
        pid_t pid = -1;

        if (kind == PACED_FORK) {
            pid = fork();
            if (pid == 0) {
                execl(FLOOR_PROG, FLOOR_PROG, (char *)NULL);
                // Reached when execl fails. _exit ends the child without flushing the stdio
                // buffers it inherited, and keeps it from going on with the parent's loop.
                _exit(255);
            }
        } else if (posix_spawn(&pid, FLOOR_PROG, NULL, NULL, argv, environ) != 0) {
            // posix_spawn may leave pid unspecified on failure, so it is set back to the value
            // reap skips.
            pid = -1;
        }
        reap(pid);
    }
}

// Takes both CPU counters before and after one pass and stores the differences per run. n must be
// at least 1. For example, 4500000 ns of parent CPU over 100 runs is 45 us per run.
static void paced_pass(int kind, int n, paced_sample *s)
{
    uint64_t cpu = bench_cpu_ns();
    uint64_t child = children_ns();

    if (kind == PACED_DAEMON) {
        (void)hmon_poll_cycle();
        // The flush stays inside the measured span; moved below the second reading, its cost would
        // be missing from the daemon's figure.
        hostplat_status_flush(); /* the writer's share of the pass */
    } else {
        floor_pass(kind, n);
    }
    cpu = bench_cpu_ns() - cpu;
    child = children_ns() - child;
    s->parent_us = (double)cpu / n / 1e3;
    s->total_us = (double)(cpu + child) / n / 1e3;
}

static int paced_config(const bench_options *o, int n, char *cfg)
{
    FILE *f;
    int i;

    // "e" opens the file close-on-exec and "w" empties it, so each size replaces the file of the
    // one before. The path stays in the caller's cfg buffer for the parser.
    if (bench_path(cfg, o->workdir, "bench-paced.cfg") != 0 || (f = fopen(cfg, "we")) == NULL)
        return -1;
    fprintf(f, "[general]\npolltime = 1\ndelay = 1\n");
    for (i = 0; i < n; i++)
        fprintf(f, "[t%d]\nMethod = %s\nDevice = dev%d\nSeverity = minor\n", i, FLOOR_PROG, i);
    // Buffered text may reach the disk only at fclose, so its result is what reveals a failed
    // write.
    return fclose(f) == 0 ? 0 : -1;
}

/* Passes per sample: enough runs that one sample is more than a few. */
static int paced_passes(int n)
{
    // paced_case stores every pass as a sample of its own, so this sets the samples per round: 10
    // for one test, 3 for ten, 1 from a hundred up. The largest value, 10, is also the factor in
    // the size of its sample arrays; raise both together.
    return n >= 100 ? 1 : n >= 10 ? 3 : 10;
}

// Figures of one size, indexed by PACED_FORK, PACED_SPAWN and PACED_DAEMON. The lowest parent and
// lowest total are found separately and may come from different passes.
typedef struct paced_result {
    double parent_min[PACED_KINDS];
    double total_min[PACED_KINDS];
    double parent_med[PACED_KINDS];
} paced_result;

// Returns the number of samples per kind, or -1 when the configuration can't be written or loaded.
// Every sample waits for its own pace tick, so one test at the default pace takes at least about 3
// rounds * 10 passes * 3 kinds = 90 sleeps of up to a second.
static int paced_case(const bench_options *o, int n, int rounds, paced_result *res)
{
    // Static to keep the arrays off the stack. They are reused for each size, and just the first
    // `samples` entries of a row belong to the current one.
    static double parent[PACED_KINDS][BENCH_MAX_ROUNDS * 10];
    static double total[PACED_KINDS][BENCH_MAX_ROUNDS * 10];
    char cfg[BENCH_PATH_LEN];
    int passes = paced_passes(n);
    int samples = 0;
    int r, p, k;

    // Clears the tests of the previous size before the new ones are loaded. The count check then
    // makes sure that all n were accepted, as the per-run figures divide by n.
    hmon_cleanup(0);
    if (paced_config(o, n, cfg) != 0 || hmon_parse_config(cfg) != 0 || (int)scanlist.count != n)
        return -1;
    hmon_begin_scan(1, 0, NULL);
    (void)hmon_poll_cycle(); /* the first pass: events and first snapshot */
    for (r = 0; r < rounds; r++) {
        for (p = 0; p < passes; p++, samples++) {
            for (k = 0; k < PACED_KINDS; k++) {
                // Rotates which kind goes first, so that none always follows the same neighbour
                // from the same place. Sum 0 gives fork, spawn, daemon; sum 1 gives spawn, daemon,
                // fork.
                int kind = (r + p + k) % PACED_KINDS;
                paced_sample s;

                pace(o->pace_ms);
                paced_pass(kind, n, &s);
                parent[kind][samples] = s.parent_us;
                total[kind][samples] = s.total_us;
            }
        }
    }
    for (k = 0; k < PACED_KINDS; k++) {
        // bench_spread_of sorts the row in place, so after this an index no longer links a parent
        // sample to its total.
        res->total_min[k] = bench_spread_of(total[k], samples).min;
        bench_spread ps = bench_spread_of(parent[k], samples);
        res->parent_min[k] = ps.min;
        res->parent_med[k] = ps.median;
    }
    return samples;
}

static int bench_paced(const bench_options *o)
{
    static const int sizes[] = {1, 10, 100, 1000, 10000};
    paced_result res[NSIZES(sizes)];
    int i;

    printf("\nTest runs paced as the daemon runs them: each pass (N tests of %s) after a\n"
           "sleep to the next %d ms, so what it touches is cold; floors of the same shape:\n"
           "N fork+execl+waitpid, N posix_spawn+waitpid. CPU per run in us, the lowest of\n"
           "the samples (passes in %d rounds; the machine is shared, so the minimum is the\n"
           "figure, the median beside it). parent: this process, all its threads;\n"
           "total: with its children.\n\n",
           FLOOR_PROG, o->pace_ms, o->paced_rounds);
    printf("|     N | parent fork | parent spawn | parent hmond (median) | hmond/fork | hmond/spawn "
           "| total fork | total spawn | total hmond | total hmond/fork |\n");
    printf("|------:|------------:|-------------:|----------------------:|-----------:|------------:"
           "|-----------:|------------:|------------:|-----------------:|\n");
    for (i = 0; i < NSIZES(sizes) && sizes[i] <= o->paced_max; i++) {
        paced_result *r = &res[i];
        // The 10000 size gets one round of one pass, so its lowest value and median are the same
        // single sample.
        int rounds = sizes[i] >= 10000 ? 1 : o->paced_rounds;

        if (paced_case(o, sizes[i], rounds, r) <= 0) {
            fprintf(stderr, "hmon-bench: paced case of %d tests failed\n", sizes[i]);
            return -1;
        }
        printf("| %5d | %11.1f | %12.1f | %10.1f (%8.1f) | %10.3f | %11.3f | %10.1f | %11.1f "
               "| %11.1f | %16.3f |\n",
               sizes[i], r->parent_min[PACED_FORK], r->parent_min[PACED_SPAWN],
               r->parent_min[PACED_DAEMON], r->parent_med[PACED_DAEMON],
               r->parent_min[PACED_DAEMON] / r->parent_min[PACED_FORK],
               r->parent_min[PACED_DAEMON] / r->parent_min[PACED_SPAWN],
               r->total_min[PACED_FORK], r->total_min[PACED_SPAWN], r->total_min[PACED_DAEMON],
               r->total_min[PACED_DAEMON] / r->total_min[PACED_FORK]);
        // Shows the finished row at once, as the next size may take minutes.
        fflush(stdout);
    }
    // Compares larger sizes with the 100 case to show whether the cost per run grows with the
    // number of tests. The bounds match those of the loop above, so just the filled entries of res
    // are read; with paced_max below 1000 no line is printed.
    for (i = 0; i < NSIZES(sizes) && sizes[i] <= o->paced_max; i++) {
        if (sizes[i] == 100) {
            int j;

            for (j = i + 1; j < NSIZES(sizes) && sizes[j] <= o->paced_max; j++)
                printf("\nhmond's parent CPU per run at %d tests / at 100: %.3f (flat: 1.000)\n",
                       sizes[j], res[j].parent_min[PACED_DAEMON] / res[i].parent_min[PACED_DAEMON]);
        }
    }
    hmon_cleanup(0);
    return 0;
}

/* ---- the role, per reading --------------------------------------------------- */

static double role_floor_ns(int dfd, int calls)
{
    // The clock is read once around the whole batch, so its own cost is spread over all calls and
    // hardly shows in a reading of a few hundred ns or more.
    uint64_t t0 = bench_wall_ns();
    char buf[16];
    int i;

    for (i = 0; i < calls; i++) {
        int fd = openat(dfd, HOSTPLAT_HAMD_ROLE, O_RDONLY | O_CLOEXEC);

        if (fd >= 0) {
            if (read(fd, buf, sizeof(buf)) < 0)
                buf[0] = '\0';
            close(fd);
        }
    }
    return (double)(bench_wall_ns() - t0) / calls;
}

static double role_daemon_ns(int calls)
{
    uint64_t t0 = bench_wall_ns();
    int i;

    for (i = 0; i < calls; i++)
        (void)getHAMStat();
    return (double)(bench_wall_ns() - t0) / calls;
}

static int bench_role(const bench_options *o)
{
    // One slot per round; parse_args refuses more than BENCH_MAX_ROUNDS.
    double f[BENCH_MAX_ROUNDS], d[BENCH_MAX_ROUNDS];
    int dfd = hostplat_rundir_fd();
    int calls = 20000;
    int r;

    if (dfd < 0)
        return -1;
    // Floor and daemon alternate within a round, so a slow spell of the machine is likely to touch
    // both.
    for (r = 0; r < o->rounds; r++) {
        f[r] = role_floor_ns(dfd, calls);
        d[r] = role_daemon_ns(calls);
    }
    double fm = bench_spread_of(f, o->rounds).min, dm = bench_spread_of(d, o->rounds).min;
    printf("\nThe role before each test (getHAMStat, role file saying standby) against\n"
           "open+read+close of the same file, wall ns per reading, lowest of %d rounds of\n"
           "%d: floor %.0f, getHAMStat %.0f, ratio %.3f\n",
           o->rounds, calls, fm, dm, dm / fm);
    return 0;
}

/* ---- the loader against a hash map ------------------------------------------- */

typedef std::unordered_map<std::string, std::string> floor_map;

static std::string floor_trim(const std::string &s)
{
    // A blank line gives npos here, which the return turns into an empty string. For "  key =
    // 1\r\n", a is 2 and b is 8, so 7 characters remain: "key = 1".
    size_t a = s.find_first_not_of(" \t\r\n");
    size_t b = s.find_last_not_of(" \t\r\n");

    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

static std::string floor_lower(std::string s)
{
    // Changes ASCII letters alone, whatever the locale.
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    return s;
}

/* The floor: each line read, trimmed, taken as [section] or key = value
 * (a comment after ; or # cut), stored under section:key in a hash map;
 * the sections in order beside it. */
static int floor_read(const char *path, floor_map *m, std::vector<std::string> *sections)
{
    FILE *f = fopen(path, "re");
    char *line = NULL;
    size_t cap = 0;
    std::string section;

    if (f == NULL)
        return -1;
    // getline reuses the buffer and enlarges it when needed, so it is freed once, after the loop.
    while (getline(&line, &cap, f) >= 0) {
        std::string t = floor_trim(line);
        size_t eq;

        if (t.empty() || t[0] == ';' || t[0] == '#')
            continue;
        if (t[0] == '[') {
            // "[General]" has its bracket at 8, so 7 characters are taken. Without a bracket the
            // length becomes huge and substr stops at the end of the line.
            section = floor_lower(t.substr(1, t.find(']') - 1));
            // A repeated section is listed again here but keeps one map entry. That entry is made
            // by the bare lookup below, so the map's size counts sections as well as settings.
            sections->push_back(section);
            (*m)[section];
            continue;
        }
        eq = t.find('=');
        if (eq == std::string::npos)
            continue;
        // In section1, "key3 = value 13 ; note" is stored as section1:key3 with "value 13". A key
        // that comes again replaces the earlier value.
        std::string val = t.substr(eq + 1);
        size_t cut = val.find_first_of(";#");
        if (cut != std::string::npos)
            val.resize(cut);
        (*m)[section + ":" + floor_lower(floor_trim(t.substr(0, eq)))] = floor_trim(val);
    }
    free(line);
    fclose(f);
    return 0;
}

/* The floor of a test load: the map, then for each test section its
 * program checked as the loader checks it (executable, a regular file, the
 * same trust walk with the same sharing). Returns the tests kept. */
static int floor_load_tests(const char *path)
{
    floor_map m;
    std::vector<std::string> sections;
    char reason[HMON_TRUST_REASON_LEN];
    int kept = 0;

    if (floor_read(path, &m, &sections) != 0)
        return -1;
    hmon_trust_share_begin();
    // Starts at 1 to pass over the general section, which bench_write_tests puts first.
    for (size_t i = 1; i < sections.size(); i++) {
        floor_map::const_iterator it = m.find(sections[i] + ":method");
        struct stat st;

        if (it == m.end())
            continue;
        // Takes the program name up to the first separator; with none, npos makes substr take the
        // whole value.
        std::string prog = it->second.substr(0, it->second.find_first_of(" ,\t\n"));
        if (access(prog.c_str(), X_OK) == 0 && stat(prog.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            hmon_trust_path(prog.c_str(), reason, sizeof(reason)) == 0)
            kept++;
        (void)m.find(sections[i] + ":device");
        (void)m.find(sections[i] + ":severity");
    }
    // Closes the sharing opened before the loop; nothing in between returns early, so the two
    // calls stay paired.
    hmon_trust_share_end();
    return kept;
}

static int floor_load_keys(const char *path)
{
    floor_map m;
    std::vector<std::string> sections;

    // For 100000 settings at ten to a section this is 110000 entries. The map is also destroyed
    // within the timed call, as keys_load frees its dictionary within its own.
    return floor_read(path, &m, &sections) == 0 ? (int)m.size() : -1;
}

/* hmond-check's load: the file read once, the daemon's loader on its bytes. */
static int check_load(const char *path)
{
    size_t len;
    char *text = hmon_config_slurp(path, &len);
    int rc;

    if (text == NULL)
        return -1;
    rc = hmon_parse_config_text(path, text, len);
    free(text);
    // The count is taken before hmon_cleanup clears the loaded tests. Cleanup runs after a failed
    // parse too, and its time is part of the measured load.
    rc = rc == 0 ? (int)scanlist.count : -1;
    hmon_cleanup(0);
    return rc;
}

static int keys_load(const char *path)
{
    dictionary *d = cfgparser_load(path);
    int n = d != NULL ? d->count : -1;

    cfgparser_freedict(d);
    return n;
}

// A load returns a count of what it kept, or a negative value on failure. lowest_ns looks at the
// sign alone.
typedef int (*load_fn)(const char *path);

/* The lowest wall time of one call over the rounds, in ns. */
static double lowest_ns(load_fn fn, const char *path, int rounds)
{
    double best = 0;
    int r;

    for (r = 0; r < rounds; r++) {
        uint64_t t0 = bench_wall_ns();

        // One failed call ends the measurement, and the -1 can't be mistaken for a time.
        if (fn(path) < 0)
            return -1;
        double t = (double)(bench_wall_ns() - t0);
        if (r == 0 || t < best)
            best = t;
    }
    return best;
}

static int bench_floor_load(const bench_options *o)
{
    static const int tests[] = {100, 1000, 10000};
    char path[BENCH_PATH_LEN];
    int rounds = o->rounds < 5 ? 5 : o->rounds;
    int i;

    printf("\nLoads against a plain line reader into a hash map (std::unordered_map, written\n"
           "in the benchmark), lowest wall time of %d rounds. Tests: hmond-check's load (the\n"
           "file read once, the daemon's loader) against the map with the same checks and\n"
           "trust walk of each program; keys: cfgparser_load against the map alone.\n\n", rounds);
    printf("| file                 | floor ms | hmond ms | ratio  |\n");
    printf("|----------------------|---------:|---------:|-------:|\n");
    if (bench_path(path, o->workdir, "bench-floor.cfg") != 0)
        return -1;
    // Stops at the first size above max_tests: a limit of 5000 gives the rows for 100 and 1000.
    // Each size overwrites the same file, which both loads then read.
    for (i = 0; i < NSIZES(tests) && tests[i] <= o->max_tests; i++) {
        if (bench_write_tests(path, tests[i]) != 0)
            return -1;
        double f = lowest_ns(floor_load_tests, path, rounds);
        double d = lowest_ns(check_load, path, rounds);
        if (f < 0 || d < 0)
            return -1;
        printf("| %6d tests         | %8.2f | %8.2f | %6.3f |\n", tests[i], f / 1e6, d / 1e6, d / f);
        fflush(stdout);
    }
    // The row has one fixed size, so a lower max_settings leaves it out instead of shrinking it.
    if (o->max_settings >= 100000) {
        if (bench_write_settings(path, 100000) != 0)
            return -1;
        double f = lowest_ns(floor_load_keys, path, rounds);
        double d = lowest_ns(keys_load, path, rounds);
        if (f < 0 || d < 0)
            return -1;
        printf("| 100000 keys          | %8.2f | %8.2f | %6.3f |\n", f / 1e6, d / 1e6, d / f);
    }
    return 0;
}

int bench_floor(const bench_options *o)
{
    if (bench_platform_up(o) != 0)
        return -1;
    if (bench_floor_load(o) != 0 || bench_role(o) != 0)
        return -1;
    return bench_paced(o);
}
