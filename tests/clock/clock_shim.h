/* clock_shim.h - a wall clock the tests set: linked into a test program, or
 * preloaded into a program the test starts, it gives CLOCK_REALTIME as
 * HMON_TEST_CLOCK says. Never linked into anything installed. */
#ifndef HMON_CLOCK_SHIM_H
#define HMON_CLOCK_SHIM_H

/* Unset or empty: the real clock. "+N" or "-N": the real clock moved by N
 * seconds. "fail": the clock cannot be read (EINVAL). "backwards": from the
 * first reading on, the clock runs back as fast as time goes on, as one set
 * back again and again would. "fail-monotonic": CLOCK_MONOTONIC cannot be
 * read, the wall clock is the real one. Read at every call. */
#define HMON_TEST_CLOCK_ENV  "HMON_TEST_CLOCK"
#define HMON_TEST_CLOCK_FAIL "fail"
#define HMON_TEST_CLOCK_BACKWARDS "backwards"
#define HMON_TEST_CLOCK_FAIL_MONOTONIC "fail-monotonic"

/* 2040-01-01T00:00:00Z: past the end of a 32-bit time_t (2038-01-19). */
#define HMON_TEST_PAST_2038  2208988800LL

#include <stdint.h>
#include <time.h>

/* The wall clock in seconds as hmond and its tools read it: time() keeps a
 * coarser clock that can trail it by a tick, so a test that holds their
 * times to time() would now and then see one from the next second. */
static inline int64_t shim_wall_s(void)
{
    struct timespec ts;

    return clock_gettime(CLOCK_REALTIME, &ts) == 0 ? (int64_t)ts.tv_sec : -1;
}

#endif /* HMON_CLOCK_SHIM_H */
