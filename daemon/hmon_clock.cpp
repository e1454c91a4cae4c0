/* hmon_clock.cpp - the daemon's two clocks: wall-clock seconds for what the
 * snapshot shows, the monotonic clock in milliseconds for what is measured
 * or waited for. Nothing here may wait or take a lock: the time limit asks
 * it while a child runs. */
#include "hmon_internal.h"

#include <time.h>

#define HMON_NS_PER_MS 1000000

int64_t hmon_wall_s(void)
{
    return (int64_t)time(NULL);
}

int64_t hmon_mono_ms(void)
{
    struct timespec ts;

    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * HMON_MS_PER_S + ts.tv_nsec / HMON_NS_PER_MS;
}
