/* bench_runs.cpp - the daemon's cost per test run against the floor that
 * process creation sets: a bare fork+execl+waitpid loop of the same program
 * in this same process (same code, heap and IPC thread as the daemon),
 * measured in alternating batches with the real runner and poll loop.
 * The sleeps the loop asks for are not taken; nothing else is changed. */
#include "bench.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "healthmon.h"
#include "host_platform.h"
#include "platform.h"

#define PROG_PASS "/bin/true"
#define PROG_FAIL "/bin/false"

/* One comparison: a configuration of `tests` tests running `prog`, and the
 * runs one pass makes (a failing test is run 1 + retries times). */
typedef struct run_case {
    const char *name;
    const char *prog;
    int tests;
    int runs_per_pass;
    int first_events; /* events the first pass sends; later passes send none */
    int timeout;      /* the tests' Timeout key in seconds; 0 writes none */
} run_case;

static const run_case cases[] = {
    { "1 test of /bin/true",            PROG_PASS, 1,   1,                     0, 0 },
    { "10 tests of /bin/true",          PROG_PASS, 10,  10,                    0, 0 },
    { "100 tests of /bin/true",         PROG_PASS, 100, 100,                   0, 0 },
    { "1 failing test (/bin/false x5)", PROG_FAIL, 1,   1 + HMON_TEST_RETRIES, 1, 0 },
    { "10 tests of /bin/true, Timeout", PROG_PASS, 10,  10,                    0, 30 },
};

/* Wall time of one batch, CPU time of this process and of its reaped
 * children, and the page faults this process took. */
typedef struct batch_time {
    uint64_t wall;
    uint64_t cpu;
    uint64_t child_cpu;
    long     faults;
} batch_time;

static long minor_faults(void)
{
    struct rusage ru;

    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_minflt;
}

static uint64_t tv_ns(const struct timeval *tv)
{
    return (uint64_t)tv->tv_sec * 1000000000ull + (uint64_t)tv->tv_usec * 1000ull;
}

static uint64_t children_cpu_ns(void)
{
    struct rusage ru;

    getrusage(RUSAGE_CHILDREN, &ru);
    return tv_ns(&ru.ru_utime) + tv_ns(&ru.ru_stime);
}

static void batch_start(batch_time *t)
{
    t->faults = minor_faults();
    t->child_cpu = children_cpu_ns();
    t->cpu = bench_cpu_ns();
    t->wall = bench_wall_ns();
}

static void batch_end(batch_time *t)
{
    t->wall = bench_wall_ns() - t->wall;
    t->cpu = bench_cpu_ns() - t->cpu;
    t->child_cpu = children_cpu_ns() - t->child_cpu;
    t->faults = minor_faults() - t->faults;
}

/* The floor: the least a runner can do per run of `prog`. With `ask_ham`
 * it also asks the HA status before each run, as the loop must. */
static void floor_batch(const char *prog, int runs, int ask_ham, batch_time *t)
{
    int status;
    int i;

    batch_start(t);
    for (i = 0; i < runs; i++) {
        pid_t pid;

        if (ask_ham)
            (void)getHAMStat();
        pid = fork();
        if (pid == 0) {
            execl(prog, prog, (char *)NULL);
            _exit(255);
        }
        while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR)
            ;
    }
    batch_end(t);
}

/* The runner alone: the head test's record, copied and run, `runs` times. */
static void runner_batch(int runs, batch_time *t)
{
    hmon_test_record copy;
    int i;

    batch_start(t);
    for (i = 0; i < runs; i++) {
        copy = scanlist.next->rec;
        (void)hmon_get_status_device(&copy);
    }
    batch_end(t);
}

/* The daemon: whole cycles of the poll loop, without their sleeps. */
static void daemon_batch(int passes, batch_time *t)
{
    int i;

    batch_start(t);
    for (i = 0; i < passes; i++)
        (void)hmon_poll_cycle();
    batch_end(t);
}

/* Writes a configuration of the case's tests whose Method is `method`. */
static int write_config(const char *path, const run_case *c, const char *method)
{
    FILE *f = fopen(path, "we");
    int i;

    if (f == NULL)
        return -1;
    fprintf(f, "[general]\npolltime = 1\ndelay = 1\n");
    for (i = 0; i < c->tests; i++) {
        fprintf(f, "[t%d]\nMethod = %s\nDevice = dev%d\nSeverity = minor\n", i, method, i);
        if (c->timeout > 0)
            fprintf(f, "Timeout = %d\n", c->timeout);
    }
    return fclose(f) == 0 ? 0 : -1;
}

/* Loads a configuration and turns monitoring on, as begin-scan does. */
static int load_and_begin(const char *path, int expect_tests)
{
    hmon_cleanup(0);
    if (hmon_parse_config(path) != 0 || (int)scanlist.count != expect_tests) {
        fprintf(stderr, "hmon-bench: %s: expected %d tests\n", path, expect_tests);
        return -1;
    }
    return hmon_begin_scan(1, 0, NULL);
}

/* A script that leaves one byte in `tally` per run, then passes or fails
 * like the case's program: it proves that one pass makes the runs the
 * comparison assumes. */
static int write_tally_script(const char *script, const char *tally, const char *prog)
{
    FILE *f = fopen(script, "we");

    if (f == NULL)
        return -1;
    fprintf(f, "#!/bin/sh\nprintf x >> %s\nexec %s\n", tally, prog);
    if (fclose(f) != 0)
        return -1;
    return chmod(script, 0700);
}

static long file_size(const char *path)
{
    struct stat st;

    return stat(path, &st) == 0 ? (long)st.st_size : 0;
}

static int check_runs_per_pass(const bench_options *o, const run_case *c)
{
    char cfg[BENCH_PATH_LEN], script[BENCH_PATH_LEN], tally[BENCH_PATH_LEN];
    long seen;

    if (bench_path(cfg, o->workdir, "bench-check.cfg") != 0
        || bench_path(script, o->workdir, "bench-tally.sh") != 0
        || bench_path(tally, o->workdir, "bench-tally") != 0
        || write_tally_script(script, tally, c->prog) != 0
        || write_config(cfg, c, script) != 0 || load_and_begin(cfg, c->tests) != 0)
        return -1;
    unlink(tally);
    (void)hmon_poll_cycle();
    seen = file_size(tally);
    if (seen != c->runs_per_pass) {
        fprintf(stderr, "hmon-bench: %s: one pass made %ld runs, expected %d\n",
                c->name, seen, c->runs_per_pass);
        return -1;
    }
    return 0;
}

static int ham_fd = -1; /* the stand-in HA manager's socket */

/* The HA manager's side as the host platform knows it: a role file that
 * says standby, so getHAMStat reads it on every test, and a socket that
 * takes the events. Returns the socket, or -1. */
static int start_ham(const bench_options *o)
{
    struct sockaddr_un sa;
    char role[BENCH_PATH_LEN];
    FILE *f;
    int fd;

    if (bench_path(role, o->workdir, HOSTPLAT_HAMD_ROLE) != 0 || (f = fopen(role, "we")) == NULL)
        return -1;
    fprintf(f, "%s\n", HOSTPLAT_ROLE_STANDBY);
    if (fclose(f) != 0)
        return -1;
    memset(&sa, 0, sizeof(sa));
    sa.sun_family = AF_UNIX;
    if (snprintf(sa.sun_path, sizeof(sa.sun_path), "%s/%s", o->workdir, HOSTPLAT_HAMD_SOCK)
        >= (int)sizeof(sa.sun_path))
        return -1;
    fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd >= 0 && bind(fd, (struct sockaddr *)&sa, sizeof(sa)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

/* Takes whatever events have arrived; returns how many. */
static int drain_events(int fd)
{
    hmon_event ev;
    int n = 0;

    while (recv(fd, &ev, sizeof(ev), 0) > 0)
        n++;
    return n;
}

/* Per-run figures of one case, one sample per round. */
typedef struct case_samples {
    double floor_us[BENCH_MAX_ROUNDS];
    double daemon_us[BENCH_MAX_ROUNDS];
    double ratio[BENCH_MAX_ROUNDS];
    double floor_cpu_us[BENCH_MAX_ROUNDS];
    double daemon_cpu_us[BENCH_MAX_ROUNDS];
    double cpu_ratio[BENCH_MAX_ROUNDS]; /* all CPU of a run: ours and the child's */
    double floor_faults[BENCH_MAX_ROUNDS];
    double daemon_faults[BENCH_MAX_ROUNDS];
    double floor_total;  /* wall ns over all rounds */
    double daemon_total;
} case_samples;

static void print_row(const run_case *c, case_samples *s, int rounds)
{
    bench_spread f = bench_spread_of(s->floor_us, rounds);
    bench_spread d = bench_spread_of(s->daemon_us, rounds);
    bench_spread r = bench_spread_of(s->ratio, rounds);
    bench_spread fc = bench_spread_of(s->floor_cpu_us, rounds);
    bench_spread dc = bench_spread_of(s->daemon_cpu_us, rounds);
    bench_spread ff = bench_spread_of(s->floor_faults, rounds);
    bench_spread df = bench_spread_of(s->daemon_faults, rounds);
    bench_spread cr = bench_spread_of(s->cpu_ratio, rounds);

    printf("| %-30s | %4d | %8.1f | %8.1f | %6.3f | %5.3f .. %5.3f | %5.3f .. %5.3f | %6.3f "
           "| %5.3f (%5.3f .. %5.3f) | %5.1f / %5.1f | %3.1f / %3.1f |\n",
           c->name, c->runs_per_pass, f.median, d.median, r.median, r.q1, r.q3, r.min, r.max,
           s->daemon_total / s->floor_total, cr.median, cr.q1, cr.q3, fc.median, dc.median,
           ff.median, df.median);
}

static void record_round(case_samples *s, int r, int runs, const batch_time *ft,
                         const batch_time *dt)
{
    s->floor_us[r] = (double)ft->wall / runs / 1e3;
    s->daemon_us[r] = (double)dt->wall / runs / 1e3;
    s->ratio[r] = s->daemon_us[r] / s->floor_us[r];
    s->floor_cpu_us[r] = (double)ft->cpu / runs / 1e3;
    s->daemon_cpu_us[r] = (double)dt->cpu / runs / 1e3;
    s->cpu_ratio[r] = (double)(dt->cpu + dt->child_cpu) / (double)(ft->cpu + ft->child_cpu);
    s->floor_faults[r] = (double)ft->faults / runs;
    s->daemon_faults[r] = (double)dt->faults / runs;
    s->floor_total += (double)ft->wall;
    s->daemon_total += (double)dt->wall;
}

/* Alternates floor and daemon batches of equal runs, round by round, and
 * prints the median ratio with its spread and the pooled ratio. */
static int compare(const bench_options *o, const run_case *c)
{
    static case_samples s;
    char cfg[BENCH_PATH_LEN];
    int passes = o->runs / c->runs_per_pass > 0 ? o->runs / c->runs_per_pass : 1;
    int runs = passes * c->runs_per_pass;
    batch_time ft, dt;
    int r;

    memset(&s, 0, sizeof(s));
    if (check_runs_per_pass(o, c) != 0 || bench_path(cfg, o->workdir, "bench-runs.cfg") != 0
        || write_config(cfg, c, c->prog) != 0 || load_and_begin(cfg, c->tests) != 0)
        return -1;
    drain_events(ham_fd);
    (void)hmon_poll_cycle(); /* the first pass sends the failing test's one event */
    floor_batch(c->prog, c->runs_per_pass, 0, &ft); /* warm the floor alike */
    if (drain_events(ham_fd) != c->first_events) {
        fprintf(stderr, "hmon-bench: %s: the first pass did not send %d event(s)\n",
                c->name, c->first_events);
        return -1;
    }
    for (r = 0; r < o->rounds; r++) {
        if (r % 2 == 0) {
            floor_batch(c->prog, runs, 0, &ft);
            daemon_batch(passes, &dt);
        } else {
            daemon_batch(passes, &dt);
            floor_batch(c->prog, runs, 0, &ft);
        }
        record_round(&s, r, runs, &ft, &dt);
    }
    if (drain_events(ham_fd) != 0) {
        fprintf(stderr, "hmon-bench: %s: unchanged results sent events\n", c->name);
        return -1;
    }
    print_row(c, &s, o->rounds);
    fflush(stdout);
    return 0;
}

/* The steps between the floor and a whole pass, measured in turn in each
 * round (the order rotates), for the case of ten passing tests. */
enum { STEP_FLOOR, STEP_FLOOR_HAM, STEP_RUNNER, STEP_PASS, STEP_COUNT };

static const char *const step_names[STEP_COUNT] = {
    "floor: fork+execl+waitpid",
    "floor + getHAMStat per run",
    "runner alone (hmon_get_status_device)",
    "whole pass (hmon_poll_cycle)",
};

static void run_step(int step, const run_case *c, int runs, batch_time *t)
{
    switch (step) {
    case STEP_FLOOR:     floor_batch(c->prog, runs, 0, t); break;
    case STEP_FLOOR_HAM: floor_batch(c->prog, runs, 1, t); break;
    case STEP_RUNNER:    runner_batch(runs, t); break;
    default:             daemon_batch(runs / c->runs_per_pass, t); break;
    }
}

/* Per-run samples of each step, one per round. */
typedef struct step_samples {
    double wall[STEP_COUNT][BENCH_MAX_ROUNDS];
    double cpu[STEP_COUNT][BENCH_MAX_ROUNDS];
} step_samples;

static void print_breakdown(const run_case *c, step_samples *s, int rounds)
{
    double floor_wall = bench_spread_of(s->wall[STEP_FLOOR], rounds).median;
    double floor_cpu = bench_spread_of(s->cpu[STEP_FLOOR], rounds).median;
    int k;

    printf("\nWhere a run's time goes (%s), per run, medians of %d rounds:\n\n", c->name, rounds);
    printf("| %-37s | wall us | / floor | CPU us  | / floor |\n", "step");
    printf("|---------------------------------------|--------:|--------:|--------:|--------:|\n");
    for (k = 0; k < STEP_COUNT; k++) {
        double w = bench_spread_of(s->wall[k], rounds).median;
        double u = bench_spread_of(s->cpu[k], rounds).median;

        printf("| %-37s | %7.1f | %7.3f | %7.1f | %7.3f |\n", step_names[k], w, w / floor_wall,
               u, u / floor_cpu);
    }
}

static int breakdown(const bench_options *o, const run_case *c)
{
    static step_samples s;
    char cfg[BENCH_PATH_LEN];
    int passes = o->runs / c->runs_per_pass > 0 ? o->runs / c->runs_per_pass : 1;
    int runs = passes * c->runs_per_pass;
    batch_time t;
    int r, k;

    if (bench_path(cfg, o->workdir, "bench-runs.cfg") != 0
        || write_config(cfg, c, c->prog) != 0 || load_and_begin(cfg, c->tests) != 0)
        return -1;
    (void)hmon_poll_cycle();
    for (r = 0; r < o->rounds; r++) {
        for (k = 0; k < STEP_COUNT; k++) {
            int step = (r + k) % STEP_COUNT;

            run_step(step, c, runs, &t);
            s.wall[step][r] = (double)t.wall / runs / 1e3;
            s.cpu[step][r] = (double)t.cpu / runs / 1e3;
        }
    }
    print_breakdown(c, &s, o->rounds);
    return 0;
}

/* Brings up the platform the way start-up does, so this process carries
 * the daemon's IPC thread and libraries while it measures. */
static int start_platform(const bench_options *o)
{
    if (setenv(HOSTPLAT_RUN_DIR_ENV, o->workdir, 1) != 0)
        return -1;
    if (hmon_start_services() != 0) {
        fprintf(stderr, "hmon-bench: the platform services did not start in %s\n", o->workdir);
        return -1;
    }
    return 0;
}

int bench_platform_up(const bench_options *o)
{
    static int up = 0;

    if (up)
        return 0;
    ham_fd = start_ham(o);
    if (ham_fd < 0 || start_platform(o) != 0) {
        fprintf(stderr, "hmon-bench: cannot set up the platform in %s\n", o->workdir);
        return -1;
    }
    up = 1;
    return 0;
}

int bench_runs(const bench_options *o)
{
    size_t i;

    if (bench_platform_up(o) != 0)
        return -1;
    printf("\nTest runs: the daemon's pass against the floor (fork+execl+waitpid), per run;\n"
           "%d rounds of about %d runs each, floor and daemon batches alternating.\n"
           "ratio: wall time; CPU ratio: CPU time of this process and its children;\n"
           "own CPU: this process alone; faults: its minor page faults.\n"
           "Both are measured in this process: %ld threads, VmRSS %ld kB, VmSize %ld kB.\n\n",
           o->rounds, o->runs, bench_status_kb("Threads"), bench_status_kb("VmRSS"),
           bench_status_kb("VmSize"));
    printf("| %-30s | runs | floor us | hmond us | ratio  | quartiles      | min .. max     | pooled "
           "| CPU ratio (quartiles)  | own CPU us floor/hmond | faults floor/hmond |\n", "case");
    printf("|--------------------------------|-----:|---------:|---------:|-------:|:--------------:|:--------------:"
           "|-------:|:----------------------:|-----------------------:|------------------:|\n");
    for (i = 0; i < sizeof(cases) / sizeof(cases[0]); i++)
        if (compare(o, &cases[i]) != 0)
            return -1;
    if (breakdown(o, &cases[1]) != 0)
        return -1;
    hmon_cleanup(0);
    return 0;
}
