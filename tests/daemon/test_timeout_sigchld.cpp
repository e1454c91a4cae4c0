// test_timeout_sigchld.cpp - the time limit on a daemon built without
// pidfd_open, as on kernels before 5.3: the wait goes through a pipe that a
// SIGCHLD handler writes to, and a handler installed before it still runs.
#include "daemon_test_support.h"

#include <signal.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <thread>

namespace {

volatile sig_atomic_t earlier_calls = 0;

void earlier_handler(int) { earlier_calls = earlier_calls + 1; }

// Traced when the wait falls back to looking at the child on a tick, which
// with descriptors to spare it must never do.
const char kTicking[] = "HMON:test %s has no descriptor to wait with: its time limit "
                        "is kept by a look every %d ms\n";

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

volatile sig_atomic_t earlier_info_calls = 0;
volatile pid_t earlier_info_pid = 0;

void earlier_info_handler(int signo, siginfo_t *info, void *)
{
    if (signo == SIGCHLD && info != NULL && info->si_signo == SIGCHLD) {
        earlier_info_pid = info->si_pid;
        earlier_info_calls = earlier_info_calls + 1;
    }
}

// An earlier handler that takes the signal's details gets them, whole.
TEST_F(DaemonTest, EarlierSiginfoHandlerGetsTheSignalsDetails)
{
    struct sigaction sa, old;
    memset(&sa, 0, sizeof(sa));
    sa.sa_sigaction = earlier_info_handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    ASSERT_EQ(0, sigaction(SIGCHLD, &sa, &old));

    hmon_test_record r = record_for(dir.script("t", "exit 0"));
    EXPECT_EQ(0, hmon_get_status_device_limited(&r, 30));
    EXPECT_GE((int)earlier_info_calls, 1);
    EXPECT_GT((int)earlier_info_pid, 0);
    sigaction(SIGCHLD, &old, NULL);
}

// In the daemon SIGCHLD may land on another thread (the IPC service's);
// then only the handler's byte wakes the wait, and a program that ends at
// once is seen to end then, not when its limit runs out.
TEST_F(DaemonTest, EndIsSeenWhenSigchldLandsOnAnotherThread)
{
    hmon_test_record r = record_for(dir.script("t", "exit 0"));
    int32_t result = 99;
    struct timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    std::thread runner([&] {
        sigset_t chld;
        sigemptyset(&chld);
        sigaddset(&chld, SIGCHLD);
        pthread_sigmask(SIG_BLOCK, &chld, NULL); /* the signal goes to this test's thread */
        result = hmon_get_status_device_limited(&r, 20);
    });
    runner.join();
    clock_gettime(CLOCK_MONOTONIC, &t1);
    EXPECT_EQ(0, result);
    EXPECT_LT(t1.tv_sec - t0.tv_sec, 10); /* far from the 20 s limit */
    EXPECT_EQ(0, rec_count_trace(kTicking));
}

// The end of each run leaves a wake-up byte in the self-pipe; the next run's
// wait takes it and then sleeps, rather than finding the pipe readable for
// its whole length. Run with standard input closed, so the pipe is on 0.
TEST_F(DaemonTest, AWakeUpLeftByTheLastRunIsNotSpunOn)
{
    int saved = dup(STDIN_FILENO);
    close(STDIN_FILENO);
    hmon_test_record quick = record_for(dir.script("quick", "exit 0"));
    hmon_test_record slow = record_for(dir.script("slow", "sleep 2"));
    int32_t first = hmon_get_status_device_limited(&quick, 30);
    struct timespec cpu0, cpu1;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu0);
    int32_t second = hmon_get_status_device_limited(&slow, 30);
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu1);
    if (saved >= 0) {
        dup2(saved, STDIN_FILENO);
        close(saved);
    }
    EXPECT_EQ(0, first);
    EXPECT_EQ(0, second);
    double cpu = (double)(cpu1.tv_sec - cpu0.tv_sec) + (cpu1.tv_nsec - cpu0.tv_nsec) / 1e9;
    EXPECT_LT(cpu, 0.5) << "the wait spun on the self-pipe";
}

TEST_F(DaemonTest, OverrunIsSeenWithoutPidfd)
{
    hmon_test_record r = record_for(dir.script("t", "sleep 300"));
    EXPECT_EQ(-1, hmon_get_status_device_limited(&r, 1));
    EXPECT_EQ(1, rec_count_trace("HMON:test %s timed out after %d s\n"));
    EXPECT_EQ(0, rec_count_trace(kTicking));
}

} // namespace
