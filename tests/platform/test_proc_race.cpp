/* test_proc_race.cpp - a process reaped after its stat file is opened and
 * before it is read: its start time is not learned, as for a process that
 * is gone; and the start time found in stat texts of every shape. Linked
 * with openat wrapped, so that the test can reap it at that very moment, or
 * hand over a stat text of its own. */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "host_platform.h"
#include "host_test_support.h"

/* Set by a test: the process to kill and reap once its stat file is open. */
static pid_t reap_after_open;

extern "C" int __real_openat(int dfd, const char *name, int flags, ...);
extern "C" int __real_openat64(int dfd, const char *name, int flags, ...);

/* Set by a test: a file whose text stands in for the next stat file opened. */
static const char *stat_stand_in;

/* Reaps the process the test named when `name` is a stat file just opened. */
static void reap_if_asked(int fd, const char *name)
{
    if (fd >= 0 && reap_after_open > 0 && strcmp(name, "stat") == 0) {
        int saved = errno;
        kill(reap_after_open, SIGKILL);
        waitpid(reap_after_open, NULL, 0);
        reap_after_open = 0;
        errno = saved;
    }
}

extern "C" int __wrap_openat(int dfd, const char *name, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = wrapped_open_mode(flags, ap);
    va_end(ap);
    if (stat_stand_in != NULL && strcmp(name, "stat") == 0)
        return __real_openat(AT_FDCWD, stat_stand_in, flags, mode);
    int fd = __real_openat(dfd, name, flags, mode);
    reap_if_asked(fd, name);
    return fd;
}

/* With 64-bit file offsets on a 32-bit ABI the library calls this name. */
extern "C" int __wrap_openat64(int dfd, const char *name, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = wrapped_open_mode(flags, ap);
    va_end(ap);
    if (stat_stand_in != NULL && strcmp(name, "stat") == 0)
        return __real_openat64(AT_FDCWD, stat_stand_in, flags, mode);
    int fd = __real_openat64(dfd, name, flags, mode);
    reap_if_asked(fd, name);
    return fd;
}

TEST(ProcRace, AProcessReapedBeforeItsStatIsReadHasNoStartTime)
{
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        pause();
        _exit(0);
    }
    ASSERT_NE(0, hostplat_proc_started(child)); /* alive: learned */
    reap_after_open = child;
    EXPECT_EQ(0, hostplat_proc_started(child));
    EXPECT_EQ(0, reap_after_open) << "the stat file was never opened";
    if (reap_after_open > 0) {
        kill(child, SIGKILL);
        waitpid(child, NULL, 0);
    }
}

// The start time is the 20th field after the name's last ')', whatever the
// name holds; a text that ends before it gives none.
TEST(ProcRace, TheStartTimeIsReadPastTheNameOrNotAtAll)
{
    static const struct {
        const char *text;
        int64_t started;
    } cases[] = {
        {"42 (hmond) S 1 1 1 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 123456789 8 9\n", 123456789},
        {"42 (a) b) c) S 1 1 1 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 987 8 9\n", 987},
        {"42 (hmond) S 1 1 1 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0\n", 0},
        {"42 (hmond) S 1 1 1 0\n", 0},
        {"42 hmond S 1 1 1 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 5 8 9\n", 0},
    };
    TempRunDir tmp;
    std::string path = tmp.dir + "/stat";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(write_file(path, c.text, 0644));
        stat_stand_in = path.c_str();
        int64_t started = hostplat_proc_started(getpid());
        stat_stand_in = NULL;
        EXPECT_EQ(c.started, started);
    }
}
