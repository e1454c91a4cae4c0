/* clock_shim.cpp - CLOCK_REALTIME as HMON_TEST_CLOCK says (clock_shim.h),
 * for the tests of times past 2038 and of a clock that cannot be read, or a
 * CLOCK_MONOTONIC that cannot. It
 * stands in for clock_gettime under whichever name the build's headers give
 * it (the 64-bit time name on a 32-bit target) and leaves every other clock
 * to the C library. */
#include <dlfcn.h>
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "clock_shim.h"

/* The C library's own function, under the name these headers call. */
#ifdef __USE_TIME_BITS64
#define SHIM_REAL_NAME "__clock_gettime64"
#else
#define SHIM_REAL_NAME "clock_gettime"
#endif

typedef int (*shim_clock_fn)(clockid_t, struct timespec *);

static int shim_real(clockid_t id, struct timespec *ts)
{
    static shim_clock_fn real;

    if (real == NULL)
        real = (shim_clock_fn)dlsym(RTLD_NEXT, SHIM_REAL_NAME);
    if (real == NULL) {
        errno = ENOSYS;
        return -1;
    }
    return real(id, ts);
}

/* The wall clock run back from its first reading in this process. */
static int shim_backwards(struct timespec *ts)
{
    static int64_t first_ns;
    int64_t now_ns;

    if (shim_real(CLOCK_REALTIME, ts) != 0)
        return -1;
    now_ns = (int64_t)ts->tv_sec * 1000000000 + ts->tv_nsec;
    if (first_ns == 0)
        first_ns = now_ns;
    now_ns = 2 * first_ns - now_ns;
    ts->tv_sec = (time_t)(now_ns / 1000000000);
    ts->tv_nsec = (long)(now_ns % 1000000000);
    return 0;
}

extern "C" int clock_gettime(clockid_t id, struct timespec *ts) noexcept
{
    const char *how = getenv(HMON_TEST_CLOCK_ENV);

    if (how == NULL || how[0] == '\0')
        return shim_real(id, ts);
    if (id == CLOCK_MONOTONIC && strcmp(how, HMON_TEST_CLOCK_FAIL_MONOTONIC) == 0) {
        errno = EINVAL;
        return -1;
    }
    if (id != CLOCK_REALTIME || strcmp(how, HMON_TEST_CLOCK_FAIL_MONOTONIC) == 0)
        return shim_real(id, ts);
    if (strcmp(how, HMON_TEST_CLOCK_FAIL) == 0) {
        errno = EINVAL;
        return -1;
    }
    if (strcmp(how, HMON_TEST_CLOCK_BACKWARDS) == 0)
        return shim_backwards(ts);
    if (shim_real(id, ts) != 0)
        return -1;
    ts->tv_sec += (time_t)strtoll(how, NULL, 10);
    return 0;
}
