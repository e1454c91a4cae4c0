// test_timeout.cpp - the time limit per test: the Timeout key, a program
// that overruns its limit (and the processes it started) ended by SIGTERM or
// SIGKILL and counted as a failed run, retries after an overrun, and
// programs that end in time.
#include "daemon_test_support.h"

#include "clock_shim.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

namespace {

hmon_test_record make_record(const std::string &method)
{
    hmon_test_record r;
    memset(&r, 0, sizeof(r));
    snprintf(r.method, sizeof(r.method), "%s", method.c_str());
    snprintf(r.device, sizeof(r.device), "%s", "fan0");
    r.severity = HMON_SEV_MINOR;
    r.retries = HMON_TEST_RETRIES;
    return r;
}

double now_s()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

// True while `pid` exists and is not a zombie (an orphan that a container's
// init has not reaped yet is dead all the same).
bool running(pid_t pid)
{
    if (kill(pid, 0) != 0)
        return false;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line))
        return false;
    size_t close = line.rfind(')');
    return close == std::string::npos || line.compare(close + 2, 1, "Z") != 0;
}

// Waits a while for a killed process to be gone; SIGKILL takes effect when
// the process is next scheduled, not when kill returns.
bool gone_soon(pid_t pid)
{
    for (int i = 0; i < 500 && running(pid); i++)
        usleep(10000);
    return !running(pid);
}

pid_t read_pid(const ScratchDir &dir, const std::string &name)
{
    std::string text = dir.read(name);
    return text.empty() ? -1 : (pid_t)atoi(text.c_str());
}

// How long the overrunning programs would run if nothing ended them; far
// beyond any limit used here, so an early end can only be the limit's doing.
const char *const kLong = "300";

class TimeoutTest : public DaemonTest {
protected:
    void SetUp() override { reset_daemon(9); }
};

struct OverrunCase {
    const char *name;
    const char *prelude; // shell lines before the program starts its sleeper
    const char *status;  // the raw wait status in the run's trace line
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const OverrunCase &c, std::ostream *os) { *os << c.name; }

class TimeoutOverrun : public TimeoutTest, public ::testing::WithParamInterface<OverrunCase> {};

TEST_P(TimeoutOverrun, FailsAndEndsItsWholeGroup)
{
    const OverrunCase &c = GetParam();
    // The program forks a sleeper of its own, then sleeps itself.
    std::string prog = dir.script("t", std::string(c.prelude) + "sleep " + kLong + " &\necho $! > " +
                                           dir.at("bg") + "\nsleep " + kLong);
    hmon_test_record r = make_record(prog);

    double start = now_s();
    EXPECT_EQ(-1, hmon_get_status_device_limited(&r, 1));
    double took = now_s() - start;

    // Ended by the limit (plus the grace time), not by the program's end.
    EXPECT_LT(took, 60.0);
    EXPECT_EQ((std::vector<std::string>{"HMON:test fan0 timed out after 1 s\n",
                                        std::string("HMON:exec test fan0 sts:") + c.status + "\n"}),
              trace_texts());
    pid_t bg = read_pid(dir, "bg");
    ASSERT_GT(bg, 0);
    EXPECT_TRUE(gone_soon(bg)) << "the program's own child outlived it";
    int st;
    EXPECT_EQ(-1, waitpid(-1, &st, WNOHANG)) << "the test's child was not reaped";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TimeoutOverrun,
    ::testing::Values(OverrunCase{"EndsOnSigterm", "", "15"},
                      // Ignored signals stay ignored in the sleepers too, so
                      // only the SIGKILL after the grace time ends them.
                      OverrunCase{"IgnoresSigtermKilledAfterGrace", "trap '' TERM\n", "9"},
                      // The grace time lets a program that catches SIGTERM
                      // end in its own way (exit 3: raw status 768).
                      OverrunCase{"CatchesSigtermAndEndsInItsOwnWay", "trap 'exit 3' TERM\n", "768"}),
    [](const ::testing::TestParamInfo<OverrunCase> &i) { return std::string(i.param.name); });

// An overrun is ended at its limit whatever the wall clock does: it keeps
// the time only where the monotonic clock cannot be read, and is never read
// in its place while that one can (a clock set back would hold the limit
// off).
TEST_F(TimeoutTest, AnOverrunIsEndedWhateverTheClocksDo)
{
    for (const char *clock : {HMON_TEST_CLOCK_FAIL_MONOTONIC, HMON_TEST_CLOCK_BACKWARDS}) {
        hmon_test_record r = make_record(dir.script("t", std::string("sleep ") + kLong));
        const std::string told = "HMON:test fan0 timed out after 1 s\n";
        std::vector<std::string> said = trace_texts();
        long before = std::count(said.begin(), said.end(), told);
        double start = now_s();
        setenv(HMON_TEST_CLOCK_ENV, clock, 1);
        int32_t rc = hmon_get_status_device_limited(&r, 1);
        unsetenv(HMON_TEST_CLOCK_ENV);
        EXPECT_EQ(-1, rc) << clock;
        EXPECT_LT(now_s() - start, 60.0) << clock;
        said = trace_texts();
        EXPECT_EQ(before + 1, std::count(said.begin(), said.end(), told)) << clock;
    }
}

TEST_F(TimeoutTest, SleeperLeftBehindByAnEndedProgramIsKilled)
{
    // The program itself ends on SIGTERM; its sleeper ignores it and would
    // live on in the group without the final SIGKILL.
    std::string prog = dir.script("t", "(trap '' TERM; sleep " + std::string(kLong) + ") &\necho $! > " +
                                           dir.at("bg") + "\nsleep " + kLong);
    hmon_test_record r = make_record(prog);
    EXPECT_EQ(-1, hmon_get_status_device_limited(&r, 1));
    pid_t bg = read_pid(dir, "bg");
    ASSERT_GT(bg, 0);
    EXPECT_TRUE(gone_soon(bg));
}

struct InTimeCase {
    const char *name;
    const char *body;
    int32_t limit;
    int32_t result;
    const char *status;
};

void PrintTo(const InTimeCase &c, std::ostream *os) { *os << c.name; }

class TimeoutInTime : public TimeoutTest, public ::testing::WithParamInterface<InTimeCase> {};

TEST_P(TimeoutInTime, JudgedAsWithoutLimit)
{
    const InTimeCase &c = GetParam();
    hmon_test_record r = make_record(dir.script("t", c.body));
    EXPECT_EQ(c.result, hmon_get_status_device_limited(&r, c.limit));
    EXPECT_EQ(std::vector<std::string>{std::string("HMON:exec test fan0 sts:") + c.status + "\n"},
              trace_texts());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TimeoutInTime,
    ::testing::Values(InTimeCase{"PassesWithLimit", "exit 0", 30, 0, "0"},
                      InTimeCase{"FailsWithLimit", "exit 3", 30, -1, "768"},
                      InTimeCase{"SignalledWithLimit", "kill -9 $$", 30, -1, "9"},
                      InTimeCase{"ZeroIsNoLimit", "exit 0", 0, 0, "0"},
                      InTimeCase{"NegativeIsNoLimit", "exit 1", -5, -1, "256"}),
    [](const ::testing::TestParamInfo<InTimeCase> &i) { return std::string(i.param.name); });

TEST_F(TimeoutTest, MissingProgramWithLimitFailsWithExitCode255)
{
    hmon_test_record r = make_record(dir.at("absent"));
    EXPECT_EQ(-1, hmon_get_status_device_limited(&r, 30));
    EXPECT_EQ(std::vector<std::string>{"HMON:exec test fan0 sts:65280\n"}, trace_texts());
}

// The program writes its pid and its process group id to `out`.
std::string group_script(const ScratchDir &dir)
{
    return dir.script("g", "echo $$ $(cut -d' ' -f5 /proc/$$/stat) > " + dir.at("out"));
}

TEST_F(TimeoutTest, LimitedProgramLeadsItsOwnGroup)
{
    hmon_test_record r = make_record(group_script(dir));
    ASSERT_EQ(0, hmon_get_status_device_limited(&r, 30));
    int pid = 0, pgid = 0;
    ASSERT_EQ(2, sscanf(dir.read("out").c_str(), "%d %d", &pid, &pgid));
    EXPECT_EQ(pid, pgid);
}

// Run without a limit, by itself or by the loop (which asks for the run's
// outcome), a program stays in the daemon's group.
TEST_F(TimeoutTest, WithoutLimitProgramStaysInTheDaemonsGroup)
{
    hmon_test_record r = make_record(group_script(dir));
    ASSERT_EQ(0, hmon_get_status_device_limited(&r, 0));
    int pid = 0, pgid = 0;
    ASSERT_EQ(2, sscanf(dir.read("out").c_str(), "%d %d", &pid, &pgid));
    EXPECT_EQ((int)getpgrp(), pgid);

    hmon_run_info info;
    memset(&info, 0, sizeof(info));
    ASSERT_EQ(0, hmon_run_test(&r, 0, &info));
    ASSERT_EQ(2, sscanf(dir.read("out").c_str(), "%d %d", &pid, &pgid));
    EXPECT_EQ((int)getpgrp(), pgid);
}

// How many pidfds this process holds.
int open_pidfds()
{
    int n = 0;
    for (int fd = 0; fd < 1024; fd++) {
        char link[64];
        char proc[32];
        snprintf(proc, sizeof(proc), "/proc/self/fd/%d", fd);
        ssize_t len = readlink(proc, link, sizeof(link) - 1);
        if (len > 0) {
            link[len] = '\0';
            n += strcmp(link, "anon_inode:[pidfd]") == 0;
        }
    }
    return n;
}

// Started with standard input closed, the daemon gets descriptor 0 for its
// first waiter (the pidfd, or the self-pipe's read end where there is no
// pidfd_open): it is used and closed like any other, the self-pipe is made
// once, and no limited run leaves a descriptor behind.
TEST_F(TimeoutTest, LimitedRunsWithStandardInputClosedSpendNoDescriptor)
{
    int saved = dup(STDIN_FILENO);
    close(STDIN_FILENO);
    hmon_test_record r = make_record(dir.script("t", "exit 0"));
    double start = now_s();
    int32_t first = hmon_get_status_device_limited(&r, 30);
    int after_first = open_descriptors();
    int32_t second = hmon_get_status_device_limited(&r, 30);
    int32_t third = hmon_get_status_device_limited(&r, 30);
    double took = now_s() - start;
    int after_third = open_descriptors();
    int pidfds = open_pidfds();
    int ticking = rec_count_trace("HMON:test %s has no descriptor to wait with: its "
                                  "time limit is kept by a look every %d ms\n");
    if (saved >= 0) {
        dup2(saved, STDIN_FILENO);
        close(saved);
    }
    EXPECT_EQ(0, first);
    EXPECT_EQ(0, second);
    EXPECT_EQ(0, third);
    EXPECT_EQ(after_first, after_third);
    EXPECT_EQ(0, pidfds);
    EXPECT_EQ(0, ticking); // descriptor 0 is a descriptor to wait with
    EXPECT_LT(took, 20.0) << "the runs were held to their 30 s limits";
}

// With no descriptor to be had for a waiter, a program that ends at once is
// still seen to end at once, and passes; it is not held to its limit.
TEST_F(TimeoutTest, QuickProgramPassesWhenNoDescriptorIsLeft)
{
    hmon_test_record r = make_record(dir.script("t", "exit 0"));
    int32_t result;
    double took;
    {
        NoDescriptorLeft none;
        ASSERT_TRUE(none.ready());
        double start = now_s();
        result = hmon_get_status_device_limited(&r, 20);
        took = now_s() - start;
    }
    EXPECT_EQ(0, result);
    EXPECT_LT(took, 10.0) << "held to its 20 s limit";
}

// The program makes its own group before its exec, so the group holds when
// the daemon's side of the fork runs late, after the exec, when the daemon
// can no longer set it.
TEST_F(TimeoutTest, LimitedProgramLeadsItsOwnGroupWhenTheDaemonRunsLate)
{
    hmon_test_record r = make_record(group_script(dir));
    for (int32_t limit : {1, 30}) {
        set_fork_parent_lag_ms(300);
        int32_t result = hmon_get_status_device_limited(&r, limit);
        set_fork_parent_lag_ms(0);
        ASSERT_EQ(0, result) << limit;
        int pid = 0, pgid = 0;
        ASSERT_EQ(2, sscanf(dir.read("out").c_str(), "%d %d", &pid, &pgid));
        EXPECT_EQ(pid, pgid) << "limit " << limit;
    }
}

TEST_F(TimeoutTest, OverrunBelowLevelFourIsNotTraced)
{
    rec_set_level(3);
    hmon_test_record r = make_record(dir.script("t", std::string("sleep ") + kLong));
    EXPECT_EQ(-1, hmon_get_status_device_limited(&r, 1));
    EXPECT_EQ(0, rec_count("log_debug"));
}

// ---- the loader and the poll loop ------------------------------------------

class TimeoutLoopTest : public TimeoutTest {
protected:
    // Loads polltime 7, delay 3 and one test section t1 with `extra` keys.
    void load(const std::string &body, const std::string &extra)
    {
        std::string prog = dir.script("t1", body);
        std::string cfg = "[general]\npolltime = 7\ndelay = 3\n[t1]\nMethod = " + prog +
                          "\nDevice = d1\nSeverity = minor\n" + extra;
        ASSERT_EQ(0, hmon_parse_config(dir.write("hmon.cfg", cfg).c_str()));
        rec_clear_log();
    }
};

struct KeyCase {
    const char *name;
    const char *line; // the Timeout line of the section, or ""
    int32_t limit;
};

void PrintTo(const KeyCase &c, std::ostream *os) { *os << c.name; }

class TimeoutKey : public TimeoutLoopTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(TimeoutKey, ReadLikePolltimeWithoutTrace)
{
    const KeyCase &c = GetParam();
    rec_set_level(4);
    std::string prog = dir.script("ok", "exit 0");
    std::string cfg = std::string("[general]\npolltime = 7\ndelay = 3\n[T1]\nMethod = ") + prog +
                      "\nDevice = d1\nSeverity = minor\n" + c.line;
    ASSERT_EQ(0, hmon_parse_config(dir.write("hmon.cfg", cfg).c_str()));
    std::vector<const hmon_test_entry *> list = walk_list();
    ASSERT_EQ(1u, list.size());
    EXPECT_EQ(c.limit, list[0]->limit_s);
    EXPECT_STREQ("t1", list[0]->section);
    EXPECT_EQ(std::vector<std::string>{}, trace_texts());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TimeoutKey,
    ::testing::Values(KeyCase{"Missing", "", 0}, KeyCase{"One", "Timeout = 1\n", 1},
                      KeyCase{"AnyCase", "TIMEOUT = 12\n", 12}, KeyCase{"Zero", "Timeout = 0\n", 0},
                      KeyCase{"Negative", "Timeout = -3\n", 0},
                      KeyCase{"NotANumber", "Timeout = abc\n", 0},
                      KeyCase{"WithUnit", "Timeout = 15s\n", 15}),
    [](const ::testing::TestParamInfo<KeyCase> &i) { return std::string(i.param.name); });

TEST_F(TimeoutLoopTest, OverrunIsRetriedLikeAFailedRun)
{
    // The first run hangs; the second passes at once.
    std::string cnt = dir.at("count");
    load("c=$(cat " + cnt + " 2>/dev/null || echo 0); c=$((c+1)); echo $c > " + cnt +
             "\n[ $c -gt 1 ] || sleep " + kLong,
         "Timeout = 1\n");
    hmon_scanning = 1;
    EXPECT_EQ(7, hmon_poll_cycle());
    EXPECT_EQ("2\n", dir.read("count"));
    EXPECT_EQ((std::vector<std::string>{"HMON:test d1 timed out after 1 s\n", "HMON:exec test d1 sts:15\n",
                                        "HMON:exec test d1 sts:0\n"}),
              trace_texts());
    EXPECT_TRUE(sent_events().empty());
}

TEST_F(TimeoutLoopTest, OverrunOnEveryRunReportsTheFailureOnce)
{
    // Two retries keep the run short: three overruns of 1 s each.
    load(std::string("sleep ") + kLong, "Timeout = 1\n");
    scanlist.next->rec.retries = 2;
    hmon_scanning = 1;
    EXPECT_EQ(7, hmon_poll_cycle());
    EXPECT_EQ(3, rec_count_trace("HMON:test %s timed out after %d s\n"));
    std::vector<hmon_event> ev = sent_events();
    ASSERT_EQ(1u, ev.size());
    EXPECT_EQ(-1, ev[0].rec.status);
    EXPECT_STREQ("d1", ev[0].rec.device);
}

} // namespace
