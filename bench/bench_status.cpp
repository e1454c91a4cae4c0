/* bench_status.cpp - what the status snapshot costs a pass, and what
 * Output = keep costs a run. hmon_publish_status is wrapped at link time
 * (--wrap), so the same daemon runs its passes with the snapshot and
 * without it, in alternating batches; nothing else changes. */
#include "bench.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include "healthmon.h"
#include "host_platform.h"

extern "C" void __real_hmon_publish_status(void);
extern "C" void __wrap_hmon_publish_status(void);

static int snapshot_on = 1;

/* The daemon's every call of hmon_publish_status comes here. */
void __wrap_hmon_publish_status(void)
{
    if (snapshot_on)
        __real_hmon_publish_status();
}

enum { WITH, WITHOUT, WITH_WAIT, MODES };

typedef struct status_samples {
    double wall[MODES][BENCH_MAX_ROUNDS]; /* us per pass */
    double cpu[MODES][BENCH_MAX_ROUNDS];  /* this process, all threads, us per pass */
    double cpu_more[BENCH_MAX_ROUNDS];    /* CPU: with - without, us per pass */
    double ratio[BENCH_MAX_ROUNDS];       /* wall: with / without */
    double cpu_ratio[BENCH_MAX_ROUNDS];   /* CPU: with / without */
    double wait_ratio[BENCH_MAX_ROUNDS];  /* wall, each write waited for / without */
} status_samples;

/* A batch of `passes` passes in `mode`; WITH_WAIT also waits after each
 * pass until the writer thread has put the file in place, as a daemon that
 * wrote it itself would. */
static void status_batch(int mode, int passes, double *wall_us, double *cpu_us)
{
    uint64_t wall, cpu;
    int i;

    snapshot_on = mode != WITHOUT;
    hostplat_status_flush();
    cpu = bench_cpu_ns();
    wall = bench_wall_ns();
    for (i = 0; i < passes; i++) {
        (void)hmon_poll_cycle();
        if (mode == WITH_WAIT)
            hostplat_status_flush();
    }
    hostplat_status_flush(); /* the writer's CPU of this batch is counted too */
    *wall_us = (double)(bench_wall_ns() - wall) / passes / 1e3;
    *cpu_us = (double)(bench_cpu_ns() - cpu) / passes / 1e3;
    snapshot_on = 1;
}

static int status_config(const bench_options *o, int tests, char *cfg)
{
    FILE *f;
    int i;

    if (bench_path(cfg, o->workdir, "bench-status.cfg") != 0 || (f = fopen(cfg, "we")) == NULL)
        return -1;
    fprintf(f, "[general]\npolltime = 1\ndelay = 1\n");
    for (i = 0; i < tests; i++)
        fprintf(f, "[t%d]\nMethod = /bin/true\nDevice = dev%d\nSeverity = minor\n", i, i);
    return fclose(f) == 0 ? 0 : -1;
}

#define STATUS_DIRECT_CALLS 2000 /* snapshots timed one after the other */

/* One snapshot's costs timed alone, each the median of the rounds. */
typedef struct status_alone {
    double taken_us;       /* on the flow that takes it, the write not waited for */
    double written_us;     /* taken and written whole, waited for: wall */
    double written_cpu_us; /* the same, this process's CPU (both threads) */
} status_alone;

/* The cost of one snapshot on the flow that takes it (the writer thread
 * merges what it has not written yet), and of one written whole, each
 * waited for: the medians of `rounds` runs of STATUS_DIRECT_CALLS. */
static void status_direct(int rounds, status_alone *a)
{
    static double taken[BENCH_MAX_ROUNDS], written[BENCH_MAX_ROUNDS], cpu[BENCH_MAX_ROUNDS];
    int r, i;

    for (r = 0; r < rounds; r++) {
        uint64_t t = bench_wall_ns(), c;

        for (i = 0; i < STATUS_DIRECT_CALLS; i++)
            __real_hmon_publish_status();
        taken[r] = (double)(bench_wall_ns() - t) / STATUS_DIRECT_CALLS / 1e3;
        hostplat_status_flush();
        c = bench_cpu_ns();
        t = bench_wall_ns();
        for (i = 0; i < STATUS_DIRECT_CALLS / 10; i++) {
            __real_hmon_publish_status();
            hostplat_status_flush();
        }
        written[r] = (double)(bench_wall_ns() - t) / (STATUS_DIRECT_CALLS / 10) / 1e3;
        cpu[r] = (double)(bench_cpu_ns() - c) / (STATUS_DIRECT_CALLS / 10) / 1e3;
    }
    a->taken_us = bench_spread_of(taken, rounds).median;
    a->written_us = bench_spread_of(written, rounds).median;
    a->written_cpu_us = bench_spread_of(cpu, rounds).median;
}

static int status_case(const bench_options *o, int tests)
{
    static status_samples s;
    char cfg[BENCH_PATH_LEN];
    int passes = o->runs / tests > 0 ? o->runs / tests : 1;
    int r, k;

    hmon_cleanup(0);
    if (status_config(o, tests, cfg) != 0 || hmon_parse_config(cfg) != 0 ||
        (int)scanlist.count != tests)
        return -1;
    hmon_begin_scan(1, 0, NULL);
    (void)hmon_poll_cycle();
    for (r = 0; r < o->rounds; r++) {
        for (k = 0; k < MODES; k++) {
            int mode = (r + k) % MODES;

            status_batch(mode, passes, &s.wall[mode][r], &s.cpu[mode][r]);
        }
        s.ratio[r] = s.wall[WITH][r] / s.wall[WITHOUT][r];
        s.cpu_ratio[r] = s.cpu[WITH][r] / s.cpu[WITHOUT][r];
        s.cpu_more[r] = s.cpu[WITH][r] - s.cpu[WITHOUT][r];
        s.wait_ratio[r] = s.wall[WITH_WAIT][r] / s.wall[WITHOUT][r];
    }
    bench_spread ratio = bench_spread_of(s.ratio, o->rounds);
    bench_spread cpu = bench_spread_of(s.cpu_ratio, o->rounds);
    bench_spread wait = bench_spread_of(s.wait_ratio, o->rounds);
    double without = bench_spread_of(s.wall[WITHOUT], o->rounds).median;
    double more = bench_spread_of(s.cpu_more, o->rounds).median;
    status_alone a;

    status_direct(o->rounds, &a);
    printf("| %5d | %10.1f | %10.1f | %6.4f | %6.4f .. %6.4f | %6.4f (%6.4f .. %6.4f) | %7.1f "
           "| %6.4f | %7.2f | %7.1f | %6.2f %% | %7.1f | %6.2f %% |\n",
           tests, without, bench_spread_of(s.wall[WITH], o->rounds).median, ratio.median,
           ratio.q1, ratio.q3, cpu.median, cpu.q1, cpu.q3, more, wait.median, a.taken_us,
           a.written_us, 100.0 * a.written_us / without, a.written_cpu_us,
           100.0 * a.written_cpu_us / without);
    fflush(stdout);
    return 0;
}

/* ---- Output = keep, per run ------------------------------------------------ */

/* A program's runs: plain (hmon_get_status_device), end told without its
 * output, and with Output = keep; the ratios are to the plain run. */
enum { RUN_TODAY, RUN_TOLD, RUN_KEPT, RUN_KINDS };

static const char *const run_kind_names[RUN_KINDS] = {"plain", "end told", "Output = keep"};

#define BENCH_MIB_LINE 64 /* bytes of each line of the 1 MiB output */

static void run_batch(int kind, const char *method, int runs, double *wall_us, double *cpu_us)
{
    hmon_test_record rec;
    hmon_run_info info;
    uint64_t wall = bench_wall_ns();
    uint64_t cpu = bench_cpu_ns();
    int i;

    for (i = 0; i < runs; i++) {
        memset(&rec, 0, sizeof(rec));
        snprintf(rec.method, sizeof(rec.method), "%s", method);
        memset(&info, 0, sizeof(info));
        info.keep_output = kind == RUN_KEPT;
        if (kind == RUN_TODAY)
            (void)hmon_get_status_device(&rec);
        else
            (void)hmon_run_test(&rec, 0, &info);
    }
    *wall_us = (double)(bench_wall_ns() - wall) / runs / 1e3;
    *cpu_us = (double)(bench_cpu_ns() - cpu) / runs / 1e3;
}

/* A file of 1 MiB of lines for cat to write. */
static int write_mib(const char *path)
{
    FILE *f = fopen(path, "we");
    int i;

    if (f == NULL)
        return -1;
    for (i = 0; i < (1 << 20) / BENCH_MIB_LINE; i++)
        fprintf(f, "%0*d\n", BENCH_MIB_LINE - 1, i);
    return fclose(f) == 0 ? 0 : -1;
}

/* The floor of a kept run: the program started with its output to a pipe
 * that is read in blocks as large as the daemon's until its end, nothing
 * else looked at. This process's CPU per run, in us. */
static double pipe_floor_us(char *const argv[], int runs)
{
    static char buf[65536];
    uint64_t cpu = bench_cpu_ns();
    int i;

    for (i = 0; i < runs; i++) {
        posix_spawn_file_actions_t fa;
        int fds[2];
        pid_t pid;
        int status;

        if (pipe2(fds, O_CLOEXEC) != 0)
            return -1;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
        if (posix_spawn(&pid, argv[0], &fa, NULL, argv, environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(fds[1]);
        while (read(fds[0], buf, sizeof(buf)) > 0) {
        }
        close(fds[0]);
        while (pid > 0 && waitpid(pid, &status, 0) < 0) {
        }
    }
    return (double)(bench_cpu_ns() - cpu) / runs / 1e3;
}

static void output_floor(const char *name, char *const argv[], int rounds, int runs)
{
    double best = 0;
    int r;

    for (r = 0; r < rounds; r++) {
        double c = pipe_floor_us(argv, runs);

        if (r == 0 || c < best)
            best = c;
    }
    printf("| %-22s | %-13s | %9s | %6s | %9.1f | %6s |\n", name, "pipe floor", "-", "-", best,
           "-");
}

static void output_program(const char *name, const char *method, int rounds, int runs)
{
    static double wall[RUN_KINDS][BENCH_MAX_ROUNDS], cpu[RUN_KINDS][BENCH_MAX_ROUNDS];
    int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    int saved = dup(STDOUT_FILENO);
    int r, k;

    if (null_fd < 0 || saved < 0)
        return;
    fflush(stdout);
    /* Output that is not kept goes where the daemon's goes: here, nowhere. */
    dup2(null_fd, STDOUT_FILENO);
    for (r = 0; r < rounds; r++) {
        for (k = 0; k < RUN_KINDS; k++) {
            int kind = (r + k) % RUN_KINDS;

            run_batch(kind, method, runs, &wall[kind][r], &cpu[kind][r]);
        }
    }
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(null_fd);
    double plain_wall = bench_spread_of(wall[RUN_TODAY], rounds).min;
    double plain_cpu = bench_spread_of(cpu[RUN_TODAY], rounds).min;
    for (k = 0; k < RUN_KINDS; k++) {
        double w = bench_spread_of(wall[k], rounds).min;
        double c = bench_spread_of(cpu[k], rounds).min;

        printf("| %-22s | %-13s | %9.1f | %6.3f | %9.1f | %6.3f |\n", name, run_kind_names[k], w,
               w / plain_wall, c, c / plain_cpu);
    }
}

static int output_cost(const bench_options *o)
{
    char mib[BENCH_PATH_LEN], method[BENCH_PATH_LEN + 16];
    int runs = o->runs / 4 > 0 ? o->runs / 4 : 1;

    if (bench_path(mib, o->workdir, "bench-mib.txt") != 0 || write_mib(mib) != 0)
        return -1;
    snprintf(method, sizeof(method), "/bin/cat %s", mib);
    printf("\nOne run (no time limit), per run, lowest of %d rounds (%d runs of /bin/echo,\n"
           "%d of the 1 MiB cat): wall and this process's CPU, ratios to the plain run.\n\n",
           o->rounds, o->runs, runs);
    printf("| program                | run           | wall us   | ratio  | CPU us    | ratio  |\n");
    printf("|------------------------|---------------|----------:|-------:|----------:|-------:|\n");
    output_program("/bin/echo ok (1 line)", "/bin/echo ok", o->rounds, o->runs);
    output_program("cat of 1 MiB of lines", method, o->rounds, runs);
    char *cat_argv[] = {(char *)"/bin/cat", mib, NULL};
    output_floor("cat of 1 MiB of lines", cat_argv, o->rounds, runs);
    unlink(mib);
    return 0;
}

/* ---- the floor of one write: each system call of it, bare ----------------- */

/* The system calls of one write as the status writer makes them: the run
 * directory's look (hostplat_rundir_fd) and the file's replacement
 * (hostplat_rundir_replace). */
enum { SC_FSTAT, SC_LSTAT, SC_GETEUID, SC_OPENAT, SC_WRITE, SC_CLOSE, SC_RENAMEAT, SC_CALLS };

static const char *const sc_names[SC_CALLS] = {
    "fstat (the directory held)", "lstat (its path, still it?)", "geteuid (still ours?)",
    "openat (O_CREAT, O_EXCL)", "write (the whole text)", "close", "renameat (over the old file)"};

#define SC_SAMPLES 2000 /* writes timed call by call, each way */
#define SC_TMP     "bench-floor.tmp"
#define SC_FILE    "bench-floor.json"
#define SC_ONE_TEST_TEXT 840 /* bytes of a one-test snapshot's text, as written */

static int cmp_u64(const void *a, const void *b)
{
    uint64_t x = *(const uint64_t *)a, y = *(const uint64_t *)b;

    return x < y ? -1 : x > y;
}

/* One bare write of `len` bytes into dir (descriptor dfd), its calls timed
 * one by one into t[call][i]. 0, or -1 when a call failed. */
static int sc_write_once(int dfd, const char *dir, const char *text, size_t len,
                         uint64_t t[SC_CALLS][SC_SAMPLES], int i)
{
    struct stat st;
    uint64_t at[SC_CALLS + 1];
    int fd, rc = 0;

    at[0] = bench_wall_ns();
    rc |= fstat(dfd, &st);
    at[1] = bench_wall_ns();
    rc |= lstat(dir, &st);
    at[2] = bench_wall_ns();
    (void)geteuid();
    at[3] = bench_wall_ns();
    fd = openat(dfd, SC_TMP, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY |
                O_CLOEXEC, 0600);
    at[4] = bench_wall_ns();
    if (fd < 0)
        return -1;
    rc |= write(fd, text, len) == (ssize_t)len ? 0 : -1;
    at[5] = bench_wall_ns();
    rc |= close(fd);
    at[6] = bench_wall_ns();
    rc |= renameat(dfd, SC_TMP, dfd, SC_FILE);
    at[7] = bench_wall_ns();
    for (int k = 0; k < SC_CALLS; k++)
        t[k][i] = at[k + 1] - at[k];
    return rc == 0 ? 0 : -1;
}

/* Timed back to back (warm), and each after a run of /bin/true waited for,
 * as in a pass (cold): the median of each call, in us. */
static int sc_profile(const char *dir, size_t len, int cold, double med[SC_CALLS])
{
    static uint64_t t[SC_CALLS][SC_SAMPLES];
    char *argv[] = {(char *)"/bin/true", NULL};
    char *text = (char *)malloc(len);
    int dfd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int rc = text != NULL && dfd >= 0 ? 0 : -1;

    if (text != NULL)
        memset(text, 'x', len);
    for (int i = 0; rc == 0 && i < SC_SAMPLES; i++) {
        pid_t pid;
        int status;

        if (cold && posix_spawn(&pid, argv[0], NULL, NULL, argv, environ) == 0)
            while (waitpid(pid, &status, 0) < 0) {
            }
        rc = sc_write_once(dfd, dir, text, len, t, i);
    }
    for (int k = 0; rc == 0 && k < SC_CALLS; k++) {
        qsort(t[k], SC_SAMPLES, sizeof(t[k][0]), cmp_u64);
        med[k] = (double)t[k][SC_SAMPLES / 2] / 1e3;
    }
    if (dfd >= 0) {
        unlinkat(dfd, SC_FILE, 0);
        close(dfd);
    }
    free(text);
    return rc;
}

/* Each system call of one write of a one-test snapshot's size, bare, in
 * the run directory: what the file's replacement costs at the least. */
static int status_syscalls(const bench_options *o)
{
    double warm[SC_CALLS], cold[SC_CALLS], sum_warm = 0, sum_cold = 0;
    size_t len = SC_ONE_TEST_TEXT;

    if (sc_profile(o->workdir, len, 0, warm) != 0 || sc_profile(o->workdir, len, 1, cold) != 0)
        return -1;
    printf("\nEach system call of one write (%zu bytes) made bare in the run directory, median\n"
           "of %d: back to back (warm), and each after a run of /bin/true (cold, as in a pass).\n\n",
           len, SC_SAMPLES);
    printf("| system call                   | warm us | cold us |\n");
    printf("|-------------------------------|--------:|--------:|\n");
    for (int k = 0; k < SC_CALLS; k++) {
        printf("| %-29s | %7.2f | %7.2f |\n", sc_names[k], warm[k], cold[k]);
        sum_warm += warm[k];
        sum_cold += cold[k];
    }
    printf("| %-29s | %7.2f | %7.2f |\n", "all of them", sum_warm, sum_cold);
    return 0;
}

/* The snapshot's table: a pass of 1, 10, 100 and 1,000 tests, up to
 * o->max_tests. */
static int status_table(const bench_options *o)
{
    static const int sizes[] = {1, 10, 100, 1000};
    struct statfs fs;
    size_t i;

    if (bench_platform_up(o) != 0)
        return -1;
    printf("\nStatus snapshot: a pass of N tests of /bin/true with the snapshot and without\n"
           "it (hmon_publish_status wrapped), batches alternating, %d rounds of about %d runs.\n"
           "Run directory %s (file system type 0x%lx). ratio: wall with / without;\n"
           "CPU: this process, the writer thread included, with / without, and with - without\n"
           "in us per pass; waited: each write waited for, wall / without;\n"
           "taken: one snapshot's cost on the poll loop, timed alone;\n"
           "written: one snapshot taken and written whole, waited for, timed alone: wall and\n"
           "CPU (both threads), each in us and as a share of the pass without it.\n\n",
           o->rounds, o->runs, o->workdir,
           statfs(o->workdir, &fs) == 0 ? (unsigned long)fs.f_type : 0ul);
    printf("| tests | without us | with us    | ratio  | quartiles        | CPU ratio (quartiles)    "
           "| CPU +us | waited | taken us | written us | share   | written CPU us | share   |\n");
    printf("|------:|-----------:|-----------:|-------:|:----------------:|:------------------------:"
           "|--------:|-------:|---------:|-----------:|--------:|---------------:|--------:|\n");
    for (i = 0; i < sizeof(sizes) / sizeof(sizes[0]) && sizes[i] <= o->max_tests; i++)
        if (status_case(o, sizes[i]) != 0)
            return -1;
    hmon_cleanup(0);
    return status_syscalls(o);
}

int bench_snapshot(const bench_options *o)
{
    return status_table(o);
}

int bench_status(const bench_options *o)
{
    if (status_table(o) != 0)
        return -1;
    return output_cost(o);
}
