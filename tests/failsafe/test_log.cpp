/* test_log.cpp - hmond with its standard error a pipe whose reader has gone
 * or that nobody reads: the daemon neither ends nor stalls, its test programs
 * still start with SIGPIPE at its default, and the lines it could not write
 * are counted in one line once writing works again. */
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "host_platform.h"
#include "rig.h"

namespace {

const unsigned long kPipeBit = 1ul << (SIGPIPE - 1);
const char kLostText[] = "lines lost while standard error took none: ";

/* The SIGPIPE bit of the mask on the /proc status line `name` in text. */
unsigned long pipe_bit(const std::string &text, const std::string &name)
{
    size_t at = text.find(name + ":");
    if (at == std::string::npos)
        return ~0ul;
    return strtoul(text.c_str() + at + name.size() + 1, NULL, 16) & kPipeBit;
}

struct ClosedCase {
    const char *name;
    int level;     /* 9: every run traces; 0: only platform notices */
    bool play_ham; /* false: every event is lost, with a notice */
    bool socket;   /* a socket that looks writable but whose reader shut
                      down (each write raises SIGPIPE), not a closed pipe */
};

/* The write end of a log whose reader has gone, into *fd; a socket's reader
 * stays open, shut for reading, in *peer (else -1). */
void gone_reader(bool socket, int *fd, int *peer)
{
    int p[2];

    *peer = -1;
    if (socket) {
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, p));
        ASSERT_EQ(0, shutdown(p[0], SHUT_RD));
        *peer = p[0];
    } else {
        ASSERT_EQ(0, pipe2(p, O_CLOEXEC));
        close(p[0]);
    }
    *fd = p[1];
}

void PrintTo(const ClosedCase &c, std::ostream *os) { *os << c.name; }

class ClosedLogPipe : public Rig, public ::testing::WithParamInterface<ClosedCase> {};

TEST_P(ClosedLogPipe, DaemonGoesOnAndTestsStartWithSigpipeAtItsDefault)
{
    const ClosedCase &c = GetParam();
    if (c.play_ham)
        play_ham();
    std::string sig = rd.dir + "/probe.sig";
    /* Shell built-ins only: a command the shell started would be read
     * while the shell blocks every signal around its vfork. */
    config(1, {script("probe", 1,
                      "while read -r l; do case $l in SigBlk*|SigIgn*) echo \"$l\";; esac; "
                      "done < /proc/$$/status >> " + sig)});
    int log_fd = -1, peer = -1;
    gone_reader(c.socket, &log_fd, &peer); /* gone before the first line */
    start(c.level, log_fd);
    close(log_fd);
    ASSERT_TRUE(wait_ready());
    ASSERT_EQ(0, command(HMON_CMD_BEGIN_SCAN));
    ASSERT_TRUE(wait_until([&] { return runs("probe") >= 2 * (1 + HMON_TEST_RETRIES); },
                           kRigWait));
    EXPECT_EQ(0, command(HMON_CMD_STOP_SCAN));
    EXPECT_EQ(1, alive(daemon));
    if (peer >= 0)
        close(peer);

    std::string status = read_file(sig);
    EXPECT_EQ(0ul, pipe_bit(status, "SigBlk")) << status;
    EXPECT_EQ(0ul, pipe_bit(status, "SigIgn")) << status;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClosedLogPipe,
    ::testing::Values(ClosedCase{"TraceLines", 9, true, false},
                      ClosedCase{"EventLostNoticesAtLevelZero", 0, false, false},
                      ClosedCase{"TraceLinesIntoAShutSocket", 9, true, true},
                      ClosedCase{"NoticesIntoAShutSocket", 0, false, true}),
    [](const ::testing::TestParamInfo<ClosedCase> &info) { return info.param.name; });

class FullLogPipe : public Rig {};

TEST_F(FullLogPipe, NeitherFlowStallsAndTheLostLinesAreCountedInOneLine)
{
    const int kTests = 20;
    const int kRunsWanted = 200; /* far more lines than the pipe holds */
    play_ham();
    std::string probe = script("probe", 0);
    config(1, std::vector<RigTest>(kTests, RigTest(probe)));
    int p[2];
    ASSERT_EQ(0, pipe2(p, O_CLOEXEC));
    ASSERT_GT(fcntl(p[1], F_SETPIPE_SZ, 8192), 0);
    start(9, p[1]);
    close(p[1]);
    ASSERT_TRUE(wait_ready());

    ASSERT_EQ(0, command(HMON_CMD_BEGIN_SCAN));
    EXPECT_TRUE(wait_until([&] { return runs("probe") >= kRunsWanted; }, kRigWait))
        << runs("probe") << " runs";
    int queued = 0;
    ASSERT_EQ(0, ioctl(p[0], FIONREAD, &queued));
    EXPECT_GT(queued, 0);
    int32_t answer = 99;
    ASSERT_EQ(0, command_within(HMON_CMD_STOP_SCAN, kRigWait * 1000, &answer));
    EXPECT_EQ(0, answer);
    sleep(1); /* the pass in progress ends */

    std::string text;
    drain_pipe(p[0], &text);
    EXPECT_EQ(0, count_lines_with(text, kLostText)) << text;
    EXPECT_EQ(0, command(HMON_CMD_STOP_SCAN)); /* a line, after the count */
    ASSERT_TRUE(wait_until([&] {
        drain_pipe(p[0], &text);
        return count_lines_with(text, "HMON:Stop monitoring") > 0;
    }, kRigWait)) << text;
    close(p[0]);

    ASSERT_EQ(1, count_lines_with(text, kLostText)) << text;
    unsigned long lost = strtoul(text.c_str() + text.find(kLostText) + strlen(kLostText),
                                 NULL, 10);
    /* Every line made is either in the pipe or counted: the restart, the
     * begin, one per run and the two stops. */
    unsigned long seen = (unsigned long)std::count(text.begin(), text.end(), '\n');
    EXPECT_EQ((unsigned long)runs("probe") + 4, seen - 1 + lost) << text;
    EXPECT_EQ(1, alive(daemon));
}

/* This test process's own /dev (a private mount namespace, which the
 * daemon it starts inherits): /dev/null as before and /dev/log bound by a
 * socket nobody reads. Gives the socket, or -1 when no such /dev can be
 * had; the process's /dev comes back at the end. */
class StalledLogger : public Rig {
protected:
    int own_dev_log()
    {
        std::string dev = rd.dir + "/dev";
        if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0 ||
            mount(NULL, "/", NULL, MS_REC | MS_PRIVATE, NULL) != 0 || mkdir(dev.c_str(), 0755) != 0 ||
            mount("tmpfs", dev.c_str(), "tmpfs", 0, "mode=0755") != 0)
            return -1;
        mounted = true;
        if (!write_file(dev + "/null", "", 0666) ||
            mount("/dev/null", (dev + "/null").c_str(), NULL, MS_BIND, NULL) != 0 ||
            mount(dev.c_str(), "/dev", NULL, MS_MOVE, NULL) != 0)
            return -1;
        moved = true;
        struct sockaddr_un sa;
        memset(&sa, 0, sizeof(sa));
        sa.sun_family = AF_UNIX;
        strcpy(sa.sun_path, "/dev/log");
        int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && bind(fd, (struct sockaddr *)&sa, sizeof(sa)) != 0) {
            close(fd);
            fd = -1;
        }
        return fd;
    }
    void TearDown() override
    {
        Rig::TearDown();
        if (moved)
            umount2("/dev", MNT_DETACH);
        else if (mounted)
            umount2((rd.dir + "/dev").c_str(), MNT_DETACH);
    }
    bool mounted = false, moved = false;
};

/* Failed reloads each send a RAS event, whose copy a logger that reads
 * nothing soon stops taking: every reload is still answered within the
 * daemon's delay and a second, each event is still a line of ras.log, the
 * first lost copy is told once, and monitoring can be begun again. */
TEST_F(StalledLogger, EveryCommandIsAnsweredInTime)
{
    const int kReloads = 14; /* past the 10 datagrams a logger's queue holds */
    int log_fd = own_dev_log();
    if (log_fd < 0)
        GTEST_SKIP() << "no /dev of this test's own here";
    config(1, {script("probe", 0)});
    start(4);
    ASSERT_TRUE(wait_ready());
    std::string missing = rd.dir + "/missing.cfg";
    for (int i = 0; i < kReloads; i++) {
        /* delay + 1 s: the daemon's delay is 1 s */
        ProcResult r = run_process({HMONCTL_PATH, "--timeout", "2", "reload", missing});
        ASSERT_EQ(1, r.status) << "reload " << i << ": " << r.err;
    }
    ProcResult r = run_process({HMONCTL_PATH, "--timeout", "2", "reload", rd.dir + "/hmon.cfg"});
    EXPECT_EQ(0, r.status) << r.err;
    r = run_process({HMONCTL_PATH, "--timeout", "2", "begin"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_TRUE(wait_until([&] { return runs("probe") > 0; }, kRigWait)) << "no test ran again";

    std::string log = read_file(rd.in_run(HOSTPLAT_RAS_LOG));
    EXPECT_EQ(kReloads, count_lines_with(log, "hmon_reparse_config")) << log;
    EXPECT_EQ(1, traced("copy to the system logger at /dev/log lost")) << trace();
    close(log_fd);
}

} // namespace
