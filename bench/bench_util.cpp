/* bench_util.cpp - clocks, statistics, scratch files and memory readings for
 * the benchmark program. It measures only; it never changes daemon state. */
#include "bench.h"

#include <dirent.h>
#include <fcntl.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

// Gives a benchmark its nanosecond timestamps, the spread and growth rate of its samples, and a
// scratch directory. bench_workdir creates that directory and leaves its path in the options,
// where bench_workdir_remove later finds it. Memory figures come from the process's own /proc
// entries.
#define NS_PER_S 1000000000ull

static uint64_t clock_ns(clockid_t id)
{
    struct timespec ts;

    clock_gettime(id, &ts);
    // Widened before multiplying so the product is 64-bit: 2 s and 5 ns give 2000000005.
    return (uint64_t)ts.tv_sec * NS_PER_S + (uint64_t)ts.tv_nsec;
}

uint64_t bench_wall_ns(void)
{
    return clock_ns(CLOCK_MONOTONIC);
}

uint64_t bench_cpu_ns(void)
{
    return clock_ns(CLOCK_PROCESS_CPUTIME_ID);
}

static int cmp_double(const void *a, const void *b)
{
    double x = *(const double *)a;
    double y = *(const double *)b;

    // Comparing, not subtracting: a difference of 0.3 cut to int would read as equal.
    return (x > y) - (x < y);
}

/* The value at fraction f of the sorted samples, between neighbours. */
static double quantile(const double *v, int n, double f)
{
    double pos = f * (n - 1);
    int i = (int)pos;

    // The last sample has no right neighbour; this also covers n == 1.
    if (i + 1 >= n)
        return v[n - 1];
    // For 10, 20, 30, 40 and f = 0.25, pos is 0.75 and the result 17.5.
    return v[i] + (pos - i) * (v[i + 1] - v[i]);
}

// Sorts the caller's array in place, so sample order is lost; n must be at least 1.
bench_spread bench_spread_of(double *v, int n)
{
    bench_spread s;

    qsort(v, (size_t)n, sizeof(v[0]), cmp_double);
    s.min = v[0];
    s.max = v[n - 1];
    s.median = quantile(v, n, 0.5);
    s.q1 = quantile(v, n, 0.25);
    s.q3 = quantile(v, n, 0.75);
    return s;
}

// Solves t2/t1 = (n2/n1)^k for k: time 2 to 8 over size 10 to 20 gives 2. The sizes must be
// positive and differ.
double bench_exponent(double t1, double t2, double n1, double n2)
{
    if (t1 <= 0.0 || t2 <= 0.0)
        return 0.0;
    return log(t2 / t1) / log(n2 / n1);
}

int bench_path(char *out, const char *dir, const char *name)
{
    int n = snprintf(out, BENCH_PATH_LEN, "%s/%s", dir, name);

    // snprintf returns the length it wanted, without the NUL, so n equal to the buffer size
    // already means a cut path.
    return (n < 0 || n >= BENCH_PATH_LEN) ? -1 : 0;
}

int bench_workdir(bench_options *o)
{
    const char *tmp = getenv("TMPDIR");

    if (tmp == NULL || tmp[0] == '\0')
        tmp = "/tmp";
    if (bench_path(o->workdir, tmp, "hmon-bench.XXXXXX") != 0) {
        fprintf(stderr, "hmon-bench: TMPDIR too long\n");
        return -1;
    }
    // mkdtemp overwrites the X's in place, so workdir then holds the real name.
    if (mkdtemp(o->workdir) == NULL) {
        perror("hmon-bench: mkdtemp");
        return -1;
    }
    return 0;
}

/* The program's own files are all named bench-*; the host platform's
 * sockets and logs in the same directory go as well. */
static int ours(const char *name)
{
    static const char *const prefixes[] = { "bench-", "hmond", "hamd", "ras" };
    size_t i;

    for (i = 0; i < sizeof(prefixes) / sizeof(prefixes[0]); i++)
        if (strncmp(name, prefixes[i], strlen(prefixes[i])) == 0)
            return 1;
    return 0;
}

void bench_workdir_remove(const bench_options *o)
{
    char path[BENCH_PATH_LEN];
    struct dirent *e;
    DIR *d = opendir(o->workdir);

    if (d == NULL)
        return;
    while ((e = readdir(d)) != NULL) {
        if (e->d_name[0] == '.' || !ours(e->d_name))
            continue;
        if (bench_path(path, o->workdir, e->d_name) == 0)
            unlink(path);
    }
    closedir(d);
    // rmdir takes only an empty directory, so any entry skipped above keeps it in place.
    if (rmdir(o->workdir) != 0)
        fprintf(stderr, "hmon-bench: left %s in place\n", o->workdir);
}

long bench_status_kb(const char *field)
{
    char line[256];
    size_t len = strlen(field);
    long kb = -1;
    FILE *f = fopen("/proc/self/status", "re");

    if (f == NULL)
        return -1;
    while (fgets(line, sizeof(line), f) != NULL) {
        // The colon check stops a field name from matching a longer one that it begins.
        if (strncmp(line, field, len) == 0 && line[len] == ':') {
            kb = strtol(line + len + 1, NULL, 10);
            break;
        }
    }
    fclose(f);
    return kb;
}

int bench_reset_peak(void)
{
    int fd = open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
    ssize_t n;

    if (fd < 0)
        return -1;
    n = write(fd, "5", 1); /* 5: reset the peak resident size */
    close(fd);
    return n == 1 ? 0 : -1;
}
