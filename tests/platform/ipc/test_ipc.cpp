/* test_ipc.cpp - the host IPC service: framing, size limits, zero-fill,
 * unknown commands, the reserved trace command, modes and close-on-exec,
 * and an endpoint refused, stopped and opened again. */
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_client.h"
#include "host_test_support.h"
#include "host_wire.h"
#include "platform.h"

namespace {

const int kMsgSize = HMON_MSG_SIZE;
const uint32_t kCmd = 5;

/* What the last callback saw; written on the service thread, read after the
 * answer has come back, which orders the two. */
struct Seen {
    int calls;
    uint32_t arg;
    uint32_t unused;
    unsigned char msg[kMsgSize];
};
Seen seen;
int32_t next_answer;

int32_t record_cb(uint32_t arg, uint32_t unused, void *msg)
{
    seen.calls++;
    seen.arg = arg;
    seen.unused = unused;
    memcpy(seen.msg, msg, kMsgSize);
    return next_answer;
}

class IpcTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        memset(&seen, 0, sizeof(seen));
        next_answer = 0;
        ASSERT_EQ(0, ipcInit("hmond", 0, ipc_max_msg_size(0), 64));
        ASSERT_EQ(0, ipcRegisterCB(kCmd, record_cb, 0));
        sock = rd.in_run(HOSTPLAT_HMOND_SOCK);
    }
    void TearDown() override
    {
        hostplat_ipc_shutdown();
        hostplat_trace_reset();
    }
    /* Sends raw bytes; returns the answer, or 99 when none came. */
    int32_t send_raw(const std::vector<unsigned char> &raw)
    {
        int32_t answer = 99;
        char err[256];
        if (hostplat_ipc_request_raw(sock.c_str(), raw.data(), raw.size(), &answer,
                                     err, sizeof(err)) != 0)
            ADD_FAILURE() << err;
        return answer;
    }
    static std::vector<unsigned char> packet(uint32_t cmd, uint32_t arg, size_t len,
                                             unsigned char fill)
    {
        std::vector<unsigned char> raw(HOSTPLAT_IPC_HDR_SIZE + len, fill);
        memcpy(raw.data(), &cmd, 4);
        memcpy(raw.data() + 4, &arg, 4);
        return raw;
    }
    TempRunDir rd;
    std::string sock;
};

TEST_F(IpcTest, MessageSizeLeavesRoomForThePathField)
{
    EXPECT_GE(ipc_max_msg_size(0), 168);
}

TEST_F(IpcTest, CallbackGetsArgumentAndMessageAndItsResultIsTheAnswer)
{
    const char text[] = "hello";
    int32_t answer = 0;
    char err[256];

    next_answer = 42;
    ASSERT_EQ(0, hostplat_ipc_request(sock.c_str(), kCmd, 7, text, sizeof(text),
                                      &answer, err, sizeof(err)))
        << err;
    EXPECT_EQ(42, answer);
    EXPECT_EQ(1, seen.calls);
    EXPECT_EQ(7u, seen.arg);
    EXPECT_EQ(0u, seen.unused);
    EXPECT_STREQ("hello", (const char *)seen.msg);
}

TEST_F(IpcTest, ShortMessageIsZeroFilledToFullSize)
{
    /* A long message first leaves its bytes in the buffer; the short one
     * after it must not see them. */
    EXPECT_EQ(0, send_raw(packet(kCmd, 1, kMsgSize, 0xAB)));
    EXPECT_EQ(0, send_raw(packet(kCmd, 1, 10, 0xCD)));
    ASSERT_EQ(2, seen.calls);
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(0xCD, seen.msg[i]) << i;
    for (int i = 10; i < kMsgSize; i++)
        ASSERT_EQ(0, seen.msg[i]) << "byte " << i;
}

struct SizeCase {
    const char *name;
    size_t total;       /* bytes sent, header included */
    int32_t answer;
    int calls;          /* callback invocations expected */
    const char *notice; /* the refusal's words, or "" for none */
};

void PrintTo(const SizeCase &c, std::ostream *os) { *os << c.name; }

class IpcSizeTest : public IpcTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(IpcSizeTest, SizeDecidesDispatch)
{
    const SizeCase &c = GetParam();
    std::vector<unsigned char> raw = packet(kCmd, 1, 0, 0);

    raw.resize(c.total, 0x11);
    next_answer = 0;
    StderrCapture cap;
    EXPECT_EQ(c.answer, send_raw(raw));
    EXPECT_EQ(c.calls, seen.calls);
    std::string text = cap.text();
    EXPECT_EQ(c.notice[0] ? 1 : 0, count_lines_with(text, "message refused: ")) << text;
    EXPECT_EQ(c.notice[0] ? 1 : 0, count_lines_with(text, c.notice)) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, IpcSizeTest,
    ::testing::Values(SizeCase{"HeaderOnly", HOSTPLAT_IPC_HDR_SIZE, 0, 1, ""},
                      SizeCase{"FullSize", HOSTPLAT_IPC_HDR_SIZE + kMsgSize, 0, 1, ""},
                      SizeCase{"OneByteTooLong", HOSTPLAT_IPC_HDR_SIZE + kMsgSize + 1, -1, 0,
                               "longer than "},
                      SizeCase{"FarTooLong", HOSTPLAT_IPC_HDR_SIZE + 4 * kMsgSize, -1, 0,
                               "longer than "},
                      SizeCase{"ShorterThanHeader", 3, -1, 0, "3 bytes, no header"},
                      SizeCase{"OneByte", 1, -1, 0, "1 bytes, no header"}),
    [](const ::testing::TestParamInfo<SizeCase> &info) { return info.param.name; });

TEST_F(IpcTest, CommandWithoutCallbackIsAnsweredMinusOne)
{
    EXPECT_EQ(-1, send_raw(packet(kCmd + 1, 1, 0, 0)));
    EXPECT_EQ(0, seen.calls);
}

TEST_F(IpcTest, LaterRegistrationReplacesTheCallback)
{
    ASSERT_EQ(0, ipcRegisterCB(kCmd, [](uint32_t, uint32_t, void *) -> int32_t { return -7; }, 0));
    EXPECT_EQ(-7, send_raw(packet(kCmd, 1, 0, 0)));
    EXPECT_EQ(0, seen.calls);
}

int32_t answer_minus_seven(uint32_t, uint32_t, void *) { return -7; }

/* The table holds 16 commands: a command registered again keeps its one
 * place, and a 17th is refused without disturbing the others. */
TEST_F(IpcTest, SixteenCommandsKeepTheirCallbacksAndASeventeenthIsRefused)
{
    for (int i = 0; i < 20; i++)
        ASSERT_EQ(0, ipcRegisterCB(kCmd, record_cb, 0)) << "again, time " << i;
    for (uint32_t c = kCmd + 1; c < kCmd + 16; c++)
        ASSERT_EQ(0, ipcRegisterCB((int)c, answer_minus_seven, 0)) << "command " << c;
    EXPECT_EQ(-1, ipcRegisterCB(kCmd + 16, answer_minus_seven, 0));

    next_answer = 42;
    EXPECT_EQ(42, send_raw(packet(kCmd, 1, 0, 0)));
    EXPECT_EQ(-7, send_raw(packet(kCmd + 15, 1, 0, 0)));
    EXPECT_EQ(-1, send_raw(packet(kCmd + 16, 1, 0, 0)));
    EXPECT_EQ(1, seen.calls);
}

dbg_module_t mod_A = {"HMON", 0, 0, 0};
dbg_module_t mod_B = {"OTHER", 0, 0, 0};
dbg_module_entry_t two_modules[] = {{"HMON", &mod_A}, {"OTHER", &mod_B}, {"", NULL}};

TEST_F(IpcTest, TraceCommandStaysPendingUntilTheTracePointAppliesIt)
{
    mod_A.level = mod_B.level = 0;
    dbgInit(0, two_modules);
    EXPECT_EQ(-1, ipcRegisterCB(HOSTPLAT_CMD_TRACE_LEVEL, record_cb, 0));

    EXPECT_EQ(0, send_raw(packet(HOSTPLAT_CMD_TRACE_LEVEL, 6, 0, 0)));
    EXPECT_EQ(0, seen.calls);
    int token = isDebugLevelChanged();
    ASSERT_NE(0, token);
    EXPECT_EQ(0, mod_A.level); /* nothing applied yet */
    processDebugLevelChange(token);
    EXPECT_EQ(6, mod_A.level);
    EXPECT_EQ(6, mod_B.level);
    EXPECT_EQ(0, isDebugLevelChanged());
}

TEST_F(IpcTest, TraceCommandNamingAModuleChangesOnlyThatModule)
{
    mod_A.level = mod_B.level = 0;
    dbgInit(0, two_modules);
    std::vector<unsigned char> raw = packet(HOSTPLAT_CMD_TRACE_LEVEL, 9, 0, 0);
    const char name[] = "OTHER";
    raw.insert(raw.end(), name, name + sizeof(name));

    EXPECT_EQ(0, send_raw(raw));
    processDebugLevelChange(isDebugLevelChanged());
    EXPECT_EQ(0, mod_A.level);
    EXPECT_EQ(9, mod_B.level);
}

/* A module name may be one byte long, or fill the field but for its NUL;
 * either is named whole, and only that module changes. */
TEST_F(IpcTest, TraceCommandNamesAModuleOfTheShortestAndTheLongestName)
{
    std::string longest(HOSTPLAT_TRACE_MOD_LEN - 1, 'M');
    for (const std::string &name : {std::string("M"), longest}) {
        dbg_module_t mod_L = {name.c_str(), 0, 0, 0};
        dbg_module_entry_t table[] = {{name.c_str(), &mod_L}, {"HMON", &mod_A}, {"", NULL}};
        dbgInit(0, table);
        processDebugLevelChange(isDebugLevelChanged()); /* the start level */
        mod_L.level = mod_A.level = 0;
        std::vector<unsigned char> raw = packet(HOSTPLAT_CMD_TRACE_LEVEL, 8, 0, 0);
        raw.insert(raw.end(), name.c_str(), name.c_str() + name.size() + 1);

        EXPECT_EQ(0, send_raw(raw)) << name;
        processDebugLevelChange(isDebugLevelChanged());
        EXPECT_EQ(8, mod_L.level) << name;
        EXPECT_EQ(0, mod_A.level) << name;
        hostplat_trace_reset();
    }
}

TEST_F(IpcTest, RunDirectoryIs0700AndSocket0600)
{
    struct stat st;

    ASSERT_EQ(0, stat(rd.run.c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 07777);
    ASSERT_EQ(0, stat(sock.c_str(), &st));
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(0600u, st.st_mode & 07777);
}

TEST_F(IpcTest, SecondInitWhileOpenFails)
{
    EXPECT_NE(0, ipcInit("hmond", 0, kMsgSize, 64));
    EXPECT_EQ(0, send_raw(packet(kCmd, 1, 0, 0))); /* the first still serves */
}

/* A shutdown forgets every callback: the endpoint opened again answers a
 * command of the first with -1 until it is registered anew. */
TEST_F(IpcTest, AnEndpointOpenedAgainKeepsNoCallbackOfTheFirst)
{
    hostplat_ipc_shutdown();
    ASSERT_EQ(0, ipcInit("hmond", 0, kMsgSize, 64));
    EXPECT_EQ(-1, send_raw(packet(kCmd, 1, 0, 0)));
    EXPECT_EQ(0, seen.calls);
}

TEST_F(IpcTest, StaleSocketFileIsReplaced)
{
    hostplat_ipc_shutdown();
    /* A socket file whose owner is gone, as a killed daemon leaves it. */
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    struct sockaddr_un sa;
    memset(&sa, 0, sizeof(sa));
    sa.sun_family = AF_UNIX;
    strcpy(sa.sun_path, sock.c_str());
    ASSERT_EQ(0, bind(fd, (struct sockaddr *)&sa, sizeof(sa)));
    close(fd);

    ASSERT_EQ(0, ipcInit("hmond", 0, kMsgSize, 64));
    ASSERT_EQ(0, ipcRegisterCB(kCmd, record_cb, 0));
    EXPECT_EQ(0, send_raw(packet(kCmd, 1, 0, 0)));
}

/* The client keeps no descriptor from a request, and works when it is
 * handed descriptor 0 (a tool started with standard input closed). */
TEST_F(IpcTest, ClientKeepsNoDescriptorAndMayUseDescriptorZero)
{
    int before = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_LE(0, before);
    close(before);
    EXPECT_EQ(0, send_raw(packet(kCmd, 1, 0, 0)));
    int after = open("/dev/null", O_RDONLY | O_CLOEXEC);
    close(after);
    EXPECT_EQ(before, after);

    int saved = fcntl(0, F_DUPFD_CLOEXEC, 3);
    close(0);
    int32_t answer = send_raw(packet(kCmd, 1, 0, 0));
    if (saved >= 0) {
        dup2(saved, 0);
        close(saved);
    }
    EXPECT_EQ(0, answer);
}

/* A peer that connects and goes without a word (the stale-socket probe of
 * a second daemon, say) is no message: nothing is refused or traced, not
 * even once its time to send would have run out. */
TEST_F(IpcTest, PeerThatSendsNothingLeavesNoLine)
{
    std::string out;
    {
        StderrCapture cap;
        int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        struct sockaddr_un sa;
        memset(&sa, 0, sizeof(sa));
        sa.sun_family = AF_UNIX;
        strcpy(sa.sun_path, sock.c_str());
        ASSERT_EQ(0, connect(fd, (struct sockaddr *)&sa, sizeof(sa)));
        close(fd);
        EXPECT_EQ(0, send_raw(packet(kCmd, 1, 0, 0))); /* served after it */
        usleep(800 * 1000); /* past the 500 ms a connection has to send */
        out = cap.text();
    }
    EXPECT_EQ("", out);
}

void ipc_test_on_signal(int) {}

/* A signal that lands on the service's thread (a child's SIGCHLD, say)
 * cuts its wait short, and it goes on serving. */
TEST_F(IpcTest, SignalOnTheServiceThreadIsNoReasonToStop)
{
    struct sigaction sa, old;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = ipc_test_on_signal; /* no SA_RESTART: poll fails with EINTR */
    ASSERT_EQ(0, sigaction(SIGUSR1, &sa, &old));
    EXPECT_EQ(0, send_raw(packet(kCmd, 1, 0, 0)));
    usleep(100 * 1000); /* the service waits for the next peer */
    /* every thread but this one, the service's among them */
    pid_t self = (pid_t)syscall(SYS_gettid);
    DIR *d = opendir("/proc/self/task");
    ASSERT_NE(nullptr, d);
    while (struct dirent *e = readdir(d)) {
        pid_t tid = (pid_t)atoi(e->d_name);
        if (tid > 0 && tid != self)
            syscall(SYS_tgkill, getpid(), tid, SIGUSR1);
    }
    closedir(d);
    usleep(100 * 1000);
    EXPECT_EQ(0, send_raw(packet(kCmd, 1, 0, 0)));
    sigaction(SIGUSR1, &old, NULL);
}

int thread_count()
{
    int n = 0;
    DIR *d = opendir("/proc/self/task");
    if (d == NULL)
        return -1;
    while (struct dirent *e = readdir(d))
        n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

/* A shutdown ends the service's thread, and bad arguments start none. */
TEST_F(IpcTest, ShutdownEndsTheThreadAndBadArgumentsStartNone)
{
    int serving = thread_count();
    std::string too_long(HOSTPLAT_IPC_NAME_MAX + 1, 'n');
    hostplat_ipc_shutdown();
    EXPECT_EQ(serving - 1, thread_count());
    const struct {
        const char *name;
        int size;
    } bad[] = {{NULL, kMsgSize}, {"", kMsgSize}, {"a/b", kMsgSize}, {"hmond", 0},
               {"hmond", -1}, {"hmond", HOSTPLAT_IPC_MSG_MAX + 1}, {too_long.c_str(), kMsgSize}};
    for (const auto &b : bad) {
        EXPECT_EQ(-1, ipcInit(b.name, 0, b.size, 64)) << (b.name ? b.name : "(null)") << " " << b.size;
        EXPECT_EQ(serving - 1, thread_count());
    }
}

size_t last_byte_at;

int32_t last_byte_cb(uint32_t, uint32_t, void *msg)
{
    return ((const unsigned char *)msg)[last_byte_at];
}

/* The longest name and the smallest and largest message sizes are taken:
 * each such endpoint opens and hands its callback the whole message. */
TEST(IpcLimits, TheLongestNameAndTheSmallestAndLargestSizesAreTaken)
{
    TempRunDir rd;
    const struct {
        std::string name;
        int size;
    } limits[] = {{std::string(HOSTPLAT_IPC_NAME_MAX, 'n'), kMsgSize},
                  {"hmond", 1},
                  {"hmond", HOSTPLAT_IPC_MSG_MAX}};
    for (const auto &l : limits) {
        std::vector<unsigned char> raw(HOSTPLAT_IPC_HDR_SIZE + (size_t)l.size, 0);
        int32_t answer = 99;
        char err[256] = "";

        memcpy(raw.data(), &kCmd, 4);
        raw.back() = 0x5A;
        last_byte_at = (size_t)l.size - 1;
        ASSERT_EQ(0, ipcInit(l.name.c_str(), 0, l.size, 64)) << l.name << " " << l.size;
        ASSERT_EQ(0, ipcRegisterCB(kCmd, last_byte_cb, 0));
        EXPECT_EQ(0, hostplat_ipc_request_raw(rd.in_run((l.name + HOSTPLAT_SOCK_SUFFIX).c_str()).c_str(),
                                              raw.data(), raw.size(), &answer, err, sizeof(err)))
            << err;
        EXPECT_EQ(0x5A, answer) << l.name << " " << l.size;
        hostplat_ipc_shutdown();
    }
}

/* In an endpoint whose messages are shorter than a module name's field,
 * a name that fills the message whole, with no NUL, is that module's. */
TEST(IpcLimits, ATraceModuleNamedByAWholeShortMessage)
{
    TempRunDir rd;
    dbg_module_t mod_abc = {"ABC", 0, 0, 0};
    dbg_module_entry_t table[] = {{"ABC", &mod_abc}, {"HMON", &mod_A}, {"", NULL}};
    std::vector<unsigned char> raw(HOSTPLAT_IPC_HDR_SIZE, 0);
    uint32_t cmd = HOSTPLAT_CMD_TRACE_LEVEL, level = 7;
    int32_t answer = 99;
    char err[256] = "";

    memcpy(raw.data(), &cmd, 4);
    memcpy(raw.data() + 4, &level, 4);
    raw.insert(raw.end(), {'A', 'B', 'C'});
    ASSERT_EQ(0, ipcInit("hmond", 0, 3, 64));
    dbgInit(0, table);
    processDebugLevelChange(isDebugLevelChanged()); /* the start level */
    mod_abc.level = mod_A.level = 0;
    EXPECT_EQ(0, hostplat_ipc_request_raw(rd.in_run(HOSTPLAT_HMOND_SOCK).c_str(), raw.data(),
                                          raw.size(), &answer, err, sizeof(err)))
        << err;
    EXPECT_EQ(0, answer);
    processDebugLevelChange(isDebugLevelChanged());
    EXPECT_EQ(7, mod_abc.level);
    EXPECT_EQ(0, mod_A.level);
    hostplat_ipc_shutdown();
    hostplat_trace_reset();
}

TEST_F(IpcTest, ClientReportsAMissingEndpointWithItsPath)
{
    int32_t answer = 5;
    char err[256];
    std::string absent = rd.in_run("absent.sock");

    EXPECT_EQ(-1, hostplat_ipc_request(absent.c_str(), kCmd, 1, NULL, 0, &answer,
                                       err, sizeof(err)));
    EXPECT_NE(nullptr, strstr(err, absent.c_str())) << err;
    EXPECT_EQ(5, answer);
}

TEST(IpcRunDirectory, ExistingWiderDirectoryIsNarrowedTo0700)
{
    TempRunDir rd;
    struct stat st;

    ASSERT_EQ(0, mkdir(rd.run.c_str(), 0777));
    ASSERT_EQ(0, chmod(rd.run.c_str(), 0777));
    ASSERT_EQ(0, ipcInit("hmond", 0, kMsgSize, 64));
    ASSERT_EQ(0, stat(rd.run.c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 07777);
    hostplat_ipc_shutdown();
}

TEST(IpcRunDirectory, DirectoryOfAnotherUserIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give the directory to another user";
    TempRunDir rd;
    const uid_t nobody = 65534;
    struct stat st;

    /* The first start in this process, refused, must not close standard
     * input, which it never opened. */
    if (fcntl(STDIN_FILENO, F_GETFD) < 0) {
        ASSERT_EQ(STDIN_FILENO, open("/dev/null", O_RDONLY));
    }
    ASSERT_EQ(0, mkdir(rd.run.c_str(), 0700));
    ASSERT_EQ(0, chown(rd.run.c_str(), nobody, nobody));
    {
        StderrCapture cap;
        EXPECT_NE(0, ipcInit("hmond", 0, kMsgSize, 64));
        EXPECT_EQ(1, count_lines_with(cap.text(), rd.run)) << cap.text();
    }
    EXPECT_NE(0, stat(rd.in_run(HOSTPLAT_HMOND_SOCK).c_str(), &st));
    EXPECT_LE(0, fcntl(STDIN_FILENO, F_GETFD)) << "standard input was closed";
    hostplat_ipc_shutdown();
}

/* An endpoint refused (a file in the socket's place, a directory in the
 * lock's) says what is in the way, keeps no descriptor and leaves the lock
 * free: once the place is clear, the endpoint opens, and its shutdown
 * closes all it opened. So too in a daemon started with standard input
 * closed, whose lock is then descriptor 0. */
TEST(IpcDescriptors, RefusedEndpointKeepsNothingAndOpensOnceItsPlaceIsFree)
{
    const struct {
        const char *name;
        bool directory;
        const char *notice;
    } in_the_way[] = {{HOSTPLAT_HMOND_SOCK, false, "hmond.sock refused: it is a regular file"},
                      {HOSTPLAT_HMOND_LOCK, true, "/hmond.lock: it is a directory"}};
    for (const auto &w : in_the_way) {
        TempRunDir rd;
        std::string path = rd.in_run(w.name);
        int saved = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);

        ASSERT_EQ(0, hostplat_make_rundir());
        if (w.directory)
            ASSERT_EQ(0, mkdir(path.c_str(), 0700));
        else
            ASSERT_TRUE(write_file(path, "", 0600));
        close(STDIN_FILENO);
        std::set<int> before = open_fds();
        {
            StderrCapture cap;
            EXPECT_NE(0, ipcInit("hmond", 0, kMsgSize, 64));
            EXPECT_EQ(1, count_lines_with(cap.text(), w.notice)) << cap.text();
        }
        EXPECT_EQ(before, open_fds()) << "the refused endpoint kept a descriptor";
        ASSERT_EQ(0, remove(path.c_str()));
        EXPECT_EQ(0, ipcInit("hmond", 0, kMsgSize, 64));
        hostplat_ipc_shutdown();
        EXPECT_EQ(before, open_fds()) << "the shutdown left a descriptor open";
        if (saved >= 0) {
            dup2(saved, STDIN_FILENO);
            close(saved);
        }
    }
}

/* An endpoint opened and shut down, then refused at its next start (its
 * run directory has become a file), closes nothing it did not open:
 * standard input stays open. */
TEST(IpcDescriptors, AStartRefusedAfterAShutdownClosesNothingItDidNotOpen)
{
    TempRunDir rd;
    int saved = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    int null = open("/dev/null", O_RDONLY | O_CLOEXEC);

    ASSERT_LE(0, null);
    dup2(null, STDIN_FILENO);
    close(null);
    ASSERT_EQ(0, ipcInit("hmond", 0, kMsgSize, 64));
    hostplat_ipc_shutdown();
    ASSERT_EQ(0, unlink(rd.in_run(HOSTPLAT_HMOND_LOCK).c_str()));
    ASSERT_EQ(0, rmdir(rd.run.c_str()));
    ASSERT_TRUE(write_file(rd.run, "", 0600));
    {
        StderrCapture cap;
        EXPECT_NE(0, ipcInit("hmond", 0, kMsgSize, 64));
        EXPECT_EQ(1, count_lines_with(cap.text(), "it is not a directory")) << cap.text();
    }
    EXPECT_LE(0, fcntl(STDIN_FILENO, F_GETFD)) << "standard input was closed";
    if (saved >= 0) {
        dup2(saved, STDIN_FILENO);
        close(saved);
    } else {
        close(STDIN_FILENO);
    }
}

/* Holds every descriptor below a limit of a few more than are open now,
 * and gives them back, with the limit, when it goes. */
struct DescriptorsHeld {
    DescriptorsHeld()
    {
        struct rlimit low;
        getrlimit(RLIMIT_NOFILE, &old);
        low = old;
        low.rlim_cur = (rlim_t)(*open_fds().rbegin() + 16);
        setrlimit(RLIMIT_NOFILE, &low);
        int fd;
        while ((fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0)
            held.push_back(fd);
    }
    ~DescriptorsHeld()
    {
        for (int fd : held)
            close(fd);
        setrlimit(RLIMIT_NOFILE, &old);
    }
    void give_back_one()
    {
        if (held.empty())
            return;
        close(held.back());
        held.pop_back();
    }
    struct rlimit old;
    std::vector<int> held;
};

/* With one descriptor to spare, the endpoint's lock takes it and its
 * socket has none, which the refusal names; with two, the lock and socket
 * take them and the service has none left to start with. Either way the
 * endpoint is refused, closing what it opened and nothing else (standard
 * input stays open, as after a service that ran and stopped before it),
 * and keeping no memory once the next start succeeds. */
TEST(IpcDescriptors, AServiceThatCannotStartClosesOnlyWhatItOpened)
{
    TempRunDir rd;
    std::string no_socket = std::string("hmond.sock refused: ") + strerror(EMFILE);

    ASSERT_EQ(0, ipcInit("hmond", 0, kMsgSize, 64));
    hostplat_ipc_shutdown();
    ASSERT_EQ(0, hostplat_make_rundir());
    ASSERT_LE(0, fcntl(STDIN_FILENO, F_GETFD));
    std::set<int> before = open_fds();
    for (int spare = 1; spare <= 2; spare++) {
        std::string notices;
        int rc;

        {
            StderrCapture cap;
            {
                DescriptorsHeld all;
                for (int i = 0; i < spare; i++)
                    all.give_back_one();
                rc = ipcInit("hmond", 0, kMsgSize, 64);
            }
            notices = cap.text();
        }
        hostplat_ipc_shutdown();
        EXPECT_NE(0, rc) << spare;
        EXPECT_EQ(spare == 1 ? 1 : 0, count_lines_with(notices, no_socket)) << notices;
        EXPECT_LE(0, fcntl(STDIN_FILENO, F_GETFD)) << "standard input was closed, " << spare;
        EXPECT_EQ(before, open_fds()) << spare;
        EXPECT_EQ(0, ipcInit("hmond", 0, kMsgSize, 64)) << spare;
        hostplat_ipc_shutdown();
        EXPECT_EQ(before, open_fds()) << spare;
    }
}

/* Root may always send commands: a daemon run as another user takes them
 * as it takes its own user's. */
TEST(IpcPeers, ADaemonRunAsAnotherUserTakesRootsCommands)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to be another user";
    const uid_t nobody = 65534;
    TempRunDir rd;
    std::string sock = rd.in_run(HOSTPLAT_HMOND_SOCK);
    int32_t answer = 99;
    char err[HOSTPLAT_ERR_LEN] = "";

    /* The daemon as nobody, in a run directory of its own. */
    ASSERT_EQ(0, chmod(rd.dir.c_str(), 0755));
    ASSERT_EQ(0, mkdir(rd.run.c_str(), 0700));
    ASSERT_EQ(0, chown(rd.run.c_str(), nobody, nobody));
    int ready[2], done[2];
    ASSERT_EQ(0, pipe2(ready, O_CLOEXEC));
    ASSERT_EQ(0, pipe2(done, O_CLOEXEC));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        char byte = 0;
        close(ready[0]);
        close(done[1]);
        if (setgid(nobody) != 0 || setuid(nobody) != 0 || ipcInit("hmond", 0, kMsgSize, 64) != 0 ||
            ipcRegisterCB(kCmd, [](uint32_t, uint32_t, void *) -> int32_t { return 42; }, 0) != 0)
            _exit(1);
        if (write(ready[1], &byte, 1) != 1 || read(done[0], &byte, 1) < 0)
            _exit(2);
        hostplat_ipc_shutdown();
        _exit(0);
    }
    close(ready[1]);
    close(done[0]);
    char byte = 0;
    ASSERT_EQ(1, read(ready[0], &byte, 1)) << "the daemon as nobody did not start";
    EXPECT_EQ(0, hostplat_ipc_request(sock.c_str(), kCmd, 1, NULL, 0, &answer, err, sizeof(err)))
        << err;
    EXPECT_EQ(42, answer) << "root's command was not taken";
    close(done[1]);
    close(ready[0]);
    EXPECT_EQ(0, wait_exit(pid));
}

/* Descriptors opened since `before` that a test program would inherit;
 * `fresh` counts every one opened since. */
int inheritable_since(const std::set<int> &before, int *fresh)
{
    int bad = 0;

    *fresh = 0;
    for (int fd : open_fds()) {
        if (before.count(fd))
            continue;
        (*fresh)++;
        int flags = fcntl(fd, F_GETFD);
        if (flags < 0 || !(flags & FD_CLOEXEC)) {
            ADD_FAILURE() << "descriptor " << fd << " is inherited across exec";
            bad++;
        }
    }
    return bad;
}

std::set<int> fds_before_init;
int inheritable_in_callback = -1;
int fresh_in_callback;

/* Looks while the service holds the command's connection open, as during a
 * reload that runs while the main flow starts a test program. */
int32_t scan_fds_cb(uint32_t, uint32_t, void *)
{
    inheritable_in_callback = inheritable_since(fds_before_init, &fresh_in_callback);
    return 0;
}

TEST(IpcDescriptors, EveryDescriptorThePlatformOpensIsCloseOnExec)
{
    TempRunDir rd;
    unsigned char event[HOSTPLAT_EVENT_SIZE] = {0};
    int fresh = 0;

    fds_before_init = open_fds();
    {
        StderrCapture quiet; /* the event below has no receiver */
        rasevt_init("chassis", 0, "hmond");
        rasevt_log2("healthmon", "hmond_main", 1, "MRV", rasevt_gethndl_internal(), 0,
                    0, 0x2F0001u, "configuration file error");
        ham_hmon_events((const struct hmon_event *)event);
    }
    ASSERT_EQ(0, ipcInit("hmond", 0, kMsgSize, 64));
    EXPECT_EQ(0, inheritable_since(fds_before_init, &fresh));
    EXPECT_GE(fresh, 2); /* the event socket, the endpoint */

    ASSERT_EQ(0, ipcRegisterCB(kCmd, scan_fds_cb, 0));
    int32_t answer = 99;
    char err[256];
    ASSERT_EQ(0, hostplat_ipc_request(rd.in_run(HOSTPLAT_HMOND_SOCK).c_str(), kCmd, 1, NULL, 0,
                                      &answer, err, sizeof(err)))
        << err;
    EXPECT_EQ(0, inheritable_in_callback);
    EXPECT_GT(fresh_in_callback, fresh); /* the served connection too */
    hostplat_ipc_shutdown();
    rasevt_exit();
}

/* The service in a child that has used up its descriptors: accept fails
 * while the connection stays queued. Returns the child's standard error and
 * sets *cpu_s to the CPU seconds the child used. */
std::string serve_without_descriptors(const TempRunDir &rd, double *cpu_s)
{
    struct rusage ru = {};
    int err_pipe[2];
    int ready[2];
    char byte = 0;
    std::string text;
    char buf[4096];
    ssize_t n;

    if (pipe2(err_pipe, O_CLOEXEC) != 0 || pipe2(ready, O_CLOEXEC) != 0)
        return "pipe failed";
    pid_t pid = fork();
    if (pid == 0) {
        struct rlimit rl = {64, 64};

        dup2(err_pipe[1], STDERR_FILENO);
        if (ipcInit("hmond", 0, kMsgSize, 64) != 0 || setrlimit(RLIMIT_NOFILE, &rl) != 0)
            _exit(3);
        while (open("/dev/null", O_RDONLY | O_CLOEXEC) >= 0) {
        }
        if (write(ready[1], &byte, 1) != 1)
            _exit(4);
        sleep(2); /* the service thread meets the queued connection meanwhile */
        _exit(0);
    }
    close(err_pipe[1]);
    close(ready[1]);
    if (read(ready[0], &byte, 1) == 1) {
        int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        struct sockaddr_un sa = {};

        sa.sun_family = AF_UNIX;
        snprintf(sa.sun_path, sizeof(sa.sun_path), "%s", rd.in_run(HOSTPLAT_HMOND_SOCK).c_str());
        if (connect(fd, (struct sockaddr *)&sa, sizeof(sa)) != 0)
            text = "connect failed";
        while ((n = read(err_pipe[0], buf, sizeof(buf))) > 0)
            text.append(buf, (size_t)n);
        close(fd);
    }
    wait4(pid, NULL, 0, &ru);
    *cpu_s = (double)(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
             (double)(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    close(err_pipe[0]);
    close(ready[0]);
    return text;
}

/* A spinning service burns the child's two seconds on one core; pausing
 * between tries leaves it nearly idle, with one notice per try. */
TEST(IpcAccept, OutOfDescriptorsPausesInsteadOfSpinning)
{
    TempRunDir rd;
    double cpu_s = 0;
    std::string err = serve_without_descriptors(rd, &cpu_s);
    int notices = count_lines_with(err, "accept: ");

    EXPECT_GE(notices, 1) << err;
    EXPECT_LE(notices, 40) << err;
    EXPECT_LT(cpu_s, 1.0) << "the service thread spun on accept";
}

double seconds_now()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

/* While accept has no descriptor to give, the service pauses between
 * tries; a shutdown ends the pause at once instead of waiting it out (ten
 * stops would then wait a second, on average). */
TEST(IpcAccept, AShutdownEndsThePauseAtOnce)
{
    TempRunDir rd;
    StderrCapture cap;
    double stopping = 0;

    for (int i = 0; i < 10; i++) {
        ASSERT_EQ(0, ipcInit("hmond", 0, kMsgSize, 64));
        int fd;
        {
            DescriptorsHeld all;
            all.give_back_one();
            fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
            struct sockaddr_un sa = {};
            sa.sun_family = AF_UNIX;
            snprintf(sa.sun_path, sizeof(sa.sun_path), "%s",
                     rd.in_run(HOSTPLAT_HMOND_SOCK).c_str());
            ASSERT_EQ(0, connect(fd, (struct sockaddr *)&sa, sizeof(sa)));
            usleep(50 * 1000); /* the service meets it, and pauses */
            double start = seconds_now();
            hostplat_ipc_shutdown();
            stopping += seconds_now() - start;
        }
        close(fd);
    }
    EXPECT_GE(count_lines_with(cap.text(), "accept: "), 10) << cap.text();
    EXPECT_LT(stopping, 0.5) << "ten stops waited out the pause";
}

/* A service whose poll fails (here: more descriptors to poll than the
 * limit allows) says so once and stops serving, rather than spinning. */
TEST(IpcAccept, APollThatFailsIsToldOnceAndNotSpunOn)
{
    TempRunDir rd;
    StderrCapture cap;
    struct rlimit old, one;

    ASSERT_EQ(0, ipcInit("hmond", 0, kMsgSize, 64));
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    struct sockaddr_un sa = {};
    sa.sun_family = AF_UNIX;
    snprintf(sa.sun_path, sizeof(sa.sun_path), "%s", rd.in_run(HOSTPLAT_HMOND_SOCK).c_str());
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &old));
    one = old;
    one.rlim_cur = 1;
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &one));
    int connected = connect(fd, (struct sockaddr *)&sa, sizeof(sa));
    usleep(500 * 1000); /* accept fails, and the next poll */
    setrlimit(RLIMIT_NOFILE, &old);
    close(fd);
    hostplat_ipc_shutdown();
    EXPECT_EQ(0, connected);
    EXPECT_EQ(1, count_lines_with(cap.text(), "poll: ")) << cap.text();
}

} // namespace
