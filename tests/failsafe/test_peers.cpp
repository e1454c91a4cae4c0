/* test_peers.cpp - peers cannot hold the command service: connections that
 * send nothing are closed after a short wait and do not delay a command
 * behind them, and hmonctl gives up on an answer that does not come within
 * its --timeout, long enough by default for a reload. */
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "host_platform.h"
#include "rig.h"

namespace {

const int kIdleMs = 500; /* what the service gives a connection to send */

int64_t now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/* A connection to path that sends nothing; -1 when none could be made. */
int idle_connection(const std::string &path)
{
    struct sockaddr_un sa;

    memset(&sa, 0, sizeof(sa));
    sa.sun_family = AF_UNIX;
    snprintf(sa.sun_path, sizeof(sa.sun_path), "%s", path.c_str());
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, (struct sockaddr *)&sa, sizeof(sa)) != 0) {
        close(fd);
        fd = -1;
    }
    return fd;
}

/* 1 when the far side has closed fd without a word, within `seconds`. */
int closed_unanswered(int fd, int seconds)
{
    struct pollfd pfd = {fd, POLLIN, 0};
    char byte;

    if (poll(&pfd, 1, seconds * 1000) != 1)
        return 0;
    return recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

class IdleAhead : public Rig, public ::testing::WithParamInterface<int> {};

TEST_P(IdleAhead, StopIsAnsweredAndEveryIdleConnectionIsClosed)
{
    const int idle = GetParam();
    play_ham();
    config(1, {script("probe", 0)});
    start(4);
    ASSERT_TRUE(wait_ready());
    std::vector<int> fds;
    for (int i = 0; i < idle; i++) {
        fds.push_back(idle_connection(rd.in_run(HOSTPLAT_HMOND_SOCK)));
        ASSERT_GE(fds.back(), 0);
    }

    int32_t answer = 99;
    int64_t t0 = now_ms();
    ASSERT_EQ(0, command_within(HMON_CMD_STOP_SCAN, kRigWait * 1000, &answer)) << trace();
    int64_t took = now_ms() - t0;
    EXPECT_EQ(0, answer);
    std::cout << "stop answered in " << took << " ms with " << idle
              << " idle connections ahead of it\n";
    /* Served one after another, ten would have held it 10 x 500 ms. */
    if (idle == 10) {
        EXPECT_LT(took, idle * kIdleMs / 2);
    }

    for (int fd : fds) {
        EXPECT_EQ(1, closed_unanswered(fd, kRigWait));
        close(fd);
    }
    EXPECT_TRUE(wait_traced("nothing sent within 500 ms", idle)) << trace();
    EXPECT_EQ(1, alive(daemon));
}

/* 70: more than the daemon's queue (64) holds waiting at once. */
INSTANTIATE_TEST_SUITE_P(Counts, IdleAhead, ::testing::Values(0, 1, 10, 70));

class CtlTimeout : public Rig {
protected:
    /* hmonctl as a process, with the run directory of this test. */
    ProcResult ctl(const std::vector<std::string> &args)
    {
        std::vector<std::string> argv = {HMONCTL_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_process(argv);
    }
};

/* An endpoint that takes connections and never answers. */
TEST_F(CtlTimeout, AHungEndpointGivesTwoWithAClearMessage)
{
    ASSERT_EQ(0, hostplat_make_rundir());
    struct sockaddr_un sa;
    memset(&sa, 0, sizeof(sa));
    sa.sun_family = AF_UNIX;
    std::string sock = rd.in_run(HOSTPLAT_HMOND_SOCK);
    snprintf(sa.sun_path, sizeof(sa.sun_path), "%s", sock.c_str());
    int hung = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    ASSERT_EQ(0, bind(hung, (struct sockaddr *)&sa, sizeof(sa)));
    ASSERT_EQ(0, listen(hung, 4));

    ProcResult r = ctl({"--timeout", "0.5", "stop"});
    EXPECT_EQ(2, r.status);
    EXPECT_EQ(1, count_lines_with(r.err, "no answer from " + sock + " within 0.5 s")) << r.err;
    close(hung);
}

TEST_F(CtlTimeout, ATimeoutThatIsNoNumberOfSecondsIsAUsageError)
{
    for (const char *bad : {"0", "-1", "abc", "1x", "", "100000"}) {
        ProcResult r = ctl({"--timeout", bad, "stop"});
        EXPECT_EQ(2, r.status) << bad;
        EXPECT_EQ(1, count_lines_with(r.err, "--timeout")) << bad << ": " << r.err;
    }
}

/* The default waits out a reload's delay; a shorter timeout gives up, and
 * the daemon still finishes the reload and answers after. */
TEST_F(CtlTimeout, TheDefaultOutwaitsAReloadAndAShortOneGivesUp)
{
    play_ham();
    std::string cfg = "[general]\npolltime = 1\ndelay = 3\n[t0]\nMethod = " +
                      script("probe", 0) + "\nDevice = d0\nSeverity = critical\n";
    ASSERT_TRUE(write_file(rd.dir + "/hmon.cfg", cfg, 0644));
    start(4);
    ASSERT_TRUE(wait_ready());

    ProcResult r = ctl({"reload", rd.dir + "/hmon.cfg"});
    EXPECT_EQ(0, r.status) << r.err;
    r = ctl({"--timeout", "1", "reload", rd.dir + "/hmon.cfg"});
    EXPECT_EQ(2, r.status);
    EXPECT_EQ(1, count_lines_with(r.err, "within 1 s")) << r.err;
    EXPECT_TRUE(wait_traced("reparse cfgFile", 2)) << trace();
    EXPECT_EQ(0, command(HMON_CMD_STOP_SCAN));
}

} // namespace
