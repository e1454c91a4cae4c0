/* test_trace_out.cpp - trace lines written where standard error has no
 * reader or takes nothing: no SIGPIPE reaches the process, a SIGPIPE the
 * caller already had pending stays its own, a full pipe costs one wait a
 * spell (the command service's peers closed in time meanwhile), and the
 * lines lost are counted in one line once standard error takes lines
 * again, as is a line a file's size limit cut short; the cut of a line too
 * long, to the byte; and a line whose clock cannot be read. The binary is
 * linked with clock_gettime and poll wrapped: a clock armed to fail fails,
 * and each poll of standard error that waited its time out is counted.
 * Also one line per trace call, whatever line ends or control bytes its
 * text holds; and on the journal's stream, looked at once, the journal's
 * priority in place of the time. */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_platform.h"
#include "host_test_support.h"
#include "host_wire.h"
#include "platform.h"

extern "C" int __real_clock_gettime(clockid_t clock, struct timespec *ts);
extern "C" int __wrap_clock_gettime(clockid_t clock, struct timespec *ts);
extern "C" int __real_poll(struct pollfd *fds, nfds_t n, int timeout);
extern "C" int __wrap_poll(struct pollfd *fds, nfds_t n, int timeout);

namespace {

std::atomic<bool> fail_realtime, fail_monotonic;
std::atomic<bool> realtime_past_dates; /* the wall clock reads a time no date holds */
const time_t kPastDates = (time_t)67768036191676800LL; /* the year 2147485548 */
std::atomic<int> stderr_waits; /* polls of standard error that timed out */

} // namespace

/* Whether the test has this clock fail; then ts holds what a caller that
 * does not look at the result would format, and errno is set. */
static int clock_fails(clockid_t clock, struct timespec *ts)
{
    if ((clock == CLOCK_REALTIME && fail_realtime) ||
        (clock == CLOCK_MONOTONIC && fail_monotonic)) {
        ts->tv_sec = 0x7fffffff;
        ts->tv_nsec = 999999999;
        errno = EINVAL;
        return 1;
    }
    return 0;
}

/* Whether the test has the wall clock read a time past the years a date
 * holds; then ts holds it. */
static int clock_past_dates(clockid_t clock, struct timespec *ts)
{
    if (clock != CLOCK_REALTIME || !realtime_past_dates)
        return 0;
    ts->tv_sec = kPastDates;
    ts->tv_nsec = 0;
    return 1;
}

extern "C" int __wrap_clock_gettime(clockid_t clock, struct timespec *ts)
{
    if (clock_fails(clock, ts))
        return -1;
    return clock_past_dates(clock, ts) ? 0 : __real_clock_gettime(clock, ts);
}

#if defined(__USE_TIME_BITS64) /* 64-bit times on a 32-bit ABI: the library calls this name */
extern "C" int __real___clock_gettime64(clockid_t clock, struct timespec *ts);
extern "C" int __wrap___clock_gettime64(clockid_t clock, struct timespec *ts)
{
    if (clock_fails(clock, ts))
        return -1;
    return clock_past_dates(clock, ts) ? 0 : __real___clock_gettime64(clock, ts);
}
#endif

/* Counts one poll of standard error that waited and timed out. */
static int counted_poll(const struct pollfd *fds, nfds_t n, int timeout, int rc)
{
    if (n == 1 && fds[0].fd == STDERR_FILENO && timeout != 0 && rc == 0)
        stderr_waits++;
    return rc;
}

extern "C" int __wrap_poll(struct pollfd *fds, nfds_t n, int timeout)
{
    return counted_poll(fds, n, timeout, __real_poll(fds, n, timeout));
}

/* A build with _FORTIFY_SOURCE may call poll through its checking entry. */
extern "C" int __real___poll_chk(struct pollfd *fds, nfds_t n, int timeout, size_t fdslen);
extern "C" int __wrap___poll_chk(struct pollfd *fds, nfds_t n, int timeout, size_t fdslen)
{
    return counted_poll(fds, n, timeout, __real___poll_chk(fds, n, timeout, fdslen));
}

namespace {

dbg_module_t mod_O = {"HMON", 0, 0, 0};
const char kLostText[] = "lines lost while standard error took none: ";

/* Standard error is, for the fixture's life, a socket whose reader shut
 * down reading: it looks writable, and every write raises SIGPIPE. */
class ShutReader : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair));
        ASSERT_EQ(0, shutdown(pair[0], SHUT_RD));
        saved = dup(STDERR_FILENO);
        ASSERT_GE(saved, 0);
        ASSERT_EQ(STDERR_FILENO, dup2(pair[1], STDERR_FILENO));
    }
    void TearDown() override
    {
        restore();
        /* A line that goes out, so that no count is left for the next test. */
        StderrCapture cap;
        log_debug("t", 1, &mod_O, 4, "flush");
        close(pair[0]);
        close(pair[1]);
    }
    void restore()
    {
        if (saved >= 0) {
            dup2(saved, STDERR_FILENO);
            close(saved);
        }
        saved = -1;
    }
    int pair[2] = {-1, -1};
    int saved = -1;
};

/* Three lines lost, then a single one: each time the count comes once,
 * before the next line that goes. */
TEST_F(ShutReader, NoSigpipeAndTheLostLinesAreCountedOnce)
{
    ASSERT_EQ(SIG_DFL, signal(SIGPIPE, SIG_DFL));
    for (int lost : {3, 1}) {
        for (int i = 0; i < lost; i++)
            log_debug("t", i, &mod_O, 4, "lost %d", i);
        restore();

        std::string out;
        {
            StderrCapture cap;
            log_debug("t", 9, &mod_O, 4, "next");
            log_debug("t", 10, &mod_O, 4, "after");
            out = cap.text();
        }
        ASSERT_EQ(1, count_lines_with(out, kLostText)) << out;
        EXPECT_NE(std::string::npos, out.find(kLostText + std::to_string(lost) + "\n")) << out;
        EXPECT_LT(out.find(kLostText), out.find("next")) << out;
        EXPECT_EQ(1, count_lines_with(out, "after"));
        EXPECT_EQ(0, count_lines_with(out, "lost 0"));
        /* Back to the reader that has gone, for the next round. */
        saved = dup(STDERR_FILENO);
        ASSERT_GE(saved, 0);
        ASSERT_EQ(STDERR_FILENO, dup2(pair[1], STDERR_FILENO));
    }
    /* SIGPIPE is blocked for the write alone: a test program started
     * afterwards inherits the mask as it was. */
    sigset_t now;
    ASSERT_EQ(0, pthread_sigmask(SIG_BLOCK, NULL, &now));
    EXPECT_EQ(0, sigismember(&now, SIGPIPE));
}

TEST_F(ShutReader, ASigpipeTheCallerHadPendingStaysPendingAndBlocked)
{
    sigset_t pipe_set, old, pending;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    ASSERT_EQ(0, pthread_sigmask(SIG_BLOCK, &pipe_set, &old));
    ASSERT_EQ(0, pthread_kill(pthread_self(), SIGPIPE));

    log_debug("t", 1, &mod_O, 4, "lost");

    sigset_t now;
    ASSERT_EQ(0, pthread_sigmask(SIG_BLOCK, NULL, &now));
    EXPECT_EQ(1, sigismember(&now, SIGPIPE));
    ASSERT_EQ(0, sigpending(&pending));
    EXPECT_EQ(1, sigismember(&pending, SIGPIPE));
    struct timespec zero = {0, 0};
    EXPECT_EQ(SIGPIPE, sigtimedwait(&pipe_set, NULL, &zero));
    ASSERT_EQ(0, sigpending(&pending));
    EXPECT_EQ(0, sigismember(&pending, SIGPIPE)); /* there was only the one */
    pthread_sigmask(SIG_SETMASK, &old, NULL);
}

/* Standard error is, for the fixture's life, a pipe filled to the brim
 * that nobody reads until drain(). */
class FullPipe : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK));
        fill();
        saved = dup(STDERR_FILENO);
        ASSERT_GE(saved, 0);
        ASSERT_EQ(STDERR_FILENO, dup2(pipe_fds[1], STDERR_FILENO));
    }
    void TearDown() override
    {
        restore();
        StderrCapture cap;
        log_debug("t", 1, &mod_O, 4, "flush");
        close(pipe_fds[0]);
        close(pipe_fds[1]);
    }
    void restore()
    {
        if (saved >= 0) {
            dup2(saved, STDERR_FILENO);
            close(saved);
        }
        saved = -1;
    }
    /* Fills the pipe to its last byte, and leaves its write end blocking,
     * as a daemon's inherited standard error is. */
    void fill()
    {
        char block[4096];

        memset(block, 'f', sizeof(block));
        ASSERT_EQ(0, fcntl(pipe_fds[1], F_SETFL, O_NONBLOCK));
        while (write(pipe_fds[1], block, sizeof(block)) > 0) {
        }
        while (write(pipe_fds[1], block, 1) > 0) {
        }
        ASSERT_EQ(0, fcntl(pipe_fds[1], F_SETFL, 0));
    }
    /* Empties the pipe; returns what was in it past the filling. */
    std::string drain()
    {
        std::string got;
        char buf[4096];
        ssize_t n;

        while ((n = read(pipe_fds[0], buf, sizeof(buf))) > 0)
            got.append(buf, (size_t)n);
        got.erase(0, got.find_first_not_of('f'));
        return got;
    }
    int pipe_fds[2] = {-1, -1};
    int saved = -1;
};

/* A reader that takes nothing loses each line, the first after its wait,
 * and all of them are counted once the pipe is read again. A wait that
 * never ends hangs here. */
TEST_F(FullPipe, LinesAreLostWithoutStallingAndCountedWhenTheReaderReturns)
{
    for (int i = 0; i < 4; i++)
        log_debug("t", i, &mod_O, 4, "lost %d", i);
    EXPECT_EQ("", drain());

    log_debug("t", 9, &mod_O, 4, "next");
    std::string out = drain();
    ASSERT_EQ(1, count_lines_with(out, kLostText)) << out;
    EXPECT_NE(std::string::npos, out.find(std::string(kLostText) + "4\n")) << out;
    EXPECT_LT(out.find(kLostText), out.find("next")) << out;
    EXPECT_EQ(2, std::count(out.begin(), out.end(), '\n')) << out;
}

/* A spell of lines standard error does not take costs one wait, however
 * many lines it loses; a second spell, after lines went out again, one
 * more. Counted through poll, not timed. */
TEST_F(FullPipe, AStallCostsOneWaitASpellNotOneALine)
{
    stderr_waits = 0;
    for (int spell = 1; spell <= 2; spell++) {
        for (int i = 0; i < 20; i++)
            log_debug("t", i, &mod_O, 4, "spell %d line %d", spell, i);
        EXPECT_EQ(spell, stderr_waits) << "spell " << spell;
        drain();
        log_debug("t", 99, &mod_O, 4, "between");
        std::string out = drain();
        EXPECT_EQ(1, count_lines_with(out, std::string(kLostText) + "20")) << out;
        fill();
    }
    EXPECT_EQ(2, stderr_waits);
}

int connected_to(const std::string &path)
{
    struct sockaddr_un sa;
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);

    memset(&sa, 0, sizeof(sa));
    sa.sun_family = AF_UNIX;
    snprintf(sa.sun_path, sizeof(sa.sun_path), "%s", path.c_str());
    if (fd >= 0 && connect(fd, (struct sockaddr *)&sa, sizeof(sa)) != 0) {
        close(fd);
        fd = -1;
    }
    return fd;
}

/* While a refusal notice (a packet too short for its header) waits on a
 * standard error that takes nothing, the command service still answers
 * that peer and closes each silent one in its time; the notices of the
 * spell cost one wait between them. */
TEST_F(FullPipe, SilentPeersAreClosedInTimeWhileNoticesWaitOnStandardError)
{
    const int kIdleMs = 500, kSilent = 10;
    TempRunDir rd;
    std::string sock = rd.in_run(HOSTPLAT_HMOND_SOCK);
    ASSERT_EQ(0, ipcInit("hmond", 0, ipc_max_msg_size(0), 64));
    stderr_waits = 0;
    std::vector<int> silent;
    for (int i = 0; i < kSilent; i++)
        silent.push_back(connected_to(sock));
    int refused = connected_to(sock);
    ASSERT_GE(refused, 0);
    uint32_t half = HOSTPLAT_CMD_TRACE_LEVEL;
    ASSERT_EQ(4, send(refused, &half, sizeof(half), MSG_NOSIGNAL));

    int32_t answer = 0;
    struct pollfd pfd = {refused, POLLIN, 0};
    ASSERT_EQ(1, poll(&pfd, 1, 5000));
    EXPECT_EQ(4, recv(refused, &answer, sizeof(answer), 0));
    EXPECT_EQ(-1, answer);
    for (int fd : silent) {
        char byte;
        struct pollfd p = {fd, POLLIN, 0};
        ASSERT_GE(fd, 0);
        /* from the connection, its time and one wait for standard error */
        EXPECT_EQ(1, poll(&p, 1, kIdleMs + 100 + 500)) << "a silent peer was left open";
        EXPECT_EQ(0, recv(fd, &byte, 1, MSG_DONTWAIT));
        close(fd);
    }
    close(refused);
    hostplat_ipc_shutdown();
    EXPECT_EQ(1, stderr_waits);
}

int full_pipe_reader = -1; /* read by the handler below, when it is set */
char full_pipe_drained[65536];

void on_alarm_drain(int)
{
    if (full_pipe_reader >= 0 && read(full_pipe_reader, full_pipe_drained,
                                      sizeof(full_pipe_drained)) < 0) {
    }
}

/* A signal that cuts the wait for standard error short is no reason to give
 * up on the line: when the signal made room (its handler read the pipe),
 * the line goes; when it did not, the line is lost once the wait is over,
 * and nothing hangs. */
TEST_F(FullPipe, ASignalDuringTheWaitNeitherLosesTheLineNorHangs)
{
    struct sigaction sa, old;
    struct itimerval soon = {{0, 0}, {0, 20 * 1000}};

    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = on_alarm_drain; /* no SA_RESTART: poll fails with EINTR */
    ASSERT_EQ(0, sigaction(SIGALRM, &sa, &old));
    for (int makes_room = 1; makes_room >= 0; makes_room--) {
        if (!makes_room)
            fill();
        full_pipe_reader = makes_room ? pipe_fds[0] : -1;
        ASSERT_EQ(0, setitimer(ITIMER_REAL, &soon, NULL));
        log_debug("t", makes_room, &mod_O, 4, "through %d", makes_room);
        full_pipe_reader = -1;
        std::string out = drain();
        if (makes_room)
            EXPECT_EQ(1, count_lines_with(out, "through 1")) << out;
        else
            EXPECT_EQ("", out);
    }
    sigaction(SIGALRM, &old, NULL);
}

/* Standard error a file that meets its size limit inside a line (a log
 * file on a daemon started with a limit): the line, cut short of its end,
 * counts as lost, and is told so once the file takes lines again. */
TEST(TraceFile, ALineTheFileSizeLimitCutsIsCountedLost)
{
    TempRunDir rd;
    std::string path = rd.dir + "/stderr.log";
    const rlim_t line_len = 36 + 3 + 1; /* "<time> HMON 4 t:1 " "cut" "\n" */
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        struct rlimit lim, cut;
        if (fd < 0 || dup2(fd, STDERR_FILENO) != STDERR_FILENO || getrlimit(RLIMIT_FSIZE, &lim) != 0)
            _exit(2);
        signal(SIGXFSZ, SIG_IGN); /* the write past the limit fails instead */
        cut.rlim_cur = line_len - 1; /* all of the line but its newline */
        cut.rlim_max = lim.rlim_max;
        if (setrlimit(RLIMIT_FSIZE, &cut) != 0)
            _exit(2);
        log_debug("t", 1, &mod_O, 4, "cut");
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0)
            _exit(2);
        log_debug("t", 2, &mod_O, 4, "next");
        _exit(0);
    }
    ASSERT_EQ(0, wait_exit(pid));
    std::string out = read_file(path);
    ASSERT_GT(out.size(), line_len) << out;
    EXPECT_EQ(" HMON 4 t:1 cut", out.substr(line_len - 16, 15)) << out;
    EXPECT_NE(std::string::npos, out.find(kLostText + std::string("1\n"))) << out;
    EXPECT_EQ(1, count_lines_with(out, " HMON 4 t:2 next")) << out;
    EXPECT_EQ(2, std::count(out.begin(), out.end(), '\n')) << out;
}

/* Where a line was traced from is cut to 159 bytes (a long path in
 * __FILE__, say); the text after it stays. */
TEST(TraceCut, WhereItCameFromIsCutTo159Bytes)
{
    std::string file(200, 'p');
    std::string out;
    {
        StderrCapture cap;
        log_debug(file.c_str(), 1, &mod_O, 9, "text");
        out = cap.text();
    }
    EXPECT_EQ(1, count_lines_with(out, " HMON 9 " + file.substr(0, 159) + " text")) << out;
}

/* "<time> HMON 9 t:1 " is 36 bytes: texts around the 1023-byte line. */
TEST(TraceCut, ALineIsCutTo1022BytesAndItsNewline)
{
    const size_t head = 36;
    const size_t lengths[] = {985, 986, 987, 988, 5000};

    for (size_t len : lengths) {
        std::string text(len, 'x');
        std::string out;
        {
            StderrCapture cap;
            log_debug("t", 1, &mod_O, 9, "%s", text.c_str());
            out = cap.text();
        }
        size_t want = std::min(head + len, (size_t)1022);
        ASSERT_EQ(want + 1, out.size()) << len;
        EXPECT_EQ(std::string(want - head, 'x') + "\n", out.substr(head)) << len;
        EXPECT_EQ(std::string::npos, out.find('\0')) << len;
    }
}

/* A line whose time cannot be read, or is past the years a date holds,
 * says "-" where the time goes; one whose monotonic clock fails is still
 * written, at once. */
TEST(TraceClock, ALineWhoseClockFailsHasNoTime)
{
    const struct {
        const char *name;
        bool realtime, monotonic, past_dates;
    } cases[] = {
        {"no wall clock", true, false, false},
        {"no monotonic clock", false, true, false},
        {"neither", true, true, false},
        {"a wall clock past the years a date holds", false, false, true},
    };
    for (const auto &c : cases) {
        std::string said;
        {
            StderrCapture cap;
            fail_realtime = c.realtime;
            fail_monotonic = c.monotonic;
            realtime_past_dates = c.past_dates;
            hostplat_notice("T", "one line");
            fail_realtime = fail_monotonic = realtime_past_dates = false;
            said = cap.text();
        }
        if (c.realtime || c.past_dates) {
            EXPECT_EQ("- T - platform one line\n", said) << c.name;
        } else {
            ASSERT_GT(said.size(), 23u) << c.name;
            EXPECT_EQ("Z T - platform one line\n", said.substr(23)) << c.name << ": " << said;
        }
    }
}

struct TraceCase {
    const char *name;
    const char *text;
    const char *expect; /* the line's text part */
};

void PrintTo(const TraceCase &c, std::ostream *os) { *os << c.name; }

class TraceLineTest : public ::testing::TestWithParam<TraceCase> {};

TEST_P(TraceLineTest, WritesExactlyOneLine)
{
    const TraceCase &c = GetParam();
    std::string out;
    {
        StderrCapture cap;
        EXPECT_EQ(0, log_debug("healthmon", 123, &mod_O, 4, "%s", c.text));
        out = cap.text();
    }
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(1, std::count(out.begin(), out.end(), '\n')) << out;
    EXPECT_EQ('\n', out.back());
    std::string tail = std::string(" HMON 4 healthmon:123 ") + c.expect + "\n";
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(tail, out.substr(out.size() - tail.size())) << out;
    /* UTC time first: 2024-05-01T12:00:00.123Z */
    EXPECT_EQ('T', out[10]);
    EXPECT_EQ('Z', out[23]);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TraceLineTest,
    ::testing::Values(TraceCase{"TrailingNewline", "HMON:Start monitoring\n", "HMON:Start monitoring"},
                      TraceCase{"NoNewline", "reparse", "reparse"},
                      TraceCase{"SeveralTrailing", "a\n\n\n", "a"},
                      TraceCase{"InnerNewline", "a\nb\n", "a b"},
                      TraceCase{"CarriageReturns", "a\rb\r\n\r", "a b"},
                      TraceCase{"Empty", "", ""},
                      TraceCase{"OnlyANewline", "\n", ""},
                      TraceCase{"LeadingNewline", "\na", " a"},
                      TraceCase{"Escape", "cfg \x1b]0;owned\x07\x1b[2J", "cfg \\x1b]0;owned\\x07\\x1b[2J"},
                      TraceCase{"TabAndDelete", "a\tb\x7f", "a\\x09b\\x7f"},
                      TraceCase{"C1", "\xc2\x9b" "1m \x9b \xc2\x80\xc2\x9f\xc2\xa0",
                                "\\xc2\\x9b" "1m \\x9b \\xc2\\x80\\xc2\\x9f\xc2\xa0"},
                      TraceCase{"Utf8", "caf\xc3\xa9 \xe2\x82\xac \"q\"", "caf\xc3\xa9 \xe2\x82\xac \"q\""}),
    [](const ::testing::TestParamInfo<TraceCase> &info) { return info.param.name; });

TEST(TraceLine, OverlongTextIsCutButStillOneLine)
{
    std::string big(5000, 'x');
    std::string out;
    {
        StderrCapture cap;
        log_debug("healthmon", 1, &mod_O, 9, "%s\n", big.c_str());
        out = cap.text();
    }
    EXPECT_EQ(1, std::count(out.begin(), out.end(), '\n'));
    EXPECT_EQ('\n', out.back());
}

} // namespace

namespace {

/* JOURNAL_STREAM as the service manager sets it for standard error as it
 * is now, with its inode moved by `ino_delta` (another stream). */
std::string journal_stream_of_stderr(long ino_delta)
{
    struct stat st;

    if (fstat(STDERR_FILENO, &st) != 0)
        return "";
    return std::to_string((unsigned long long)st.st_dev) + ":" +
           std::to_string((unsigned long long)st.st_ino + ino_delta);
}

/* What one line at `level` and one notice look like with JOURNAL_STREAM
 * set to what make_value gives for the captured standard error (null:
 * unset). The platform looks at the stream once, so it is told to look
 * again after each change. */
std::string traced_with_journal(const std::function<std::string()> &make_value, int level)
{
    std::string out;
    {
        StderrCapture cap;
        if (make_value)
            setenv("JOURNAL_STREAM", make_value().c_str(), 1);
        hostplat_trace_reset();
        log_debug("t", 1, &mod_O, level, "at %d", level);
        hostplat_notice("TEST", "notice");
        unsetenv("JOURNAL_STREAM");
        hostplat_trace_reset();
        out = cap.text();
    }
    return out;
}

/* On the journal's stream a line starts with the journal's priority of its
 * level, and the journal's own stamp stands in for ours. */
TEST(TraceJournal, OnTheJournalALineCarriesItsPriorityAndNoStamp)
{
    const struct {
        int level;
        const char *prio;
    } cases[] = {{1, "<5>"}, {3, "<5>"}, {4, "<6>"}, {5, "<7>"}, {9, "<7>"}};
    for (const auto &c : cases) {
        std::string out = traced_with_journal([] { return journal_stream_of_stderr(0); }, c.level);
        std::string lvl = std::to_string(c.level);
        EXPECT_EQ(c.prio + std::string("HMON ") + lvl + " t:1 at " + lvl +
                      "\n<4>TEST - platform notice\n",
                  out)
            << c.level;
    }
}

/* Only a JOURNAL_STREAM that names standard error's very device and inode
 * makes a line the journal's; any other value, or none, keeps the line as
 * it always was: the time first, no priority. */
TEST(TraceJournal, OnlyTheStreamNamedIsTheJournal)
{
    const struct {
        const char *name;
        std::function<std::string()> value; /* null: unset */
        bool journal;
    } cases[] = {
        {"standard error", [] { return journal_stream_of_stderr(0); }, true},
        {"unset", nullptr, false},
        {"empty", [] { return std::string(); }, false},
        {"another inode", [] { return journal_stream_of_stderr(1); }, false},
        {"another device", [] { return "1" + journal_stream_of_stderr(0); }, false},
        {"no inode", [] { std::string v = journal_stream_of_stderr(0); return v.substr(0, v.find(':') + 1); }, false},
        {"no device", [] { std::string v = journal_stream_of_stderr(0); return v.substr(v.find(':')); }, false},
        {"text after it", [] { return journal_stream_of_stderr(0) + "x"; }, false},
        {"a blank before it", [] { return " " + journal_stream_of_stderr(0); }, false},
        {"no colon", [] { std::string v = journal_stream_of_stderr(0); return v.replace(v.find(':'), 1, ";"); }, false},
        {"a device past 64 bits", [] { std::string v = journal_stream_of_stderr(0); return "99999999999999999999" + v.substr(v.find(':')); }, false},
    };
    for (const auto &c : cases) {
        std::string out = traced_with_journal(c.value, 4);
        if (c.journal) {
            EXPECT_EQ("<6>HMON 4 t:1 at 4\n<4>TEST - platform notice\n", out) << c.name;
            continue;
        }
        EXPECT_EQ((size_t)24, out.find(" HMON 4 t:1 at 4\n")) << c.name << ": " << out;
        EXPECT_EQ('2', out[0]) << c.name << ": " << out;
        EXPECT_EQ(1, count_lines_with(out, " TEST - platform notice")) << c.name << ": " << out;
        EXPECT_EQ(std::string::npos, out.find('<')) << c.name << ": " << out;
    }
}

/* Whether lines go to the journal is looked at by the first line and kept
 * for the rest: a later JOURNAL_STREAM changes nothing until the platform
 * is told to look again (the daemon never moves its standard error). */
TEST(TraceJournal, TheStreamIsLookedAtOnce)
{
    std::string out;
    {
        StderrCapture cap;
        setenv("JOURNAL_STREAM", journal_stream_of_stderr(0).c_str(), 1);
        hostplat_trace_reset();
        log_debug("t", 1, &mod_O, 4, "first");
        unsetenv("JOURNAL_STREAM");
        log_debug("t", 2, &mod_O, 4, "kept");
        hostplat_trace_reset();
        log_debug("t", 3, &mod_O, 4, "again");
        out = cap.text();
    }
    EXPECT_EQ(0u, out.find("<6>HMON 4 t:1 first\n<6>HMON 4 t:2 kept\n2")) << out;
    EXPECT_NE(std::string::npos, out.find("Z HMON 4 t:3 again\n")) << out;
}

} // namespace
