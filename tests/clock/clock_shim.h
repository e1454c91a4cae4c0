/* clock_shim.h - a wall clock the tests set: linked into a test program, or
 * preloaded into a program the test starts, it gives CLOCK_REALTIME as
 * HMON_TEST_CLOCK says. Never linked into anything installed. */
#ifndef HMON_CLOCK_SHIM_H
#define HMON_CLOCK_SHIM_H

/* Unset or empty: the real clock. "+N" or "-N": the real clock moved by N
 * seconds. "fail": the clock cannot be read (EINVAL). Read at every call. */
#define HMON_TEST_CLOCK_ENV  "HMON_TEST_CLOCK"
#define HMON_TEST_CLOCK_FAIL "fail"

/* 2040-01-01T00:00:00Z: past the end of a 32-bit time_t (2038-01-19). */
#define HMON_TEST_PAST_2038  2208988800LL

#endif /* HMON_CLOCK_SHIM_H */
