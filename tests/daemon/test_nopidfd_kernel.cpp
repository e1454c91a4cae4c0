// test_nopidfd_kernel.cpp - the daemon built with pidfd_open, on a kernel
// that has none (before 5.3): the first limited run learns it from ENOSYS
// and every run waits through the SIGCHLD self-pipe, asking no more; and,
// with no descriptor for the self-pipe either, a kept run's wait still ticks.
// Linked with syscall wrapped, so that pidfd_open answers ENOSYS here, and
// pipe2 wrapped, so that the self-pipe can be refused.
#include "daemon_test_support.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

extern "C" long __real_syscall(long number, ...);
extern "C" int __real_pipe2(int fds[2], int flags);

namespace {
int g_pidfd_calls = 0;
int g_no_self_pipe = 0; // refuse the one non-blocking pipe: the SIGCHLD self-pipe
int g_self_pipe_made = 0;
} // namespace

extern "C" int __wrap_pipe2(int fds[2], int flags)
{
    if (!(flags & O_NONBLOCK))
        return __real_pipe2(fds, flags);
    if (g_no_self_pipe) {
        errno = EMFILE;
        return -1;
    }
    g_self_pipe_made = 1;
    return __real_pipe2(fds, flags);
}

extern "C" long __wrap_syscall(long number, ...)
{
    va_list ap;
    long a[6];

    va_start(ap, number);
    for (int i = 0; i < 6; i++)
        a[i] = va_arg(ap, long);
    va_end(ap);
#ifdef SYS_pidfd_open
    if (number == SYS_pidfd_open) {
        g_pidfd_calls++;
        errno = ENOSYS;
        return -1;
    }
#endif
    return __real_syscall(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

namespace {

TEST_F(DaemonTest, WithoutPidfdOpenInTheKernelEveryRunWaitsOnTheSelfPipe)
{
#ifndef SYS_pidfd_open
    GTEST_SKIP() << "built without pidfd_open: the NoPidfd tests cover this";
#endif
    struct stat in_before, in_after;
    ASSERT_EQ(0, fstat(STDIN_FILENO, &in_before));
    hmon_test_record r;
    memset(&r, 0, sizeof(r));
    snprintf(r.method, sizeof(r.method), "%s", dir.script("t", "exit 0").c_str());
    snprintf(r.device, sizeof(r.device), "dev");
    hmon_test_record slow = r;
    snprintf(slow.method, sizeof(slow.method), "%s", dir.script("slow", "sleep 300").c_str());
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(0, hmon_get_status_device_limited(&r, 30)) << i;
    EXPECT_EQ(-1, hmon_get_status_device_limited(&slow, 1)); // the limit still holds
    EXPECT_EQ(1, g_pidfd_calls) << "asked the kernel again after ENOSYS";
    ASSERT_EQ(0, fstat(STDIN_FILENO, &in_after)); // never taken for a pidfd and closed
    EXPECT_EQ(in_before.st_ino, in_after.st_ino);
    struct sigaction now;
    ASSERT_EQ(0, sigaction(SIGCHLD, NULL, &now));
    EXPECT_TRUE(now.sa_flags & SA_SIGINFO) << "the self-pipe's handler is not in place";
}

// With no pidfd and no descriptor for the self-pipe, a kept run without a
// limit whose program closes its output and runs on has nothing left to
// poll: the wait must still tick to see the program end, not sleep for ever.
TEST_F(DaemonTest, WithNoWaiterAKeptRunSeesItsProgramEndAfterItsOutputCloses)
{
    if (g_self_pipe_made)
        GTEST_SKIP() << "an earlier test in this process made the self-pipe, which stays";
    hmon_test_record r;
    hmon_run_info info;
    memset(&r, 0, sizeof(r));
    memset(&info, 0, sizeof(info));
    snprintf(r.method, sizeof(r.method), "%s",
             dir.script("t", "echo bye; exec >&- 2>&-; sleep 1; exit 3").c_str());
    snprintf(r.device, sizeof(r.device), "dev");
    info.keep_output = 1;
    g_no_self_pipe = 1;
    alarm(20); // a wait that sleeps for ever ends the test here
    EXPECT_EQ(-1, hmon_run_test(&r, 0, &info));
    alarm(0);
    g_no_self_pipe = 0;
    EXPECT_STREQ("bye", info.output);
    EXPECT_EQ(HMON_RUN_EXITED, info.outcome);
    EXPECT_EQ(3, info.code);
}

} // namespace
