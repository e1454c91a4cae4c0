/* test_e2e_notify.cpp - hmond under a service manager, played by the test:
 * it binds the socket NOTIFY_SOCKET names, starts a real hmond-cwd with it,
 * and takes READY=1 only once start-up has loaded its file and the command
 * endpoint answers (a real hmonctl finds it there at once); a reload as the
 * unit's ExecReload= makes loads the file again; a daemon whose file does not
 * load says nothing. */
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_platform.h"
#include "host_test_support.h"

namespace {

const int kWait = 30; /* seconds to wait for what must come */

class E2eNotifyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        struct sockaddr_un sa;
        notify_path = rd.dir + "/notify";
        memset(&sa, 0, sizeof(sa));
        sa.sun_family = AF_UNIX;
        ASSERT_LT(notify_path.size(), sizeof(sa.sun_path));
        memcpy(sa.sun_path, notify_path.c_str(), notify_path.size());
        manager_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(0, bind(manager_fd, (struct sockaddr *)&sa, sizeof(sa)));
        pass = rd.dir + "/pass.sh";
        ASSERT_TRUE(write_file(pass, "#!/bin/sh\nexit 0\n", 0755));
    }
    void TearDown() override
    {
        if (daemon > 0) {
            kill(daemon, SIGKILL);
            wait_exit(daemon);
        }
        close(manager_fd);
    }
    void config(const std::vector<std::string> &sections)
    {
        std::string text = "[general]\npolltime = 1\ndelay = 1\n";
        for (const std::string &s : sections)
            text += "[" + s + "]\nMethod = " + pass + "\nDevice = " + s + "\nSeverity = minor\n";
        ASSERT_TRUE(write_file(rd.dir + "/hmon.cfg", text, 0644));
    }
    void start()
    {
        setenv(HOSTPLAT_NOTIFY_SOCKET_ENV, notify_path.c_str(), 1);
        daemon = spawn_process({HMOND_CWD_PATH}, rd.dir, "/dev/null", rd.dir + "/hmond.trace");
        unsetenv(HOSTPLAT_NOTIFY_SOCKET_ENV);
        ASSERT_GT(daemon, 0);
    }
    /* The next datagram within `seconds`, or "" when none came. */
    std::string next_message(int seconds)
    {
        struct pollfd pfd = {manager_fd, POLLIN, 0};
        char buf[256];
        if (poll(&pfd, 1, seconds * 1000) != 1)
            return "";
        ssize_t n = recv(manager_fd, buf, sizeof(buf), 0);
        return n > 0 ? std::string(buf, (size_t)n) : "";
    }
    ProcResult ctl(const std::vector<std::string> &args)
    {
        std::vector<std::string> argv = {HMONCTL_PATH, "--timeout", "10"};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_process(argv, rd.dir);
    }
    std::string status() { return ctl({"status", "--json"}).out; }

    TempRunDir rd;
    std::string notify_path, pass;
    int manager_fd = -1;
    pid_t daemon = -1;
};

TEST_F(E2eNotifyTest, ReadyOnceLoadedAndServingThenReloadLoadsTheFileAgain)
{
    /* Without its file the daemon exits and says nothing. */
    start();
    EXPECT_EQ(1, wait_exit(daemon));
    daemon = -1;
    EXPECT_EQ("", next_message(0));

    config({"psu"});
    start();
    ASSERT_EQ("READY=1", next_message(kWait)) << read_file(rd.dir + "/hmond.trace");
    /* Ready means loaded, with its snapshot written, and commands answered. */
    EXPECT_NE(std::string::npos, status().find("\"section\": \"psu\"")) << status();
    ProcResult begin = ctl({"begin"});
    EXPECT_EQ(0, begin.status) << begin.err;
    EXPECT_EQ("", next_message(1)) << "readiness is said once";

    /* systemctl reload: the unit runs hmonctl reload on the start-up file. */
    config({"psu", "fan"});
    ProcResult reload = ctl({"reload", rd.dir + "/hmon.cfg"});
    EXPECT_EQ(0, reload.status) << reload.err;
    EXPECT_NE(std::string::npos, status().find("\"section\": \"fan\"")) << status();
}

} // namespace
