// test_runner.cpp - hmon_get_status_device with real child processes: exit
// codes, signals, a removed program, argument splitting and its trace line.
#include "daemon_test_support.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <string.h>
#include <unistd.h>

namespace {

hmon_test_record make_record(const std::string &method, const char *device = "dev")
{
    hmon_test_record r;
    memset(&r, 0, sizeof(r));
    snprintf(r.method, sizeof(r.method), "%s", method.c_str());
    snprintf(r.device, sizeof(r.device), "%s", device);
    r.severity = HMON_SEV_MAJOR;
    r.retries = HMON_TEST_RETRIES;
    return r;
}

class RunnerTest : public DaemonTest {
protected:
    void SetUp() override { reset_daemon(9); }
};

struct ExitCase {
    const char *name;
    const char *body;
    int32_t result;
    const char *status; // the status word in the trace line
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ExitCase &c, std::ostream *os) { *os << c.name; }

class RunnerExit : public RunnerTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(RunnerExit, ResultAndTracedStatus)
{
    const ExitCase &c = GetParam();
    hmon_test_record r = make_record(dir.script("t", c.body), "fan0");
    EXPECT_EQ(c.result, hmon_get_status_device(&r));
    EXPECT_EQ(std::vector<std::string>{std::string("HMON:exec test fan0 sts:") + c.status + "\n"},
              trace_texts());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunnerExit,
    ::testing::Values(ExitCase{"ExitZero", "exit 0", 0, "0"},
                      ExitCase{"ExitOne", "exit 1", -1, "256"},
                      ExitCase{"ExitThree", "exit 3", -1, "768"},
                      ExitCase{"ExitTwoFiftyFive", "exit 255", -1, "65280"},
                      ExitCase{"KilledBySigkill", "kill -9 $$", -1, "9"},
                      ExitCase{"KilledBySigterm", "kill -15 $$", -1, "15"},
                      ExitCase{"PrintsToBothStreams", "echo out; echo err >&2; exit 0", 0, "0"}),
    [](const ::testing::TestParamInfo<ExitCase> &i) { return std::string(i.param.name); });

TEST_F(RunnerTest, RemovedProgramFailsWithExitCode255)
{
    std::string prog = dir.script("gone", "exit 0");
    hmon_test_record r = make_record(prog);
    unlink(prog.c_str());
    EXPECT_EQ(-1, hmon_get_status_device(&r));
    EXPECT_EQ(std::vector<std::string>{"HMON:exec test dev sts:65280\n"}, trace_texts());
}

TEST_F(RunnerTest, FileThatIsNotAProgramFails)
{
    std::string path = dir.write("data", "\x7f" "ELFnot really\n", 0755);
    hmon_test_record r = make_record(path);
    EXPECT_EQ(-1, hmon_get_status_device(&r));
}

// However a run is made (bare, under a limit, with its output kept), a
// program that cannot be executed fails it with the status a child whose
// exec failed has always shown, and the loop's run tells the exec's errno.
TEST_F(RunnerTest, ProgramThatCannotBeExecutedIsToldAlikeByEveryKindOfRun)
{
    struct Case {
        const char *name;
        std::string path;
        int err;
    };
    const Case cases[] = {
        {"missing", dir.at("absent"), ENOENT},
        {"not executable", dir.write("plain", "exit 0\n", 0644), EACCES},
        {"not a program", dir.write("data", "\x7f" "ELFnot really\n", 0755), ENOEXEC},
    };
    for (const Case &c : cases) {
        for (int32_t limit : {0, 30}) {
            for (int32_t keep : {0, 1}) {
                std::string what = std::string(c.name) + " limit " + std::to_string(limit) +
                                   " keep " + std::to_string(keep);
                hmon_test_record r = make_record(c.path);
                hmon_run_info info;
                memset(&info, 0, sizeof(info));
                info.keep_output = keep;
                rec_clear_log();
                EXPECT_EQ(-1, hmon_run_test(&r, limit, &info)) << what;
                EXPECT_EQ(HMON_RUN_NO_START, info.outcome) << what;
                EXPECT_EQ(c.err, info.code) << what;
                EXPECT_STREQ("", info.output) << what;
                EXPECT_EQ(std::vector<std::string>{"HMON:exec test dev sts:65280\n"},
                          trace_texts())
                    << what;
            }
        }
    }
}

// A child that cannot be waited for (SIGCHLD ignored, so the kernel reaps
// it at once) has no known result: the test fails, never passes. SIGCHLD is
// ignored anew before each run: a child reaped before its pidfd could be
// opened makes the wait fall back to the self-pipe, whose handler then
// takes SIGCHLD's place, and the next child could be waited for after all.
TEST_F(RunnerTest, ChildThatCannotBeWaitedForFails)
{
    struct sigaction ign, old;
    memset(&ign, 0, sizeof(ign));
    ign.sa_handler = SIG_IGN;
    ASSERT_EQ(0, sigaction(SIGCHLD, &ign, &old));
    hmon_test_record r = make_record(dir.script("t", "exit 0"));
    int32_t result = hmon_get_status_device(&r);
    std::vector<std::string> traced = trace_texts();
    hmon_run_info info;
    memset(&info, 0, sizeof(info));
    ASSERT_EQ(0, sigaction(SIGCHLD, &ign, NULL));
    int32_t told = hmon_run_test(&r, 0, &info);
    ASSERT_EQ(0, sigaction(SIGCHLD, &ign, NULL));
    int32_t limited = hmon_get_status_device_limited(&r, 30); // its wait must end too
    hmon_run_info kept;
    memset(&kept, 0, sizeof(kept));
    kept.keep_output = 1; // waited for without a limit, the output drained meanwhile
    ASSERT_EQ(0, sigaction(SIGCHLD, &ign, NULL));
    int32_t kept_result = hmon_run_test(&r, 0, &kept);
    sigaction(SIGCHLD, &old, NULL);
    EXPECT_EQ(-1, limited);
    EXPECT_EQ(-1, kept_result);
    EXPECT_EQ(-1, result);
    EXPECT_EQ(std::vector<std::string>{"HMON:exec test dev sts:-1\n"}, traced);
    // The loop's run tells no exit code it never saw: not 0, which reads as a pass.
    EXPECT_EQ(-1, told);
    EXPECT_EQ(HMON_RUN_EXITED, info.outcome);
    EXPECT_EQ(-1, info.code);
}

// With SIGCHLD ignored, a program that ends before the daemon opens a
// descriptor to wait on it (it is started by then, and gone at once) is
// still a run that cannot be waited for, and SIGCHLD stays ignored: the
// daemon puts no handler of its own in its place. Many quick runs, as
// only some end that soon.
TEST_F(RunnerTest, QuickChildUnderIgnoredSigchldLeavesItIgnored)
{
    struct sigaction ign, old, now;
    memset(&ign, 0, sizeof(ign));
    ign.sa_handler = SIG_IGN;
    ASSERT_EQ(0, sigaction(SIGCHLD, &ign, &old));
    int passed = 0;
    for (int i = 0; i < 200; i++) {
        hmon_test_record r = make_record("/bin/true");
        passed += hmon_get_status_device_limited(&r, 30) == 0;
    }
    ASSERT_EQ(0, sigaction(SIGCHLD, &old, &now));
    EXPECT_EQ(0, passed);
    EXPECT_EQ((void *)SIG_IGN, (void *)now.sa_handler);
}

// Where the kernel has pidfd_open, a limited run waits on a pidfd and never
// takes SIGCHLD over, so what the platform's libraries set for it stands.
TEST_F(RunnerTest, LimitedRunLeavesSigchldAloneWhereAPidfdWaits)
{
#ifdef SYS_pidfd_open
    int probe = (int)syscall(SYS_pidfd_open, getpid(), 0);
#else
    int probe = -1;
    errno = ENOSYS;
#endif
    if (probe < 0 && errno == ENOSYS)
        GTEST_SKIP() << "no pidfd_open on this kernel: the daemon waits on SIGCHLD";
    if (probe >= 0)
        close(probe);
    hmon_test_record r = make_record(dir.script("t", "exit 0"));
    EXPECT_EQ(0, hmon_get_status_device_limited(&r, 30));
    EXPECT_EQ(0, hmon_get_status_device_limited(&r, 30)); // and the next run too
    struct sigaction now;
    ASSERT_EQ(0, sigaction(SIGCHLD, NULL, &now));
    EXPECT_FALSE(now.sa_flags & SA_SIGINFO);
    EXPECT_EQ((void *)SIG_DFL, (void *)now.sa_handler);
}

// The child shares the daemon's memory until its exec, so no handler of the
// daemon's may run in it: every signal is blocked across the start (the
// child empties its own mask), and the caller's mask, whatever it held, is
// set back after, on a plain and on a limited run.
TEST_F(RunnerTest, EverySignalIsBlockedAcrossTheStartAndTheMaskSetBack)
{
    sigset_t usr2, before, after, full;
    sigemptyset(&usr2);
    sigaddset(&usr2, SIGUSR2);
    ASSERT_EQ(0, pthread_sigmask(SIG_BLOCK, &usr2, &before));
    ASSERT_EQ(0, pthread_sigmask(SIG_SETMASK, NULL, &before));
    sigfillset(&full);
    hmon_test_record r = make_record(dir.script("t", "exit 0"));
    for (int32_t limit : {0, 30}) {
        record_sigmasks(true);
        EXPECT_EQ(0, hmon_get_status_device_limited(&r, limit));
        record_sigmasks(false);
        ASSERT_EQ(0, pthread_sigmask(SIG_SETMASK, NULL, &after));
        std::vector<sigset_t> masks = recorded_sigmasks();
        ASSERT_EQ(2u, masks.size()) << "limit " << limit;
        for (int signo = 1; signo < NSIG; signo++) {
            EXPECT_EQ(sigismember(&full, signo), sigismember(&masks[0], signo)) << signo;
            EXPECT_EQ(sigismember(&before, signo), sigismember(&masks[1], signo)) << signo;
            EXPECT_EQ(sigismember(&before, signo), sigismember(&after, signo)) << signo;
        }
    }
    ASSERT_EQ(0, pthread_sigmask(SIG_UNBLOCK, &usr2, NULL));
}

// The child of a failed exec is a copy of the daemon: it must end without
// flushing the daemon's stdio buffers, or their text is written twice.
TEST_F(RunnerTest, FailedExecLeavesTheDaemonsBufferedOutputAlone)
{
    std::string path = dir.write("data", "not a program\n", 0755);
    FILE *f = fopen(dir.at("buffered").c_str(), "w");
    ASSERT_NE(nullptr, f);
    fputs("once\n", f); /* held in the stream's buffer until fclose */
    hmon_test_record r = make_record(path);
    EXPECT_EQ(-1, hmon_get_status_device(&r));
    fclose(f);
    EXPECT_EQ("once\n", dir.read("buffered"));
}

// The script writes its own name and each argument on a line of `out`.
std::string args_script(const ScratchDir &dir)
{
    return dir.script("args", "for a in \"$0\" \"$@\"; do echo \"[$a]\"; done > " + dir.at("out") +
                                  "\necho \"$#\" >> " + dir.at("out"));
}

struct SplitCase {
    const char *name;
    const char *args; // appended to the script's path
    const char *seen; // what the script wrote after its own name
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const SplitCase &c, std::ostream *os) { *os << c.name; }

class RunnerSplit : public RunnerTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(RunnerSplit, ProgramSeesTokensAsArguments)
{
    const SplitCase &c = GetParam();
    std::string prog = args_script(dir);
    hmon_test_record r = make_record(prog + c.args);
    ASSERT_EQ(0, hmon_get_status_device(&r));
    EXPECT_EQ("[" + prog + "]\n" + c.seen, dir.read("out"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunnerSplit,
    ::testing::Values(SplitCase{"NoArguments", "", "0\n"},
                      SplitCase{"CommasAndEmptyRuns", " a,b,,c", "[a]\n[b]\n[c]\n3\n"},
                      SplitCase{"SevenTokensKeepFive", " 1 2 3 4 5 6 7", "[1]\n[2]\n[3]\n[4]\n[5]\n5\n"},
                      SplitCase{"TabSeparates", "\tx", "[x]\n1\n"},
                      SplitCase{"TrailingDelimiters", " a \n, ", "[a]\n1\n"}),
    [](const ::testing::TestParamInfo<SplitCase> &i) { return std::string(i.param.name); });

TEST_F(RunnerTest, MethodIsCutInPlaceAfterEachToken)
{
    std::string prog = args_script(dir);
    hmon_test_record r = make_record(prog + " a,b");
    ASSERT_EQ(0, hmon_get_status_device(&r));
    EXPECT_EQ(prog, std::string(r.method));
    size_t n = prog.size();
    EXPECT_EQ('\0', r.method[n]);
    EXPECT_STREQ("a", r.method + n + 1);
    EXPECT_STREQ("b", r.method + n + 3);
}

TEST_F(RunnerTest, NoTokenStillForksAndFails)
{
    hmon_test_record r = make_record(" ,\t");
    EXPECT_EQ(-1, hmon_get_status_device(&r));
    EXPECT_EQ(std::vector<std::string>{"HMON:exec test dev sts:65280\n"}, trace_texts());
}

TEST_F(RunnerTest, BelowLevelNineNoLineButPendingStepRunsOnce)
{
    rec_set_level(8);
    hmon_test_record r = make_record(dir.script("t", "exit 0"));
    EXPECT_EQ(0, hmon_get_status_device(&r));
    EXPECT_EQ(0, rec_count("log_debug"));
    EXPECT_EQ(1, rec_count("isDebugLevelChanged"));
}

TEST_F(RunnerTest, ChildIsReapedAndOthersAreNotWaitedFor)
{
    // A child of our own that is still running must not be taken for the
    // test's end: the runner waits for its own pid.
    pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        pause();
        _exit(0);
    }
    hmon_test_record r = make_record(dir.script("t", "exit 3"));
    EXPECT_EQ(-1, hmon_get_status_device(&r));
    EXPECT_EQ(std::vector<std::string>{"HMON:exec test dev sts:768\n"}, trace_texts());
    // The test's child is gone; only ours is left to reap.
    int st;
    EXPECT_EQ(0, waitpid(-1, &st, WNOHANG));
    kill(other, SIGKILL);
    EXPECT_EQ(other, waitpid(other, &st, 0));
    EXPECT_EQ(-1, waitpid(-1, &st, WNOHANG));
}

void on_alarm(int) {}

TEST_F(RunnerTest, WaitCutShortBySignalIsRetried)
{
    // SIGALRM without SA_RESTART interrupts the wait while the test runs;
    // a wait that gave up would leave the status at 0, a pass.
    struct sigaction sa, old;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = on_alarm;
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(0, sigaction(SIGALRM, &sa, &old));
    struct itimerval tv;
    memset(&tv, 0, sizeof(tv));
    tv.it_value.tv_usec = 100000;
    tv.it_interval.tv_usec = 100000;
    ASSERT_EQ(0, setitimer(ITIMER_REAL, &tv, NULL));

    hmon_test_record r = make_record(dir.script("t", "sleep 1; exit 3"));
    int32_t result = hmon_get_status_device(&r);

    memset(&tv, 0, sizeof(tv));
    setitimer(ITIMER_REAL, &tv, NULL);
    sigaction(SIGALRM, &old, NULL);
    EXPECT_EQ(-1, result);
    EXPECT_EQ(std::vector<std::string>{"HMON:exec test dev sts:768\n"}, trace_texts());
}

} // namespace
