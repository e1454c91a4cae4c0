/* test_notify.cpp - readiness for a service manager: svcmgr_ready sends one
 * "READY=1" datagram to the socket NOTIFY_SOCKET names (a path, or an
 * abstract name written with '@'), nothing when it is unset or empty, and
 * for a value it cannot use or a socket nobody reads it says why and keeps
 * no descriptor. */
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "host_platform.h"
#include "host_test_support.h"
#include "platform.h"

namespace {

/* A datagram socket the test reads, bound to `name` (a leading '@': the
 * abstract name after it). */
struct Manager {
    explicit Manager(const std::string &name)
    {
        struct sockaddr_un sa;
        memset(&sa, 0, sizeof(sa));
        sa.sun_family = AF_UNIX;
        memcpy(sa.sun_path, name.c_str(), name.size());
        if (name[0] == '@')
            sa.sun_path[0] = '\0';
        fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        bound = bind(fd, (struct sockaddr *)&sa,
                     (socklen_t)(offsetof(struct sockaddr_un, sun_path) + name.size())) == 0;
    }
    ~Manager() { close(fd); }
    /* The datagrams that have arrived, one per line. */
    std::string received()
    {
        std::string all;
        char buf[256];
        ssize_t n;
        while ((n = recv(fd, buf, sizeof(buf), 0)) >= 0)
            all += std::string(buf, (size_t)n) + "\n";
        return all;
    }
    int fd;
    bool bound;
};

struct Notified {
    int rc;
    std::string err;
};

Notified notify_with(const char *value)
{
    Notified r;
    if (value == nullptr)
        unsetenv(HOSTPLAT_NOTIFY_SOCKET_ENV);
    else
        setenv(HOSTPLAT_NOTIFY_SOCKET_ENV, value, 1);
    {
        StderrCapture cap;
        r.rc = svcmgr_ready();
        r.err = cap.text();
    }
    unsetenv(HOSTPLAT_NOTIFY_SOCKET_ENV);
    return r;
}

TEST(Notify, ReadyGoesToThePathOrAbstractNameGiven)
{
    TempRunDir tree;
    const std::string abstract = "@hmon-notify-test-" + std::to_string(getpid());
    for (const std::string &name : {tree.dir + "/notify", abstract}) {
        Manager m(name);
        ASSERT_TRUE(m.bound) << name;
        std::set<int> fds = open_fds();
        Notified r = notify_with(name.c_str());
        EXPECT_EQ(0, r.rc) << name;
        EXPECT_EQ("", r.err) << name;
        EXPECT_EQ("READY=1\n", m.received()) << name;
        EXPECT_EQ(fds, open_fds()) << name << ": a descriptor kept";
    }
    /* With standard input closed, the socket is descriptor 0. */
    Manager m(tree.dir + "/notify0");
    setenv(HOSTPLAT_NOTIFY_SOCKET_ENV, (tree.dir + "/notify0").c_str(), 1);
    int in = dup(0);
    close(0);
    int rc = svcmgr_ready();
    dup2(in, 0);
    close(in);
    unsetenv(HOSTPLAT_NOTIFY_SOCKET_ENV);
    EXPECT_EQ(0, rc);
    EXPECT_EQ("READY=1\n", m.received());
}

TEST(Notify, NothingIsSentWhenNobodyAsked)
{
    TempRunDir tree;
    Manager m(tree.dir + "/notify");
    for (const char *value : {(const char *)nullptr, ""}) {
        Notified r = notify_with(value);
        EXPECT_EQ(0, r.rc);
        EXPECT_EQ("", r.err);
    }
    EXPECT_EQ("", m.received());
}

TEST(Notify, AValueItCannotUseIsRefusedWithAReason)
{
    TempRunDir tree;
    /* One byte more than the address holds with its NUL. */
    const std::string too_long = "/" + std::string(sizeof(((struct sockaddr_un *)0)->sun_path) - 1, 'x');
    const struct {
        std::string value;
        const char *why;
    } cases[] = {
        {"relative/notify", "names no Unix socket"},
        {"vsock:2:1234", "names no Unix socket"},
        {too_long, "names no Unix socket"},
        {tree.dir + "/nobody", "No such file or directory"},
    };
    for (const auto &c : cases) {
        std::set<int> fds = open_fds();
        Notified r = notify_with(c.value.c_str());
        EXPECT_EQ(-1, r.rc) << c.value;
        EXPECT_EQ(1, count_lines_with(r.err, "readiness not sent")) << c.value << r.err;
        EXPECT_NE(std::string::npos, r.err.find(c.why)) << c.value << r.err;
        EXPECT_EQ(fds, open_fds()) << c.value << ": a descriptor kept";
    }
}

/* With no descriptor left, nothing can be sent, and it says so. */
TEST(Notify, NoDescriptorLeftIsSaid)
{
    TempRunDir tree;
    Manager m(tree.dir + "/notify");
    setenv(HOSTPLAT_NOTIFY_SOCKET_ENV, (tree.dir + "/notify").c_str(), 1);
    struct rlimit saved, none;
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &saved));
    int rc;
    std::string err;
    {
        StderrCapture cap;
        int lowest = dup(0);
        close(lowest);
        none = saved;
        none.rlim_cur = (rlim_t)lowest;
        ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &none));
        rc = svcmgr_ready();
        setrlimit(RLIMIT_NOFILE, &saved);
        err = cap.text();
    }
    unsetenv(HOSTPLAT_NOTIFY_SOCKET_ENV);
    EXPECT_EQ(-1, rc);
    EXPECT_NE(std::string::npos, err.find("readiness not sent: socket: Too many open files")) << err;
    EXPECT_EQ("", m.received());
}

/* The longest path that fits is used as it is. */
TEST(Notify, ThePathMayFillTheAddress)
{
    TempRunDir tree;
    std::string name = tree.dir + "/";
    name += std::string(sizeof(((struct sockaddr_un *)0)->sun_path) - 1 - name.size(), 'n');
    Manager m(name);
    ASSERT_TRUE(m.bound) << name;
    EXPECT_EQ(0, notify_with(name.c_str()).rc);
    EXPECT_EQ("READY=1\n", m.received());
}

} // namespace
