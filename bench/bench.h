/* bench.h - shared helpers of the benchmark program: clocks, statistics over
 * repeated rounds, scratch files, and this process's memory readings.
 * Benchmark code only; nothing here is linked into the daemon. */
#ifndef HMON_BENCH_H
#define HMON_BENCH_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BENCH_MAX_ROUNDS 64 /* repeated rounds of one comparison */
#define BENCH_PATH_LEN   256

/* Options of one run of the program. */
typedef struct bench_options {
    int rounds;       /* rounds of each floor/daemon comparison */
    int runs;         /* process runs per batch within a round */
    int max_settings; /* largest settings file for the loader */
    int max_tests;    /* largest test configuration for hmon_parse_config */
    int pace_ms;      /* pace of the paced passes */
    int paced_rounds; /* rounds of the paced comparison */
    int paced_max;    /* largest paced pass, in tests */
    char workdir[BENCH_PATH_LEN]; /* scratch directory, made by bench_workdir */
} bench_options;

/* Median, quartiles, lowest and highest of a set of samples. */
typedef struct bench_spread {
    double median;
    double q1; /* a quarter of the samples lie below */
    double q3; /* a quarter of the samples lie above */
    double min;
    double max;
} bench_spread;

/* Monotonic wall clock and this process's CPU time (user + system), in ns. */
uint64_t bench_wall_ns(void);
uint64_t bench_cpu_ns(void);

/* Median, quartiles, minimum and maximum of n samples (n >= 1); `v` is
 * sorted in place. */
bench_spread bench_spread_of(double *v, int n);

/* Growth exponent between two sizes: log(t2/t1) / log(n2/n1). */
double bench_exponent(double t1, double t2, double n1, double n2);

/* Makes a private scratch directory under TMPDIR (or /tmp) and stores its
 * path in o->workdir. Returns 0, or -1 with a message on stderr. */
int bench_workdir(bench_options *o);

/* Removes the files the program wrote into the scratch directory, then the
 * directory itself; anything else left there is kept and reported. */
void bench_workdir_remove(const bench_options *o);

/* Joins dir and name into out (BENCH_PATH_LEN bytes). Returns 0, or -1 when
 * the result would not fit. */
int bench_path(char *out, const char *dir, const char *name);

/* Reads the number on a line of /proc/self/status (kB for the Vm lines);
 * -1 when the line is absent. */
long bench_status_kb(const char *field);

/* Resets this process's peak resident size to its current one, so that a
 * later VmHWM shows the peak of what follows. Returns 0 or -1. */
int bench_reset_peak(void);

/* The counting allocator (bench_alloc.cpp): bytes handed out to this
 * program's own code and not yet given back, the most there have been since
 * the last reset, and the reset itself. */
size_t bench_heap_bytes(void);
size_t bench_heap_peak(void);
void bench_heap_reset_peak(void);

/* Brings up the platform once, as start-up does, with a stand-in HA
 * manager in the scratch directory. Returns 0 or -1. */
int bench_platform_up(const bench_options *o);

/* Configurations for the loader (bench_load.cpp): n settings, ten to a
 * section; or a general section and n tests of /bin/true. 0 or -1. */
int bench_write_settings(const char *path, int n);
int bench_write_tests(const char *path, int n);

/* The sections of a run; each prints its own tables to stdout. */
int bench_runs(const bench_options *o);
int bench_load(const bench_options *o);
int bench_status(const bench_options *o); /* bench_status.cpp */
int bench_snapshot(const bench_options *o); /* bench_status.cpp: its snapshot table alone */
int bench_floor(const bench_options *o);  /* bench_floor.cpp */

#ifdef __cplusplus
}
#endif

#endif /* HMON_BENCH_H */
