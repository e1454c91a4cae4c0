/* bench_alloc.cpp - a counting allocator for the benchmark program: the
 * linker routes the program's own malloc, calloc, realloc, free and strdup
 * calls (the configuration library's and the daemon's among them) through
 * these wrappers, which keep the live and peak byte counts. It only counts;
 * it never changes what an allocation returns. */
#include "bench.h"

#include <malloc.h>
#include <stdlib.h>
#include <string.h>

extern "C" {
void *__real_malloc(size_t n);
void *__real_calloc(size_t n, size_t size);
void *__real_realloc(void *p, size_t n);
void __real_free(void *p);
void *__wrap_malloc(size_t n);
void *__wrap_calloc(size_t n, size_t size);
void *__wrap_realloc(void *p, size_t n);
void __wrap_free(void *p);
char *__wrap_strdup(const char *s);
}

static long live_bytes; /* atomics only: the IPC thread allocates too */
static long peak_bytes;

static void count_add(void *p)
{
    long now;
    long peak;

    if (p == NULL)
        return;
    now = __atomic_add_fetch(&live_bytes, (long)malloc_usable_size(p), __ATOMIC_RELAXED);
    peak = __atomic_load_n(&peak_bytes, __ATOMIC_RELAXED);
    while (now > peak && !__atomic_compare_exchange_n(&peak_bytes, &peak, now, 1,
                                                      __ATOMIC_RELAXED, __ATOMIC_RELAXED))
        ;
}

static void count_sub(void *p)
{
    if (p != NULL)
        __atomic_sub_fetch(&live_bytes, (long)malloc_usable_size(p), __ATOMIC_RELAXED);
}

void *__wrap_malloc(size_t n)
{
    void *p = __real_malloc(n);

    count_add(p);
    return p;
}

void *__wrap_calloc(size_t n, size_t size)
{
    void *p = __real_calloc(n, size);

    count_add(p);
    return p;
}

void *__wrap_realloc(void *p, size_t n)
{
    size_t old = p != NULL ? malloc_usable_size(p) : 0;
    void *q = __real_realloc(p, n);

    if (q == NULL && n != 0)
        return NULL; /* the old block is still there, and still counted */
    __atomic_sub_fetch(&live_bytes, (long)old, __ATOMIC_RELAXED);
    count_add(q);
    return q;
}

void __wrap_free(void *p)
{
    count_sub(p);
    __real_free(p);
}

char *__wrap_strdup(const char *s)
{
    size_t n = strlen(s) + 1;
    char *p = (char *)__wrap_malloc(n);

    if (p != NULL)
        memcpy(p, s, n);
    return p;
}

size_t bench_heap_bytes(void)
{
    long v = __atomic_load_n(&live_bytes, __ATOMIC_RELAXED);

    return v > 0 ? (size_t)v : 0;
}

size_t bench_heap_peak(void)
{
    long v = __atomic_load_n(&peak_bytes, __ATOMIC_RELAXED);

    return v > 0 ? (size_t)v : 0;
}

void bench_heap_reset_peak(void)
{
    __atomic_store_n(&peak_bytes, __atomic_load_n(&live_bytes, __ATOMIC_RELAXED),
                     __ATOMIC_RELAXED);
}
