/* test_clock.cpp - the host platform's clock for waits: the monotonic one,
 * and the wall clock only where that cannot be read; and the UTC text of a
 * time, held to the C library's gmtime_r and strftime. The wall clock's own
 * answers are tried where they are used (test_ras.cpp, the tools' tests). */
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

#include <gtest/gtest.h>

#include "clock_shim.h"
#include "host_platform.h"

namespace {

/* The platform's clock for waits is the monotonic one, never the wall
 * clock (one set back would hold every wait off), but the wall clock where
 * the monotonic one cannot be read (so that waits still end). The two are
 * decades apart, so either is told from the other. */
TEST(Clocks, WaitsGoByTheMonotonicClockAndByTheWallClockOnlyWithoutIt)
{
    const struct {
        const char *clock;
        clockid_t like;
    } cases[] = {{"", CLOCK_MONOTONIC}, {HMON_TEST_CLOCK_FAIL_MONOTONIC, CLOCK_REALTIME}};
    for (const auto &c : cases) {
        setenv(HMON_TEST_CLOCK_ENV, c.clock, 1);
        int64_t got = hostplat_mono_ms();
        unsetenv(HMON_TEST_CLOCK_ENV);
        struct timespec ts;
        ASSERT_EQ(0, clock_gettime(c.like, &ts));
        int64_t want = (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
        EXPECT_LE(want - 1000, got) << c.clock;
        EXPECT_GE(want, got) << c.clock;
    }
}

/* What the C library makes of t: "%Y-%m-%dT%H:%M:%S", or "" where
 * gmtime_r has no date for it. */
std::string libc_utc(int64_t t)
{
    time_t tt = (time_t)t;
    struct tm tm;
    char text[64];

    if (gmtime_r(&tt, &tm) == NULL || strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%S", &tm) == 0)
        return "";
    return text;
}

std::string our_utc(int64_t t)
{
    char text[HOSTPLAT_STAMP_LEN];
    size_t n = hostplat_utc_text(t, text, sizeof(text));

    EXPECT_EQ(n == 0 ? 0 : strlen(text), n) << t;
    return n == 0 ? "" : text;
}

/* The text of a time is the C library's, day by day over 2,600 years of
 * every kind of year (leap, century, the 400th, before year 0) and at each
 * hour of a day, and the years the library takes end where ours end. */
TEST(Clocks, UtcTextIsTheCLibrarysDateWhereverThatHasOne)
{
    const int64_t s_per_day = 86400;
    const int64_t first = -62198755200LL; /* -0001-01-01 */
    const int64_t last = 16725225600LL;   /* 2500-01-01 */

    for (int64_t t = first; t < last; t += 11 * s_per_day + 3607)
        ASSERT_EQ(libc_utc(t), our_utc(t)) << t;
    const int64_t cases[] = {
        0, -1, s_per_day - 1, s_per_day,
        951782399, 951782400, 951868800,     /* 2000-02-28/29, 03-01 */
        4107456000LL, 4107542400LL,          /* 2100-02-28, 03-01: no leap day */
        HMON_TEST_PAST_2038,
        -62135596801LL, -62135596800LL,      /* the end of year 0, year 1 */
        253402300799LL, 253402300800LL,      /* 9999-12-31T23:59:59, 10000 */
        -67768040609740800LL,                /* the first day of the lowest year */
        67767976233532799LL,                 /* the end of the highest year %Y shows */
    };
    for (int64_t t : cases)
        EXPECT_EQ(libc_utc(t), our_utc(t)) << t;
    /* Past the years a struct tm holds there is no date, as gmtime_r has
     * none; at the top the library's %Y would wrap, so only the edge is
     * held to it. */
    const struct {
        int64_t t;
        bool dated;
    } edges[] = {
        {-67768040609740801LL, false}, {-67768040609740800LL, true},
        {67768036191676799LL, true},   {67768036191676800LL, false},
        {INT64_MIN, false},            {INT64_MAX, false},
    };
    for (const auto &e : edges) {
        time_t tt = (time_t)e.t;
        struct tm tm;
        EXPECT_EQ(e.dated, gmtime_r(&tt, &tm) != NULL) << e.t;
        EXPECT_EQ(e.dated, !our_utc(e.t).empty()) << e.t;
    }
    EXPECT_EQ("2147485547-12-31T23:59:59", our_utc(67768036191676799LL));
}

/* The text goes in whole with its terminator or not at all, and never past
 * the room it is given. */
TEST(Clocks, UtcTextTakesNoRoomItDoesNotHave)
{
    const std::string want = "2040-01-01T00:00:00";
    for (size_t room : {want.size() - 1, want.size(), want.size() + 1}) {
        char text[HOSTPLAT_STAMP_LEN];
        memset(text, 'x', sizeof(text));
        size_t n = hostplat_utc_text(HMON_TEST_PAST_2038, text, room);
        if (room > want.size()) {
            EXPECT_EQ(want.size(), n);
            EXPECT_EQ(want, std::string(text));
            EXPECT_EQ('x', text[room]) << "written past the room given";
        } else {
            EXPECT_EQ(0u, n) << room;
            EXPECT_EQ('x', text[0]) << room;
        }
    }
}

} // namespace
