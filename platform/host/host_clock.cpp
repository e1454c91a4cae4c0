/* host_clock.cpp - the host platform's clocks: the monotonic one in
 * milliseconds, by which the platform and its clients keep their deadlines,
 * and the wall clock, whose UTC stamp ras.log's lines, the trace and the
 * tools' output carry. It never waits and takes no lock, so any flow may
 * ask it at any time, and it never gives a time it could not read. UTC
 * dates are worked out here rather than by gmtime_r: the C library's
 * conversion loads the local time zone first, a file read and code that
 * would stay resident in the daemon for a zone it never shows. */
#include <limits.h>
#include <stdio.h>
#include <string.h>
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

#define CLOCK_S_PER_DAY   86400
#define CLOCK_DAYS_PER_ERA 146097 /* 400 Gregorian years, which repeat */
#define CLOCK_ERA_YEARS   400
#define CLOCK_EPOCH_SHIFT 719468  /* days from 0000-03-01 to 1970-01-01 */
#define CLOCK_TM_YEAR0    1900    /* the year a struct tm counts from */

/* The quotient rounded down, for times before the epoch. The truncated
 * quotient times b lies between a and 0, so the test overflows nothing. */
static int64_t clock_floor_div(int64_t a, int64_t b)
{
    int64_t q = a / b;

    return q - (q * b > a);
}

/* The civil date of `days` since 1970-01-01 in the proleptic Gregorian
 * calendar. The year is counted from March, so that the leap day ends it.
 * Only the era needs 64 bits: within one, every count fits an int, which
 * keeps the 32-bit target's code short. */
static void clock_civil(int64_t days, int64_t *year, int *month, int *day)
{
    int64_t z = days + CLOCK_EPOCH_SHIFT;
    int64_t era = clock_floor_div(z, CLOCK_DAYS_PER_ERA);
    int doe = (int)(z - era * CLOCK_DAYS_PER_ERA);                   /* [0, 146096] */
    int yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365; /* [0, 399] */
    int doy = doe - (365 * yoe + yoe / 4 - yoe / 100);               /* [0, 365] */
    int mp = (5 * doy + 2) / 153;                                    /* March = 0 */

    *day = doy - (153 * mp + 2) / 5 + 1;
    *month = mp < 10 ? mp + 3 : mp - 9;
    *year = yoe + era * CLOCK_ERA_YEARS + (*month <= 2);
}

/* Two digits of `v` (0 to 99) at out. */
static void clock_two(char *out, int v)
{
    out[0] = (char)('0' + v / 10);
    out[1] = (char)('0' + v % 10);
}

size_t hostplat_utc_text(int64_t t, char *out, size_t outlen)
{
    static const char seps[] = "--T::"; /* before month, day, hour, minute, second */
    char text[HOSTPLAT_STAMP_LEN];
    int s = (int)(t % CLOCK_S_PER_DAY); /* the second of its day, from midnight */
    int64_t year;
    int field[5];
    int i, n;

    if (s < 0)
        s += CLOCK_S_PER_DAY;
    clock_civil(clock_floor_div(t, CLOCK_S_PER_DAY), &year, &field[0], &field[1]);
    if (year - CLOCK_TM_YEAR0 < INT_MIN || year - CLOCK_TM_YEAR0 > INT_MAX)
        return 0;
    field[2] = s / 3600;
    field[3] = s / 60 % 60;
    field[4] = s % 60;
    n = snprintf(text, sizeof(text), "%lld", (long long)year);
    for (i = 0; i < 5; i++) {
        text[n] = seps[i];
        clock_two(text + n + 1, field[i]);
        n += 3;
    }
    if ((size_t)n >= outlen)
        return 0;
    text[n] = '\0';
    memcpy(out, text, (size_t)n + 1);
    return (size_t)n;
}

int hostplat_utc_stamp(char *out, size_t outlen)
{
    int64_t now = hostplat_wall_s();
    size_t n;

    if (now != HMON_TIME_UNKNOWN && (n = hostplat_utc_text(now, out, outlen)) != 0 &&
        n + 1 < outlen) {
        out[n] = 'Z';
        out[n + 1] = '\0';
        return 0;
    }
    snprintf(out, outlen, "%s", HOSTPLAT_STAMP_UNKNOWN);
    return -1;
}
