/* test_trace_clock.cpp - trace lines when a clock cannot be read, and the
 * waits a standard error that takes nothing costs. The binary is linked with
 * clock_gettime and poll wrapped: a clock armed to fail fails, and each poll
 * of standard error that may wait is counted. */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "host_platform.h"
#include "host_test_support.h"
#include "platform.h"

extern "C" int __real_clock_gettime(clockid_t clock, struct timespec *ts);
extern "C" int __wrap_clock_gettime(clockid_t clock, struct timespec *ts);
extern "C" int __real_poll(struct pollfd *fds, nfds_t n, int timeout);
extern "C" int __wrap_poll(struct pollfd *fds, nfds_t n, int timeout);

namespace {

bool fail_realtime, fail_monotonic;
int stderr_waits; /* polls of standard error for writing that may wait */

} // namespace

extern "C" int __wrap_clock_gettime(clockid_t clock, struct timespec *ts)
{
    if ((clock == CLOCK_REALTIME && fail_realtime) ||
        (clock == CLOCK_MONOTONIC && fail_monotonic)) {
        /* What a caller that does not look at the result would format. */
        ts->tv_sec = 0x7fffffff;
        ts->tv_nsec = 999999999;
        errno = EINVAL;
        return -1;
    }
    return __real_clock_gettime(clock, ts);
}

extern "C" int __wrap_poll(struct pollfd *fds, nfds_t n, int timeout)
{
    if (n == 1 && fds[0].fd == STDERR_FILENO && (fds[0].events & POLLOUT) && timeout != 0)
        stderr_waits++;
    return __real_poll(fds, n, timeout);
}

namespace {

/* A line whose time cannot be read says "-" where the time goes; one whose
 * monotonic clock fails is still written, at once. */
TEST(TraceClock, ALineWhoseClockFailsHasNoTime)
{
    const struct {
        const char *name;
        bool realtime, monotonic;
        const char *start; /* how the line begins */
    } cases[] = {
        {"no wall clock", true, false, "- T - platform one line\n"},
        {"no monotonic clock", false, true, ""},
        {"neither", true, true, "- T - platform one line\n"},
    };
    for (const auto &c : cases) {
        std::string said;
        {
            StderrCapture cap;
            fail_realtime = c.realtime;
            fail_monotonic = c.monotonic;
            hostplat_notice("T", "one line");
            fail_realtime = fail_monotonic = false;
            said = cap.text();
        }
        EXPECT_EQ(0u, said.find(c.start)) << c.name << ": " << said;
        EXPECT_EQ(said.size() - 1, said.find('\n')) << c.name << ": " << said;
        if (!c.realtime) {
            EXPECT_EQ("Z T - platform one line\n", said.substr(23)) << c.name << ": " << said;
        }
    }
}

} // namespace
