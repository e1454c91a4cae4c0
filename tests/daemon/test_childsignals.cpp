// test_childsignals.cpp - a test program starts with every signal at its
// default action and none blocked, whatever the daemon ignores or blocks:
// the runner without and with a time limit (the latter also on the build
// whose waiter handles SIGCHLD).
#include "daemon_test_support.h"

#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Exits 0 only when this shell started with nothing blocked or ignored.
const char kCheckSignals[] =
    "while read k v; do\n"
    "  case $k in SigBlk:|SigIgn:) case $v in *[!0]*) exit 1 ;; esac ;; esac\n"
    "done < /proc/$$/status\n"
    "exit 0";

class ChildSignals : public DaemonTest, public ::testing::WithParamInterface<int32_t> {
protected:
    void SetUp() override
    {
        DaemonTest::SetUp();
        script_ = dir.script("sigcheck", kCheckSignals);
        struct sigaction ign;
        memset(&ign, 0, sizeof(ign));
        ign.sa_handler = SIG_IGN;
        sigemptyset(&ign.sa_mask);
        ASSERT_EQ(0, sigaction(SIGUSR2, &ign, &old_usr2_));
        ASSERT_EQ(0, sigaction(SIGPIPE, &ign, &old_pipe_));
        ASSERT_EQ(0, sigaction(SIGHUP, &ign, &old_hup_)); /* signal 1, as under nohup */
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGUSR1);
        sigaddset(&block, SIGTERM);
        ASSERT_EQ(0, pthread_sigmask(SIG_BLOCK, &block, &old_mask_));
    }
    void TearDown() override
    {
        pthread_sigmask(SIG_SETMASK, &old_mask_, NULL);
        sigaction(SIGUSR2, &old_usr2_, NULL);
        sigaction(SIGPIPE, &old_pipe_, NULL);
        sigaction(SIGHUP, &old_hup_, NULL);
        DaemonTest::TearDown();
    }
    std::string script_;
    struct sigaction old_usr2_, old_pipe_, old_hup_;
    sigset_t old_mask_;
};

// The check itself sees inherited state: run as a plain fork and exec, the
// same program fails, so a pass through the runner means the runner reset it.
TEST_F(ChildSignals, CheckFailsForAPlainExec)
{
    pid_t pid = fork();
    if (pid == 0) {
        execl(script_.c_str(), script_.c_str(), (char *)NULL);
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(1, WEXITSTATUS(status));
}

TEST_P(ChildSignals, TestProgramStartsWithDefaults)
{
    hmon_test_record r;
    memset(&r, 0, sizeof(r));
    snprintf(r.method, sizeof(r.method), "%s", script_.c_str());
    snprintf(r.device, sizeof(r.device), "%s", "sig");
    EXPECT_EQ(0, hmon_get_status_device_limited(&r, GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Limits, ChildSignals, ::testing::Values(0, 30),
                         [](const ::testing::TestParamInfo<int32_t> &i) {
                             return i.param > 0 ? std::string("WithTimeLimit") : std::string("WithoutLimit");
                         });

} // namespace
