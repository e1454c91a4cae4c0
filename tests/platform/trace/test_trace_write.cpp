/* test_trace_write.cpp - a trace line whose write standard error cuts
 * short: a signal before it took a byte, or room for one byte alone (a
 * terminal). The rest is written and the line arrives whole, once, with no
 * signal but SIGPIPE held off meanwhile. The binary is linked with write
 * wrapped, so that the first write to standard error after arming does one
 * of these, and each one looks at the signals held off. */
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "host_test_support.h"
#include "platform.h"

extern "C" ssize_t __real_write(int fd, const void *buf, size_t len);
extern "C" ssize_t __wrap_write(int fd, const void *buf, size_t len);

namespace {

enum Fault { NO_FAULT, INTERRUPTED, ONE_BYTE };
Fault armed = NO_FAULT; /* what the next write to standard error does */
sigset_t caller_mask;   /* the signals the test itself holds off */
int held_wrongly;       /* writes to standard error that held off another set */

/* Whether the signals held off now are the caller's and SIGPIPE. */
bool holds_the_callers_and_sigpipe()
{
    sigset_t now;

    if (pthread_sigmask(SIG_BLOCK, NULL, &now) != 0)
        return false;
    for (int sig = 1; sig <= SIGRTMAX; sig++) {
        if (sigismember(&now, sig) != (sig == SIGPIPE || sigismember(&caller_mask, sig)))
            return false;
    }
    return true;
}

} // namespace

extern "C" ssize_t __wrap_write(int fd, const void *buf, size_t len)
{
    Fault fault = fd == STDERR_FILENO ? armed : NO_FAULT;

    if (fd == STDERR_FILENO && !holds_the_callers_and_sigpipe())
        held_wrongly++;
    if (fault != NO_FAULT)
        armed = NO_FAULT;
    if (fault == INTERRUPTED) {
        errno = EINTR;
        return -1;
    }
    return __real_write(fd, buf, fault == ONE_BYTE ? std::min(len, (size_t)1) : len);
}

namespace {

dbg_module_t mod_W = {"HMON", 0, 0, 0};

TEST(TraceWrite, ALineWrittenInPartsArrivesWholeOnce)
{
    const struct {
        const char *name;
        Fault fault;
    } cases[] = {{"a signal before it took a byte", INTERRUPTED},
                 {"room for one byte", ONE_BYTE}};
    ASSERT_EQ(0, pthread_sigmask(SIG_BLOCK, NULL, &caller_mask));
    for (const auto &c : cases) {
        std::string out;
        held_wrongly = 0;
        {
            StderrCapture cap;
            armed = c.fault;
            log_debug("t", 1, &mod_W, 4, "whole");
            armed = NO_FAULT;
            log_debug("t", 2, &mod_W, 4, "next");
            out = cap.text();
        }
        /* The time stamp, then the line to its end. */
        EXPECT_EQ((size_t)24, out.find(" HMON 4 t:1 whole\n")) << c.name << ": " << out;
        EXPECT_EQ(1, count_lines_with(out, " HMON 4 t:2 next")) << c.name << ": " << out;
        EXPECT_EQ(2, std::count(out.begin(), out.end(), '\n')) << c.name << ": " << out;
        EXPECT_EQ(std::string::npos, out.find("lines lost")) << c.name << ": " << out;
        EXPECT_EQ(0, held_wrongly) << c.name << ": a signal other than SIGPIPE was held off";
    }
}

} // namespace
