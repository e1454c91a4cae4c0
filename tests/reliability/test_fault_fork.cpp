// test_fault_fork.cpp - fault injection: fork fails. The test binary is
// linked with fork wrapped, so a countdown decides which calls of the
// daemon's runner get EAGAIN instead of a child.
#include <errno.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "daemon_test_support.h"

extern "C" pid_t __real_fork(void);
extern "C" pid_t __wrap_fork(void);

namespace {

int forks_to_fail; // the next this many calls fail; then fork works again
int fork_calls;

} // namespace

extern "C" pid_t __wrap_fork(void)
{
    fork_calls++;
    if (forks_to_fail > 0) {
        forks_to_fail--;
        errno = EAGAIN;
        return -1;
    }
    return __real_fork();
}

namespace {

class ForkFault : public DaemonTest {
protected:
    void SetUp() override
    {
        DaemonTest::SetUp();
        forks_to_fail = 0;
        fork_calls = 0;
    }
    void TearDown() override
    {
        forks_to_fail = 0;
        DaemonTest::TearDown();
    }
    // One test that passes whenever it can run at all.
    void load_passing_test()
    {
        std::string cfg = dir.write("hmon.cfg", "[general]\npolltime = 1\ndelay = 1\n"
                                                "[t1]\nMethod = /bin/true\nDevice = d1\n");
        ASSERT_EQ(0, hmon_parse_config(cfg.c_str()));
        hmon_scanning = 1;
        rec_clear_log();
    }
};

// No child was left behind: there is none to reap.
void expect_no_child()
{
    int status;
    EXPECT_EQ(-1, waitpid(-1, &status, WNOHANG));
    EXPECT_EQ(ECHILD, errno);
}

TEST_F(ForkFault, RunnerCountsAFailedForkAsAFailedRun)
{
    hmon_test_record rec = {};
    snprintf(rec.method, sizeof(rec.method), "/bin/true");
    snprintf(rec.device, sizeof(rec.device), "d1");
    forks_to_fail = 1;
    EXPECT_EQ(-1, hmon_get_status_device(&rec));
    EXPECT_EQ(1, fork_calls);
    expect_no_child();
}

TEST_F(ForkFault, PassWithForkDownRetriesThenReportsFailureAndRecovers)
{
    load_passing_test();
    forks_to_fail = 1000;
    EXPECT_EQ(1, hmon_poll_cycle());
    EXPECT_EQ(HMON_TEST_RETRIES + 1, fork_calls);
    std::vector<hmon_event> ev = sent_events();
    ASSERT_EQ(1u, ev.size());
    EXPECT_EQ(-1, ev[0].rec.status);
    EXPECT_STREQ("d1", ev[0].rec.device);
    expect_no_child();

    // fork works again: the next pass runs the test once and reports it back.
    forks_to_fail = 0;
    fork_calls = 0;
    rec_clear_log();
    EXPECT_EQ(1, hmon_poll_cycle());
    EXPECT_EQ(1, fork_calls);
    ev = sent_events();
    ASSERT_EQ(1u, ev.size());
    EXPECT_EQ(0, ev[0].rec.status);
    expect_no_child();
}

TEST_F(ForkFault, ForkFailingForSomeRetriesOnlyChangesNothing)
{
    load_passing_test();
    forks_to_fail = HMON_TEST_RETRIES; // the last run gets its child
    EXPECT_EQ(1, hmon_poll_cycle());
    EXPECT_EQ(HMON_TEST_RETRIES + 1, fork_calls);
    EXPECT_TRUE(sent_events().empty());
    ASSERT_EQ(1u, walk_list().size());
    EXPECT_EQ(0, walk_list()[0]->rec.status);
    expect_no_child();
}

} // namespace
