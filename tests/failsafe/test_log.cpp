/* test_log.cpp - hmond with its standard error a pipe whose reader has gone
 * or that nobody reads: the daemon neither ends nor stalls, its test programs
 * still start with SIGPIPE at its default, and the lines it could not write
 * are counted in one line once writing works again. */
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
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

} // namespace
