/* test_clock.cpp - the host platform's clock for waits: the monotonic one,
 * and the wall clock only where that cannot be read. The wall clock's own
 * answers are tried where they are used (test_ras.cpp, the tools' tests). */
#include <stdlib.h>
#include <time.h>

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

} // namespace
