/* host_clock.cpp - the monotonic clock in milliseconds, by which the host
 * platform and its clients keep their deadlines. It never waits and takes
 * no lock, so any flow may ask it at any time. */
#include <time.h>

#include "host_platform.h"

int64_t hostplat_mono_ms(void)
{
    struct timespec ts;

    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * HOSTPLAT_MS_PER_S + ts.tv_nsec / HOSTPLAT_NS_PER_MS;
}
