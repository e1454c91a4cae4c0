/* test_ipc_client.cpp - the sending side of the endpoint against a peer of
 * the test's own that answers, refuses, hangs up or answers short: each gets
 * its own reason, the packet goes out as framed, no descriptor outlives a
 * request, and a caller whose standard input is closed still gets through. */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host_client.h"
#include "host_test_support.h"
#include "host_wire.h"

namespace {

enum PeerWay { ANSWERS, READS_AND_HANGS_UP, HANGS_UP_UNREAD, ANSWERS_SHORT, SILENT };

int count_fds()
{
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    if (d == NULL)
        return -1;
    while (struct dirent *e = readdir(d))
        n += e->d_name[0] != '.';
    closedir(d);
    return n - 1; /* the directory's own */
}

/* A listening endpoint at `path` that takes one connection and treats it
 * as `way` says; what it read is kept in `got`. */
struct Peer {
    Peer(const std::string &path, PeerWay way) : way(way)
    {
        sa.sun_family = AF_UNIX;
        snprintf(sa.sun_path, sizeof(sa.sun_path), "%s", path.c_str());
        listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (listener < 0 || bind(listener, (struct sockaddr *)&sa, sizeof(sa)) != 0 ||
            listen(listener, 1) != 0)
            ADD_FAILURE() << "no listening endpoint at " << path;
        else
            server = std::thread(&Peer::serve, this);
    }
    /* A request that never connected leaves the peer in accept: a
     * connection of its own ends it. */
    ~Peer()
    {
        if (server.joinable()) {
            int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
            if (fd >= 0 && connect(fd, (struct sockaddr *)&sa, sizeof(sa)) == 0)
                shutdown(fd, SHUT_RDWR);
            server.join();
            close(fd);
        }
        close(listener);
    }
    void serve()
    {
        /* accept takes its descriptor before it waits, so one begun while a
         * test holds every descriptor fails at once: it is begun again. */
        int fd;
        for (int tries = 0; (fd = accept4(listener, NULL, NULL, SOCK_CLOEXEC)) < 0 &&
                            errno == EMFILE && tries < 3000;
             tries++)
            usleep(10000);
        struct pollfd pfd = {fd, POLLIN, 0};
        int32_t answer = 42;

        if (fd < 0)
            return;
        poll(&pfd, 1, 10000); /* the packet is in before anything is decided */
        if (way != HANGS_UP_UNREAD) {
            unsigned char buf[HOSTPLAT_IPC_PACKET_MAX + 16];
            ssize_t n = recv(fd, buf, sizeof(buf), 0);
            got.assign(buf, buf + (n > 0 ? n : 0));
        }
        if (way == ANSWERS)
            send(fd, &answer, sizeof(answer), MSG_NOSIGNAL);
        else if (way == ANSWERS_SHORT)
            send(fd, &answer, 2, MSG_NOSIGNAL);
        pfd.events = 0;
        if (way == SILENT)
            poll(&pfd, 1, 10000); /* until the client hangs up */
        close(fd);
    }
    PeerWay way;
    struct sockaddr_un sa = {};
    int listener = -1;
    std::thread server;
    std::vector<unsigned char> got;
};

TEST(IpcClient, EachWayAPeerEndsTheRequestHasItsReason)
{
    const int wait_ms = HOSTPLAT_IPC_WAIT_S * 1000;
    const struct {
        const char *name;
        PeerWay way;
        int timeout_ms;
        int rc;
        const char *reason;
    } cases[] = {{"answers", ANSWERS, wait_ms, 0, ""},
                 {"reads and hangs up", READS_AND_HANGS_UP, wait_ms, -1, "without an answer"},
                 {"hangs up unread", HANGS_UP_UNREAD, wait_ms, -1, "without an answer"},
                 {"answers short", ANSWERS_SHORT, wait_ms, -1, "short answer"},
                 {"stays silent", SILENT, 200, -1, "within 0.2 s"},
                 {"no time at all", SILENT, 0, -1, "within 0 s"}};
    TempRunDir rd;
    std::string sock = rd.dir + "/peer.sock";
    const char msg[] = "abc";

    for (const auto &c : cases) {
        int32_t answer = 7;
        char err[HOSTPLAT_ERR_LEN] = "";
        int fds = count_fds();
        int rc;
        unlink(sock.c_str());
        {
            Peer peer(sock, c.way);
            rc = hostplat_ipc_request_within(sock.c_str(), 0x11223344u, 0x55667788u, msg,
                                             sizeof(msg), c.timeout_ms, &answer, err,
                                             sizeof(err));
        }
        EXPECT_EQ(c.rc, rc) << c.name << ": " << err;
        EXPECT_NE(nullptr, strstr(err, c.reason)) << c.name << ": " << err;
        EXPECT_EQ(c.rc == 0 ? 42 : 7, answer) << c.name;
        EXPECT_EQ(fds, count_fds()) << c.name << ": a descriptor outlived the request";
    }
}

TEST(IpcClient, ThePacketIsTheHeaderAndTheMessage)
{
    TempRunDir rd;
    std::string sock = rd.dir + "/peer.sock";
    const unsigned char msg[] = {1, 2, 3, 0, 5};
    uint32_t cmd = 0x11223344u, arg = 0x55667788u;
    std::vector<unsigned char> want(HOSTPLAT_IPC_HDR_SIZE);
    int32_t answer = 0;
    char err[HOSTPLAT_ERR_LEN] = "";

    memcpy(want.data() + HOSTPLAT_IPC_CMD_OFFSET, &cmd, sizeof(cmd));
    memcpy(want.data() + HOSTPLAT_IPC_ARG_OFFSET, &arg, sizeof(arg));
    want.insert(want.end(), msg, msg + sizeof(msg));
    {
        Peer peer(sock, ANSWERS);
        ASSERT_EQ(0, hostplat_ipc_request(sock.c_str(), cmd, arg, msg, sizeof(msg), &answer,
                                          err, sizeof(err)))
            << err;
        peer.server.join();
        EXPECT_EQ(want, peer.got);
    }
    unlink(sock.c_str());
    {
        Peer peer(sock, ANSWERS);
        ASSERT_EQ(0, hostplat_ipc_request(sock.c_str(), cmd, arg, msg, 1, &answer, err,
                                          sizeof(err)))
            << err;
        peer.server.join();
        want.resize(HOSTPLAT_IPC_HDR_SIZE + 1);
        EXPECT_EQ(want, peer.got) << "a message of one byte";
    }
    unlink(sock.c_str());
    {
        Peer peer(sock, ANSWERS);
        ASSERT_EQ(0, hostplat_ipc_request(sock.c_str(), cmd, arg, NULL, 0, &answer, err,
                                          sizeof(err)))
            << err;
        peer.server.join();
        want.resize(HOSTPLAT_IPC_HDR_SIZE);
        EXPECT_EQ(want, peer.got) << "a request without a message is the header alone";
    }
}

/* hmonctl started from cron or with <&- gets descriptor 0 for its socket. */
TEST(IpcClient, AClosedStandardInputStillGetsItsAnswer)
{
    TempRunDir rd;
    std::string sock = rd.dir + "/peer.sock";
    int32_t answer = 0;
    char err[HOSTPLAT_ERR_LEN] = "";
    Peer peer(sock, ANSWERS);
    int saved = dup(STDIN_FILENO);

    ASSERT_GE(saved, 0);
    close(STDIN_FILENO);
    int rc = hostplat_ipc_request(sock.c_str(), 1, 2, NULL, 0, &answer, err, sizeof(err));
    dup2(saved, STDIN_FILENO);
    close(saved);
    EXPECT_EQ(0, rc) << err;
    EXPECT_EQ(42, answer);
}

/* A path fills sun_path only with room for its NUL. */
TEST(IpcClient, ASocketPathTooLongForTheAddressIsRefusedByName)
{
    struct sockaddr_un sa;
    const size_t room = sizeof(sa.sun_path);
    const struct {
        size_t len;
        const char *reason;
    } cases[] = {{room, "too long"}, {room - 1, "cannot connect"}};

    for (const auto &c : cases) {
        std::string path = "/tmp/" + std::string(c.len - 5, 'x');
        int32_t answer = 7;
        char err[HOSTPLAT_ERR_LEN] = "";
        EXPECT_EQ(-1, hostplat_ipc_request(path.c_str(), 1, 2, NULL, 0, &answer, err,
                                           sizeof(err)));
        EXPECT_NE(nullptr, strstr(err, c.reason)) << c.len << ": " << err;
        EXPECT_EQ(7, answer);
    }
}

/* A caller out of descriptors is told so, not that the peer is missing. */
TEST(IpcClient, OutOfDescriptorsTheReasonIsTheSocket)
{
    TempRunDir rd;
    std::string sock = rd.dir + "/peer.sock";
    Peer peer(sock, ANSWERS);
    struct rlimit old, none;
    std::vector<int> held;
    int32_t answer = 7;
    char err[HOSTPLAT_ERR_LEN] = "";
    int fd;

    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &old));
    none = old;
    none.rlim_cur = (rlim_t)count_fds() + 8;
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &none));
    while ((fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0)
        held.push_back(fd);
    int rc = hostplat_ipc_request(sock.c_str(), 1, 2, NULL, 0, &answer, err, sizeof(err));
    for (int h : held)
        close(h);
    setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_EQ(-1, rc);
    EXPECT_NE(nullptr, strstr(err, "socket: ")) << err;
    EXPECT_EQ(7, answer);
    /* Let the peer's accept end. */
    EXPECT_EQ(0, hostplat_ipc_request(sock.c_str(), 1, 2, NULL, 0, &answer, err, sizeof(err)))
        << err;
}

/* The reason fills what room the caller gives, one byte at the least. */
TEST(IpcClient, TheReasonIsCutToTheCallersRoom)
{
    char err[8];
    int fds = count_fds();

    memset(err, 'x', sizeof(err));
    EXPECT_EQ(-1, hostplat_ipc_request("/nonexistent/sock", 1, 2, NULL, 0, NULL, err, 1));
    EXPECT_EQ('\0', err[0]);
    EXPECT_EQ('x', err[1]);
    EXPECT_EQ(-1, hostplat_ipc_request("/nonexistent/sock", 1, 2, NULL, 0, NULL, err, sizeof(err)));
    EXPECT_EQ(7u, strlen(err));
    EXPECT_EQ(-1, hostplat_ipc_request("/nonexistent/sock", 1, 2, NULL, 0, NULL, NULL, 0));
    EXPECT_EQ(fds, count_fds()) << "a failed connect left its socket open";
}

} // namespace
