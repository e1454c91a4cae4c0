// test_signals.cpp - the handlers hmon_RegisterSigHandler installs, each in
// a child process: monitoring off, and the process ended or not.
#include "daemon_test_support.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct SignalCase {
    const char *name;
    int signo;
    // Picks what the parent checks: true wants death by signo itself, false wants a normal exit
    // with status 0.
    bool ends; // the child dies by the signal
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const SignalCase &c, std::ostream *os) { *os << c.name; }

class SignalTable : public DaemonTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(SignalTable, HandlerTurnsMonitoringOff)
{
    const SignalCase &c = GetParam();
    // The signal is raised in a child because SIGTERM and the others that end the process would
    // take the test runner with them.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        hmon_RegisterSigHandler();
        hmon_scanning = 1;
        raise(c.signo);
        // Reached only if raise returns, as for SIGPIPE; where a death is expected, any exit from
        // here fails WIFSIGNALED. _exit skips the exit handlers and stdio flush inherited from the
        // runner.
        _exit(hmon_scanning == 0 ? 0 : 1);
    }
    int st = 0;
    ASSERT_EQ(pid, waitpid(pid, &st, 0));
    if (c.ends) {
        ASSERT_TRUE(WIFSIGNALED(st));
        EXPECT_EQ(c.signo, WTERMSIG(st));
    } else {
        ASSERT_TRUE(WIFEXITED(st));
        EXPECT_EQ(0, WEXITSTATUS(st));
    }
}

// The last argument turns each name into the test's suffix, so names must be unique and
// alphanumeric.
INSTANTIATE_TEST_SUITE_P(Cases, SignalTable,
                         ::testing::Values(SignalCase{"Pipe", SIGPIPE, false},
                                           SignalCase{"Term", SIGTERM, true},
                                           SignalCase{"Int", SIGINT, true},
                                           SignalCase{"Quit", SIGQUIT, true},
                                           SignalCase{"Abort", SIGABRT, true}),
                         [](const ::testing::TestParamInfo<SignalCase> &i) { return std::string(i.param.name); });

TEST_F(DaemonTest, HandlersAreInstalledForEightSignals)
{
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int sigs[] = {SIGINT, SIGQUIT, SIGILL, SIGABRT, SIGFPE, SIGSEGV, SIGTERM, SIGPIPE};
        for (int s : sigs)
            signal(s, SIG_DFL); /* none inherited from the test's own set-up */
        hmon_RegisterSigHandler();
        void (*first)(int) = signal(SIGINT, SIG_DFL);
        // signal reports a handler only by replacing it, so the first is put back; otherwise the
        // loop's first turn, SIGINT, would find SIG_DFL and exit 1.
        signal(SIGINT, first);
        for (int s : sigs) {
            void (*h)(int) = signal(s, SIG_DFL);
            // Comparing with first alone would pass if nothing were installed, all eight being
            // SIG_DFL.
            if (h == SIG_DFL || h == SIG_IGN || h != first)
                _exit(1);
        }
        _exit(0);
    }
    int st = 0;
    ASSERT_EQ(pid, waitpid(pid, &st, 0));
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(0, WEXITSTATUS(st));
}

} // namespace
