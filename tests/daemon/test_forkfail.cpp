// test_forkfail.cpp - a run whose child cannot be created fails: in a child
// process that may start no further process (a user with a process limit
// of 0), the runner reports -1 and traces the status -1, and the end of an
// earlier child is never taken for the test's.
#include "daemon_test_support.h"

#include <errno.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const uid_t kNobody = 65534;

TEST_F(DaemonTest, ForkFailureCountsAsFailedRun)
{
    rec_set_level(9);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // A child of its own that has ended and not been waited for: a run
        // that cannot fork must not take its end for the test's.
        pid_t earlier = fork();
        if (earlier == 0)
            _exit(0);
        if (earlier < 0)
            _exit(2);
        struct rlimit none = {0, 0};
        if ((geteuid() == 0 && setuid(kNobody) != 0) || setrlimit(RLIMIT_NPROC, &none) != 0)
            _exit(2);
        hmon_test_record r;
        memset(&r, 0, sizeof(r));
        snprintf(r.method, sizeof(r.method), "/bin/true");
        snprintf(r.device, sizeof(r.device), "dev");
        int32_t result = hmon_get_status_device(&r);
        std::vector<std::string> t = trace_texts();
        bool ok = result == -1 && t.size() == 1 && t[0] == "HMON:exec test dev sts:-1\n";
        hmon_run_info info;
        memset(&info, 0, sizeof(info));
        rec_clear_log();
        bool told = hmon_run_test(&r, 0, &info) == -1 && info.outcome == HMON_RUN_NO_START &&
                    info.code == EAGAIN && // the loop's run says why it could not start
                    trace_texts() == std::vector<std::string>{"HMON:exec test dev sts:-1\n"};
        _exit(!ok ? 1 : !told ? 3 : 0);
    }
    int st = 0;
    ASSERT_EQ(pid, waitpid(pid, &st, 0));
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(0, WEXITSTATUS(st))
        << "2: could not drop the process limit, 1: wrong result or trace, 3: wrong outcome";
}

} // namespace
