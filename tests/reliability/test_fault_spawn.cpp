// test_fault_spawn.cpp - fault injection: no child can be made. The test
// binary is linked with posix_spawn wrapped, so a countdown decides which
// starts of the daemon's runner get an error (EAGAIN unless a test says
// otherwise) instead of a child.
#include <errno.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "daemon_test_support.h"

extern "C" int __real_posix_spawn(pid_t *pid, const char *path,
                                  const posix_spawn_file_actions_t *fa,
                                  const posix_spawnattr_t *attr, char *const argv[],
                                  char *const envp[]);
extern "C" int __wrap_posix_spawn(pid_t *pid, const char *path,
                                  const posix_spawn_file_actions_t *fa,
                                  const posix_spawnattr_t *attr, char *const argv[],
                                  char *const envp[]);

namespace {

int starts_to_fail; // the next this many starts fail; then they work again
int start_calls;
int start_error = EAGAIN; // what a failing start gives

} // namespace

extern "C" int __wrap_posix_spawn(pid_t *pid, const char *path,
                                  const posix_spawn_file_actions_t *fa,
                                  const posix_spawnattr_t *attr, char *const argv[],
                                  char *const envp[])
{
    start_calls++;
    if (starts_to_fail > 0) {
        starts_to_fail--;
        return start_error; // and *pid as it was, as the C library leaves it
    }
    return __real_posix_spawn(pid, path, fa, attr, argv, envp);
}

namespace {

class SpawnFault : public DaemonTest {
protected:
    void SetUp() override
    {
        DaemonTest::SetUp();
        starts_to_fail = 0;
        start_calls = 0;
        start_error = EAGAIN;
    }
    void TearDown() override
    {
        starts_to_fail = 0;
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
// and the loop's run tells why; a start whose child could not exec (any
// other error) shows the status of exit code 255, as a failed exec does.
TEST_F(SpawnFault, RunnerCountsAFailedStartAsAFailedRun)
{
    struct Case {
        int err;
        const char *traced;
    };
    const Case cases[] = {
        {EAGAIN, "HMON:exec test d1 sts:-1\n"},
        {ENOMEM, "HMON:exec test d1 sts:-1\n"},
        {E2BIG, "HMON:exec test d1 sts:65280\n"},
    };
    rec_set_level(9);
    for (const Case &c : cases) {
        for (int32_t limit : {0, 30}) {
            hmon_test_record rec = {};
            snprintf(rec.method, sizeof(rec.method), "/bin/true");
            snprintf(rec.device, sizeof(rec.device), "d1");
            hmon_test_record copy = rec;
            start_error = c.err;
            starts_to_fail = 2;
            start_calls = 0;
            rec_clear_log();
            EXPECT_EQ(-1, hmon_get_status_device_limited(&rec, limit)) << c.err;
            hmon_run_info info = {};
            info.keep_output = 1;
            EXPECT_EQ(-1, hmon_run_test(&copy, limit, &info)) << c.err;
            EXPECT_EQ(2, start_calls);
            EXPECT_EQ(HMON_RUN_NO_START, info.outcome) << c.err;
            EXPECT_EQ(c.err, info.code);
            EXPECT_STREQ("", info.output);
            EXPECT_EQ((std::vector<std::string>{c.traced, c.traced}), trace_texts()) << c.err;
            expect_no_child();
        }
    }
}

TEST_F(SpawnFault, PassWithStartsDownRetriesThenReportsFailureAndRecovers)
{
    load_passing_test();
    starts_to_fail = 1000;
    EXPECT_EQ(1, hmon_poll_cycle());
    EXPECT_EQ(HMON_TEST_RETRIES + 1, start_calls);
    std::vector<hmon_event> ev = sent_events();
    ASSERT_EQ(1u, ev.size());
    EXPECT_EQ(-1, ev[0].rec.status);
    EXPECT_STREQ("d1", ev[0].rec.device);
    expect_no_child();

    // starts work again: the next pass runs the test once and reports it back.
    starts_to_fail = 0;
    start_calls = 0;
    rec_clear_log();
    EXPECT_EQ(1, hmon_poll_cycle());
    EXPECT_EQ(1, start_calls);
    ev = sent_events();
    ASSERT_EQ(1u, ev.size());
    EXPECT_EQ(0, ev[0].rec.status);
    expect_no_child();
}

TEST_F(SpawnFault, StartsFailingForSomeRetriesOnlyChangesNothing)
{
    load_passing_test();
    starts_to_fail = HMON_TEST_RETRIES; // the last run gets its child
    EXPECT_EQ(1, hmon_poll_cycle());
    EXPECT_EQ(HMON_TEST_RETRIES + 1, start_calls);
    EXPECT_TRUE(sent_events().empty());
    ASSERT_EQ(1u, walk_list().size());
    EXPECT_EQ(0, walk_list()[0]->rec.status);
    expect_no_child();
}

} // namespace
