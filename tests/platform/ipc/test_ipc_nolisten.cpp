/* test_ipc_nolisten.cpp - an endpoint whose socket may not listen (a
 * security module may refuse it) is refused with that reason and leaves
 * nothing: no socket file, no descriptor, a lock free for the next start.
 * Linked with listen wrapped, so that the test can have it refused. */
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "host_client.h"
#include "host_test_support.h"
#include "platform.h"

static bool refuse_listen;

extern "C" int __real_listen(int fd, int backlog);

extern "C" int __wrap_listen(int fd, int backlog)
{
    if (refuse_listen) {
        errno = EACCES;
        return -1;
    }
    return __real_listen(fd, backlog);
}

namespace {

const uint32_t kCmd = 5;

int32_t answer_42(uint32_t, uint32_t, void *) { return 42; }

TEST(IpcNoListen, AnEndpointThatMayNotListenIsRefusedAndLeavesNothing)
{
    TempRunDir rd;
    std::string sock = rd.in_run(HOSTPLAT_HMOND_SOCK);
    std::string refused = std::string("hmond.sock refused: ") + strerror(EACCES);
    struct stat st;

    ASSERT_EQ(0, hostplat_make_rundir());
    ASSERT_LE(0, fcntl(STDIN_FILENO, F_GETFD)) << "the test wants standard input open";
    std::set<int> before = open_fds();
    {
        StderrCapture cap;
        refuse_listen = true;
        int rc = ipcInit("hmond", 0, HMON_MSG_SIZE, 64);
        refuse_listen = false;
        if (rc == 0)
            hostplat_ipc_shutdown();
        EXPECT_NE(0, rc) << "an endpoint that does not listen was taken as open";
        EXPECT_EQ(1, count_lines_with(cap.text(), refused)) << cap.text();
    }
    EXPECT_NE(0, lstat(sock.c_str(), &st)) << "the socket file was left behind";
    EXPECT_EQ(before, open_fds()) << "the refused endpoint kept a descriptor";

    /* Once listen is allowed, the same endpoint opens and serves. */
    int32_t answer = 0;
    char err[HOSTPLAT_ERR_LEN] = "";
    ASSERT_EQ(0, ipcInit("hmond", 0, HMON_MSG_SIZE, 64));
    ASSERT_EQ(0, ipcRegisterCB(kCmd, answer_42, 0));
    EXPECT_EQ(0, hostplat_ipc_request(sock.c_str(), kCmd, 1, NULL, 0, &answer, err, sizeof(err)))
        << err;
    EXPECT_EQ(42, answer);
    hostplat_ipc_shutdown();
    EXPECT_EQ(before, open_fds());
}

} // namespace
