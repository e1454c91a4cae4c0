// test_timeout_sigchld.cpp - the time limit on a daemon built without
// pidfd_open, as on kernels before 5.3: the wait goes through a pipe that a
// SIGCHLD handler writes to, and a handler installed before it still runs.
#include "daemon_test_support.h"

#include <signal.h>
#include <string.h>

namespace {

volatile sig_atomic_t earlier_calls = 0;

void earlier_handler(int) { earlier_calls = earlier_calls + 1; }

hmon_test_record record_for(const std::string &method)
{
    hmon_test_record r;
    memset(&r, 0, sizeof(r));
    snprintf(r.method, sizeof(r.method), "%s", method.c_str());
    snprintf(r.device, sizeof(r.device), "%s", "psu1");
    return r;
}

TEST_F(DaemonTest, EarlierSigchldHandlerIsStillCalled)
{
    struct sigaction sa, old;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = earlier_handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ASSERT_EQ(0, sigaction(SIGCHLD, &sa, &old));

    hmon_test_record r = record_for(dir.script("t", "exit 0"));
    EXPECT_EQ(0, hmon_get_status_device_limited(&r, 30));
    EXPECT_GE((int)earlier_calls, 1);
    // The daemon's handler took the earlier one's place and chains to it.
    struct sigaction now;
    ASSERT_EQ(0, sigaction(SIGCHLD, NULL, &now));
    EXPECT_NE((void *)earlier_handler, (void *)now.sa_handler);
}

TEST_F(DaemonTest, OverrunIsSeenWithoutPidfd)
{
    hmon_test_record r = record_for(dir.script("t", "sleep 300"));
    EXPECT_EQ(-1, hmon_get_status_device_limited(&r, 1));
    EXPECT_EQ(1, rec_count_trace("HMON:test %s timed out after %d s\n"));
}

} // namespace
