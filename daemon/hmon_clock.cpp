/* hmon_clock.cpp - the daemon's two clocks: wall-clock seconds for what the
 * snapshot shows, the monotonic clock in milliseconds for what is measured
 * or waited for. Nothing here may wait or take a lock: the time limit asks
 * it while a child runs. */
#include "hmon_internal.h"

#include <time.h>

#define HMON_NS_PER_MS 1000000

int64_t hmon_wall_s(void)
{
    struct timespec ts;

    if (clock_gettime(CLOCK_REALTIME, &ts) != 0)
        return HMON_TIME_UNKNOWN;
    return (int64_t)ts.tv_sec;
}

int64_t hmon_mono_ms(void)
{
    struct timespec ts;

    /* Only a clock id the kernel lacks fails: the wall clock then stands in,
     * so that time limits still come; should it fail too, time stands at 0
     * and a limit is not kept. */
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0 && clock_gettime(CLOCK_REALTIME, &ts) != 0)
        return 0;
    return (int64_t)ts.tv_sec * HMON_MS_PER_S + ts.tv_nsec / HMON_NS_PER_MS;
}
