// test_fault_fork.cpp - fault injection: no child can be made. The test
// binary is linked with vfork wrapped, so a countdown decides which starts
// of the daemon's runner get an error (EAGAIN unless a test says otherwise)
// instead of a child; the others get one by fork, which, unlike vfork, a
// wrapper may call and return from.
#include <errno.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "daemon_test_support.h"

extern "C" pid_t __wrap_vfork(void);

namespace {

int forks_to_fail; // the next this many starts fail; then they work again
int fork_calls;
int fork_error = EAGAIN; // what a failing start gives

} // namespace

extern "C" pid_t __wrap_vfork(void)
{
    fork_calls++;
    if (forks_to_fail > 0) {
        forks_to_fail--;
        errno = fork_error;
        return -1;
    }
    return fork();
}

namespace {

class ForkFault : public DaemonTest {
protected:
    void SetUp() override
    {
        DaemonTest::SetUp();
        forks_to_fail = 0;
        fork_calls = 0;
        fork_error = EAGAIN;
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

// A start that makes no child fails the run, traced with the status -1,
// however the run is made, and the loop's run tells why.
TEST_F(ForkFault, RunnerCountsAFailedForkAsAFailedRun)
{
    const std::vector<std::string> traced(2, "HMON:exec test d1 sts:-1\n");
    rec_set_level(9);
    for (int err : {EAGAIN, ENOMEM}) {
        for (int32_t limit : {0, 30}) {
            hmon_test_record rec = {};
            snprintf(rec.method, sizeof(rec.method), "/bin/true");
            snprintf(rec.device, sizeof(rec.device), "d1");
            hmon_test_record copy = rec;
            fork_error = err;
            forks_to_fail = 2;
            fork_calls = 0;
            rec_clear_log();
            EXPECT_EQ(-1, hmon_get_status_device_limited(&rec, limit)) << err;
            hmon_run_info info = {};
            info.keep_output = 1;
            EXPECT_EQ(-1, hmon_run_test(&copy, limit, &info)) << err;
            EXPECT_EQ(2, fork_calls);
            EXPECT_EQ(HMON_RUN_NO_START, info.outcome) << err;
            EXPECT_EQ(err, info.code);
            EXPECT_STREQ("", info.output);
            EXPECT_EQ(traced, trace_texts()) << err;
            expect_no_child();
        }
    }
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
