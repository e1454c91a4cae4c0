/* test_hmonctl.cpp - hmonctl against an endpoint opened by the test itself:
 * what it sends for each command, its exit statuses and its messages. */
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "platform.h"
#include "host_platform.h"
#include "host_wire.h"
#include "host_test_support.h"

namespace {

struct Seen {
    int calls;
    uint32_t cmd;
    uint32_t arg;
    unsigned char msg[HMON_MSG_SIZE];
};
/* What the callbacks saw, and what they answer: written by the serving
 * thread, read by the test, under seen_lock (the hmonctl process between
 * them is no ordering ThreadSanitizer can see). */
std::mutex seen_lock;
Seen seen;
int32_t next_answer;

template <uint32_t Cmd> int32_t record_cb(uint32_t arg, uint32_t, void *msg)
{
    std::lock_guard<std::mutex> hold(seen_lock);
    seen.calls++;
    seen.cmd = Cmd;
    seen.arg = arg;
    memcpy(seen.msg, msg, sizeof(seen.msg));
    return next_answer;
}

Seen seen_now()
{
    std::lock_guard<std::mutex> hold(seen_lock);
    return seen;
}

/* Nothing seen yet; the callbacks answer `answer` from now. */
void seen_reset(int32_t answer)
{
    std::lock_guard<std::mutex> hold(seen_lock);
    memset(&seen, 0, sizeof(seen));
    next_answer = answer;
}

class HmonctlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        seen_reset(0);
        ASSERT_EQ(0, ipcInit("hmond", 0, ipc_max_msg_size(0), 64));
        ipcRegisterCB(HMON_CMD_BEGIN_SCAN, record_cb<HMON_CMD_BEGIN_SCAN>, 0);
        ipcRegisterCB(HMON_CMD_STOP_SCAN, record_cb<HMON_CMD_STOP_SCAN>, 0);
        ipcRegisterCB(HMON_CMD_REPARSE_CONFIG, record_cb<HMON_CMD_REPARSE_CONFIG>, 0);
    }
    void TearDown() override
    {
        hostplat_ipc_shutdown();
        hostplat_trace_reset();
    }
    ProcResult ctl(std::vector<std::string> args)
    {
        args.insert(args.begin(), HMONCTL_PATH);
        return run_process(args, rd.dir);
    }
    std::string sent_path() const
    {
        Seen now = seen_now();
        return std::string((const char *)now.msg + HMON_MSG_PATH_OFFSET,
                           strnlen((const char *)now.msg + HMON_MSG_PATH_OFFSET,
                                   HMON_MSG_PATH_LEN));
    }
    TempRunDir rd;
};

TEST_F(HmonctlTest, BeginAndStopSendTheirCommands)
{
    const struct {
        const char *word;
        uint32_t cmd;
    } cases[] = {{"begin", HMON_CMD_BEGIN_SCAN}, {"stop", HMON_CMD_STOP_SCAN}};
    for (const auto &c : cases) {
        seen_reset(0);
        ProcResult r = ctl({c.word});
        EXPECT_EQ(0, r.status) << c.word << ": " << r.err;
        EXPECT_EQ(1, seen_now().calls) << c.word;
        EXPECT_EQ(c.cmd, seen_now().cmd) << c.word;
    }
}

TEST_F(HmonctlTest, AnswerMinusOneGivesExitStatusOne)
{
    seen_reset(-1);
    ProcResult r = ctl({"begin"});
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.err.find("-1")) << r.err;
}

TEST_F(HmonctlTest, AFailedReloadSaysMonitoringIsOffAndWhatBringsItBack)
{
    seen_reset(-1);
    ProcResult r = ctl({"reload", "/etc/missing.cfg"});
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.err.find("monitoring is now off")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("then 'hmonctl begin'")) << r.err;
    /* Only a reload leaves monitoring off behind it. */
    ProcResult b = ctl({"begin"});
    EXPECT_EQ(1, b.status);
    EXPECT_EQ(std::string::npos, b.err.find("monitoring is now off")) << b.err;
}

TEST_F(HmonctlTest, RelativeReloadPathIsMadeAbsolute)
{
    ProcResult r = ctl({"reload", "conf/new.cfg"});
    char cwd[4096];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof(cwd)));

    EXPECT_EQ(0, r.status) << r.err;
    ASSERT_EQ(1, seen_now().calls);
    EXPECT_EQ(HMON_CMD_REPARSE_CONFIG, seen_now().cmd);
    EXPECT_NE(0u, seen_now().arg); /* the daemon refuses a zero first word */
    EXPECT_EQ(rd.dir + "/conf/new.cfg", sent_path());
}

TEST_F(HmonctlTest, ReloadPathOf79CharactersIsSentAnd80Refused)
{
    std::string p79 = "/" + std::string(78, 'p');
    ProcResult ok = ctl({"reload", p79});
    EXPECT_EQ(0, ok.status) << ok.err;
    EXPECT_EQ(p79, sent_path());

    seen_reset(0);
    ProcResult too_long = ctl({"reload", p79 + "q"});
    EXPECT_EQ(2, too_long.status);
    EXPECT_EQ(0, seen_now().calls);
    EXPECT_NE(std::string::npos, too_long.err.find("at most 79")) << too_long.err;
}

TEST_F(HmonctlTest, OptionsEndAtTheCommandWord)
{
    /* "-x.cfg" after the command is the reload's path, not an option. */
    ProcResult r = ctl({"--socket=" + rd.in_run("hmond.sock"), "reload", "-x.cfg"});
    EXPECT_EQ(0, r.status) << r.err;
    ASSERT_EQ(1, seen_now().calls);
    EXPECT_EQ(rd.dir + "/-x.cfg", sent_path());

    seen_reset(0);
    ProcResult other = ctl({"--socket", rd.dir + "/none.sock", "begin"});
    EXPECT_EQ(2, other.status);
    EXPECT_EQ(0, seen_now().calls);
    EXPECT_NE(std::string::npos, other.err.find(rd.dir + "/none.sock")) << other.err;
}

TEST_F(HmonctlTest, TraceSetsAPendingLevel)
{
    dbg_module_t mod = {"HMON", 0, 0, 0};
    dbg_module_entry_t table[] = {{"HMON", &mod}, {"", NULL}};
    dbgInit(0, table);

    ProcResult r = ctl({"trace", "9"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(0, seen_now().calls); /* never one of the daemon's callbacks */
    int token = isDebugLevelChanged();
    ASSERT_NE(0, token);
    processDebugLevelChange(token);
    EXPECT_EQ(9, mod.level);
}

/* Trace commands sent between two trace points all take effect, the later
 * one only where it names the same module; a module the daemon does not
 * have is refused with exit status 1 and a line saying why, and changes
 * nothing. */
TEST_F(HmonctlTest, EveryTraceCommandTakesEffectAndAnUnknownModuleIsRefused)
{
    const struct {
        const char *name;
        std::vector<std::string> first, second;
        int second_status;
        int32_t hmon, ipc; /* the levels in force afterwards */
    } cases[] = {
        {"every module, then one", {"trace", "0"}, {"trace", "5", "HMON"}, 0, 5, 0},
        {"one module, then another", {"trace", "1", "IPC"}, {"trace", "2", "HMON"}, 0, 2, 1},
        {"one module, then every one", {"trace", "1", "IPC"}, {"trace", "2"}, 0, 2, 2},
        {"every module, then an unknown one", {"trace", "0"}, {"trace", "5", "NOPE"}, 1, 0, 0},
    };
    dbg_module_t hmon = {"HMON", 0, 0, 0}, ipc = {"IPC", 0, 0, 0};
    dbg_module_entry_t table[] = {{"HMON", &hmon}, {"IPC", &ipc}, {"", NULL}};

    for (const auto &c : cases) {
        hostplat_trace_reset();
        dbgInit(0, table);
        processDebugLevelChange(isDebugLevelChanged());
        hmon.level = ipc.level = 9;
        ProcResult a = ctl(c.first);
        ProcResult b = ctl(c.second);
        EXPECT_EQ(0, a.status) << c.name << ": " << a.err;
        EXPECT_EQ(c.second_status, b.status) << c.name << ": " << b.err;
        if (c.second_status != 0) {
            EXPECT_NE(std::string::npos, b.err.find("no trace module of that name"))
                << c.name << ": " << b.err;
        }
        EXPECT_EQ(0, processDebugLevelChange(isDebugLevelChanged())) << c.name;
        EXPECT_EQ(c.hmon, hmon.level) << c.name;
        EXPECT_EQ(c.ipc, ipc.level) << c.name;
        hostplat_trace_reset();
    }
}

/* A command packet goes in the CP's byte order (big-endian on the target):
 * the raw bytes hmonctl sends, read by a bare endpoint of the test's own. */
TEST(HmonctlWire, ACommandPacketIsInTheCpsByteOrder)
{
    TempRunDir rd;
    ASSERT_EQ(0, hostplat_make_rundir());
    int lfd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    struct sockaddr_un sa;
    memset(&sa, 0, sizeof(sa));
    sa.sun_family = AF_UNIX;
    snprintf(sa.sun_path, sizeof(sa.sun_path), "%s", rd.in_run(HOSTPLAT_HMOND_SOCK).c_str());
    ASSERT_EQ(0, bind(lfd, (struct sockaddr *)&sa, sizeof(sa)));
    ASSERT_EQ(0, listen(lfd, 1));
    pid_t pid = spawn_process({HMONCTL_PATH, "trace", "9"}, rd.dir, "", "");
    ASSERT_GT(pid, 0);
    int fd = accept4(lfd, NULL, NULL, SOCK_CLOEXEC);
    ASSERT_GE(fd, 0);
    char packet[HOSTPLAT_IPC_PACKET_MAX];
    ssize_t n = recv(fd, packet, sizeof(packet), 0);
    int32_t answer = 0;
    EXPECT_EQ((ssize_t)sizeof(answer), send(fd, &answer, sizeof(answer), 0));
    close(fd);
    close(lfd);
    EXPECT_EQ(0, wait_exit(pid));
    ASSERT_GE(n, (ssize_t)HOSTPLAT_IPC_HDR_SIZE);
    std::string raw(packet, (size_t)n);
    EXPECT_EQ(cp_order_bytes(HOSTPLAT_CMD_TRACE_LEVEL), raw.substr(HOSTPLAT_IPC_CMD_OFFSET, 4));
    EXPECT_EQ(cp_order_bytes(9), raw.substr(HOSTPLAT_IPC_ARG_OFFSET, 4));
}

TEST_F(HmonctlTest, UsageErrorsGiveExitStatusTwoAndSendNothing)
{
    const std::vector<std::vector<std::string>> cases = {
        {}, {"bogus"}, {"begin", "extra"}, {"reload"}, {"reload", ""},
        {"trace"}, {"trace", "abc"}, {"trace", "4x"}, {"trace", "99999999999"}};
    for (const auto &args : cases) {
        ProcResult r = ctl(args);
        std::string shown = args.empty() ? "(none)" : args[0];
        EXPECT_EQ(2, r.status) << shown;
        EXPECT_FALSE(r.err.empty()) << shown;
    }
    EXPECT_EQ(0, seen_now().calls);
}

TEST_F(HmonctlTest, HelpExitsZero)
{
    ProcResult r = ctl({"--help"});
    EXPECT_EQ(0, r.status);
    EXPECT_NE(std::string::npos, r.out.find("reload PATH"));
}

TEST_F(HmonctlTest, UnreachableDaemonGivesTwoAndNamesTheSocketAndReason)
{
    hostplat_ipc_shutdown();
    ProcResult r = ctl({"begin"});
    EXPECT_EQ(2, r.status);
    EXPECT_NE(std::string::npos, r.err.find(rd.in_run(HOSTPLAT_HMOND_SOCK))) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("No such file")) << r.err;
}

} // namespace
