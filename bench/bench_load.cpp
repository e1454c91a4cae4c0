/* bench_load.cpp - cost of reading configurations: cfgparser_load on files of
 * growing numbers of settings, and hmon_parse_config on growing numbers of
 * tests. Each size is measured in a forked child so that its peak memory is
 * its own; the parent only prints. */
#include "bench.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cfgparser.h"
#include "healthmon.h"

#define SETTINGS_PER_SECTION 10
#define TIME_BUDGET_NS       300000000ull /* repeat a call for about 0.3 s */
#define MAX_SAMPLES          200
#define NSIZES(a)            ((int)(sizeof(a) / sizeof((a)[0])))

/* What one child measured for one size. */
typedef struct load_result {
    double median_ns; /* median time of one call */
    int    calls;     /* calls timed */
    long   peak_kb;   /* resident growth at the peak of the first call */
    double peak_heap; /* most heap bytes held at once during the first call */
    double heap;      /* heap bytes still held at the end of the first call */
    int    items;     /* dictionary entries, or tests in the scan list */
} load_result;

/* One measured call: does the work, fills items and heap, then releases. */
typedef int (*load_call)(const char *path, load_result *r, int first);

/* Size of the series being measured, for calls that build their own input. */
static int series_size;

static const int settings_sizes[] = { 10, 1000, 10000, 100000 };
static const int test_sizes[] = { 10, 100, 1000, 10000 };

int bench_write_settings(const char *path, int n)
{
    FILE *f = fopen(path, "we");
    int i;

    if (f == NULL)
        return -1;
    for (i = 0; i < n; i++) {
        if (i % SETTINGS_PER_SECTION == 0)
            fprintf(f, "[section%d]\n", i / SETTINGS_PER_SECTION);
        fprintf(f, "key%d = value %d ; note\n", i % SETTINGS_PER_SECTION, i);
    }
    return fclose(f) == 0 ? 0 : -1;
}

int bench_write_tests(const char *path, int n)
{
    FILE *f = fopen(path, "we");
    int i;

    if (f == NULL)
        return -1;
    fprintf(f, "[general]\npolltime = 30\ndelay = 5\n");
    for (i = 0; i < n; i++)
        fprintf(f, "[test%d]\nMethod = /bin/true\nDevice = dev%d\n"
                   "Severity = major\n", i, i);
    return fclose(f) == 0 ? 0 : -1;
}

static int call_cfgparser_load(const char *path, load_result *r, int first)
{
    size_t heap0 = bench_heap_bytes();
    dictionary *d = cfgparser_load(path);

    if (d == NULL)
        return -1;
    if (first) {
        r->heap = (double)(bench_heap_bytes() - heap0);
        r->items = d->count;
    }
    cfgparser_freedict(d);
    return 0;
}

/* The loader's store alone: the full keys a settings file of series_size
 * settings gives, set straight into a dictionary. */
static int call_dictionary_set(const char *path, load_result *r, int first)
{
    size_t heap0 = bench_heap_bytes();
    dictionary *d = dictionary_new(0);
    char key[64], val[32];
    int i;

    (void)path;
    for (i = 0; i < series_size; i++) {
        if (i % SETTINGS_PER_SECTION == 0) {
            snprintf(key, sizeof(key), "section%d", i / SETTINGS_PER_SECTION);
            dictionary_set(d, key, NULL);
        }
        snprintf(key, sizeof(key), "section%d:key%d", i / SETTINGS_PER_SECTION,
                 i % SETTINGS_PER_SECTION);
        snprintf(val, sizeof(val), "value %d", i);
        dictionary_set(d, key, val);
    }
    if (first) {
        r->heap = (double)(bench_heap_bytes() - heap0);
        r->items = d->count;
    }
    dictionary_del(d);
    return 0;
}

static int call_parse_config(const char *path, load_result *r, int first)
{
    size_t heap0 = bench_heap_bytes();

    if (hmon_parse_config(path) != 0)
        return -1;
    if (first) {
        r->heap = (double)(bench_heap_bytes() - heap0);
        r->items = (int)scanlist.count;
    }
    hmon_cleanup(0);
    return 0;
}

/* Child side: time the call repeatedly within the budget; the first call
 * also gives the peak and the memory held. A warm-up call on a file of one
 * setting first brings the library's code in, so the peak is the data's. */
static int measure(const char *path, const char *warm, load_call call, load_result *r)
{
    double samples[MAX_SAMPLES];
    uint64_t spent = 0;
    long rss0;
    size_t heap0;
    int size = series_size;
    int n = 0;

    memset(r, 0, sizeof(*r));
    series_size = 1;
    if (call(warm, r, 0) != 0)
        return -1;
    series_size = size;
    heap0 = bench_heap_bytes();
    rss0 = bench_status_kb("VmRSS");
    bench_reset_peak();
    bench_heap_reset_peak();
    while (n < MAX_SAMPLES && (n == 0 || spent < TIME_BUDGET_NS)) {
        uint64_t t0 = bench_wall_ns();

        if (call(path, r, n == 0) != 0)
            return -1;
        samples[n] = (double)(bench_wall_ns() - t0);
        spent += (uint64_t)samples[n];
        if (n == 0) {
            r->peak_kb = bench_status_kb("VmHWM") - rss0;
            r->peak_heap = (double)bench_heap_peak() - (double)heap0;
        }
        n++;
    }
    r->calls = n;
    r->median_ns = bench_spread_of(samples, n).median;
    return 0;
}

static int read_full(int fd, void *buf, size_t len)
{
    char *p = (char *)buf;

    while (len > 0) {
        ssize_t n = read(fd, p, len);

        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        p += n;
        len -= (size_t)n;
    }
    return 0;
}

/* Runs measure() in a fresh child and brings its result back over a pipe. */
static int measure_in_child(const char *path, const char *warm, load_call call, load_result *r)
{
    int fds[2];
    int status = 0;
    int got;
    pid_t pid;

    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    fflush(stdout);
    pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return -1;
    }
    if (pid == 0) {
        close(fds[0]);
        if (measure(path, warm, call, r) != 0 || write(fds[1], r, sizeof(*r)) != (ssize_t)sizeof(*r))
            _exit(1);
        _exit(0);
    }
    close(fds[1]);
    got = read_full(fds[0], r, sizeof(*r));
    close(fds[0]);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
        ;
    return (got == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) ? 0 : -1;
}

static void print_time(double ns)
{
    if (ns < 1e6)
        printf("%9.1f us", ns / 1e3);
    else if (ns < 1e9)
        printf("%9.2f ms", ns / 1e6);
    else
        printf("%9.3f s ", ns / 1e9);
}

static void print_exponent(const load_result *prev, double prev_v, double v, int n1, int n2)
{
    if (prev != NULL)
        printf(" %5.2f |", bench_exponent(prev_v, v, n1, n2));
    else
        printf("     - |");
}

static void print_row(int size, const load_result *r, const load_result *prev, int prev_size)
{
    printf("| %7d | %7d | ", size, r->items);
    print_time(r->median_ns);
    printf(" | %5d |", r->calls);
    print_exponent(prev, prev ? prev->median_ns : 0, r->median_ns, prev_size, size);
    printf(" %11.0f |", r->peak_heap);
    print_exponent(prev, prev ? prev->peak_heap : 0, r->peak_heap, prev_size, size);
    printf(" %11.0f | %7ld |\n", r->heap, r->peak_kb);
}

typedef int (*write_fn)(const char *path, int n);

/* One series: a title, its size column and the kind of its items. */
typedef struct series {
    const char *title;
    const char *unit;
    const char *items;
    const int  *sizes;
    int         nsizes;
    write_fn    writer;
    load_call   call;
} series;

static int run_series(const bench_options *o, const series *s, int max)
{
    char path[BENCH_PATH_LEN], warm[BENCH_PATH_LEN];
    load_result prev, cur;
    int prev_size = 0;
    int i;

    if (bench_path(warm, o->workdir, "bench-warm.cfg") != 0 || s->writer(warm, 1) != 0)
        return -1;
    printf("\n%s\n\n", s->title);
    printf("| %7s | %7s | time/call    | calls | t exp | peak heap B | m exp | held heap B | peak RSS kB |\n",
           s->unit, s->items);
    printf("|--------:|--------:|-------------:|------:|------:|------------:|------:|------------:|--------:|\n");
    for (i = 0; i < s->nsizes && s->sizes[i] <= max; i++) {
        series_size = s->sizes[i];
        if (bench_path(path, o->workdir, "bench-load.cfg") != 0 || s->writer(path, s->sizes[i]) != 0
            || measure_in_child(path, warm, s->call, &cur) != 0) {
            fprintf(stderr, "hmon-bench: %s, size %d failed\n", s->title, s->sizes[i]);
            return -1;
        }
        print_row(s->sizes[i], &cur, i > 0 ? &prev : NULL, prev_size);
        fflush(stdout);
        prev = cur;
        prev_size = s->sizes[i];
    }
    return 0;
}

static const series load_series = {
    "cfgparser_load: files of N settings, 10 per section (entries: settings and sections)",
    "N", "entries", settings_sizes, NSIZES(settings_sizes), bench_write_settings, call_cfgparser_load
};
static const series store_series = {
    "dictionary_set alone: the same keys and values stored straight, without the file",
    "N", "entries", settings_sizes, NSIZES(settings_sizes), bench_write_settings, call_dictionary_set
};
static const series parse_series = {
    "hmon_parse_config: a general section and N tests of /bin/true (tests: the scan list)",
    "N", "tests", test_sizes, NSIZES(test_sizes), bench_write_tests, call_parse_config
};

int bench_load(const bench_options *o)
{
    if (run_series(o, &load_series, o->max_settings) != 0
        || run_series(o, &store_series, o->max_settings) != 0)
        return -1;
    return run_series(o, &parse_series, o->max_tests);
}
