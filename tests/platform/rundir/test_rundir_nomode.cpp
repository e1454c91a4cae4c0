/* test_rundir_nomode.cpp - a socket whose mode cannot be set once it is bound
 * (a security module may refuse the change) is not left in the run directory:
 * the bind fails with that reason and nothing stays at the name. Linked with
 * fchmodat wrapped, so that the test can have it refused. */
#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "host_platform.h"
#include "host_test_support.h"

static bool refuse_mode;

extern "C" int __real_fchmodat(int dfd, const char *name, mode_t mode, int flags);

extern "C" int __wrap_fchmodat(int dfd, const char *name, mode_t mode, int flags)
{
    if (refuse_mode) {
        errno = EACCES;
        return -1;
    }
    return __real_fchmodat(dfd, name, mode, flags);
}

namespace {

TEST(RunDirectoryNoMode, ASocketWhoseModeCannotBeSetIsNotLeftBound)
{
    TempRunDir rd;
    struct stat st;

    ASSERT_EQ(0, hostplat_make_rundir());
    for (bool refused : {true, false}) {
        int sock = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        ASSERT_GE(sock, 0);
        refuse_mode = refused;
        errno = 0;
        int rc = hostplat_rundir_bind(sock, "s.sock");
        int err = errno;
        refuse_mode = false;
        close(sock);
        if (refused) {
            EXPECT_EQ(-1, rc);
            EXPECT_EQ(EACCES, err);
            EXPECT_NE(0, lstat(rd.in_run("s.sock").c_str(), &st));
        } else {
            /* The same name is bound as soon as the mode can be set. */
            EXPECT_EQ(0, rc);
            ASSERT_EQ(0, lstat(rd.in_run("s.sock").c_str(), &st));
            EXPECT_TRUE(S_ISSOCK(st.st_mode));
            EXPECT_EQ(0600u, st.st_mode & 07777);
        }
    }
}

} // namespace
