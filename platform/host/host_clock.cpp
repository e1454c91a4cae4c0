/* host_clock.cpp - the host platform's clocks: the monotonic one in
 * milliseconds, by which the platform and its clients keep their deadlines,
 * and the wall clock, whose UTC stamp ras.log's lines and the tools' output
 * carry. It never waits and takes no lock, so any flow may ask it at any
 * time, and it never gives a time it could not read. */
#include <stdio.h>
#include <time.h>

#include "host_platform.h"

int64_t hostplat_mono_ms(void)
{
    struct timespec ts;

    /* Never an unset time: only a clock id the kernel lacks fails, and then
     * the wall clock stands in; with neither a wait lasts its whole length
     * once. */
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0 && clock_gettime(CLOCK_REALTIME, &ts) != 0)
        return 0;
    return (int64_t)ts.tv_sec * HOSTPLAT_MS_PER_S + ts.tv_nsec / HOSTPLAT_NS_PER_MS;
}

int64_t hostplat_wall_s(void)
{
    struct timespec ts;

    if (clock_gettime(CLOCK_REALTIME, &ts) != 0)
        return HMON_TIME_UNKNOWN;
    return (int64_t)ts.tv_sec;
}

int hostplat_utc_stamp(char *out, size_t outlen)
{
    int64_t now = hostplat_wall_s();
    time_t t = (time_t)now;
    struct tm tm;

    /* A time_t too narrow for the clock, or a year past what tm holds, is
     * no date either. */
    if (now != HMON_TIME_UNKNOWN && (int64_t)t == now && gmtime_r(&t, &tm) != NULL &&
        strftime(out, outlen, "%Y-%m-%dT%H:%M:%SZ", &tm) != 0)
        return 0;
    snprintf(out, outlen, "%s", HOSTPLAT_STAMP_UNKNOWN);
    return -1;
}
