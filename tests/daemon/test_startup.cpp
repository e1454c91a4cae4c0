// test_startup.cpp - hmon_main in a child process: the order of its platform
// calls, the restart event, and both failure exits with exit status 1. The
// daemon under test loads HMON_TEST_CONFIG, which these tests write or remove.
#include "daemon_test_support.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

namespace {

struct ChildRun {
    int wait_status = 0;
    uint32_t list_count = 0;
    std::vector<rec_call> calls;
};

int g_report_fd = -1;

// Sends the child's log to the parent and ends the child.
void report_and_exit(int code)
{
    uint32_t n = (uint32_t)rec_count(NULL);
    std::vector<rec_call> calls(n);
    n = (uint32_t)rec_calls(calls.data(), (int)n);
    uint32_t count = scanlist.count;
    if (write(g_report_fd, &count, sizeof(count)) < 0 || write(g_report_fd, &n, sizeof(n)) < 0)
        _exit(100);
    const char *p = (const char *)calls.data();
    size_t left = n * sizeof(rec_call);
    while (left > 0) {
        ssize_t w = write(g_report_fd, p, left);
        if (w <= 0)
            _exit(101);
        p += w;
        left -= (size_t)w;
    }
    _exit(code);
}

// Restart sent: turn monitoring on so the loop's first pass shows itself by
// asking for the HA status, where the child reports and ends.
void startup_hook(const rec_call *c)
{
    int32_t r;
    if (strcmp(c->name, "ham_hmon_events") == 0)
        rec_deliver(HMON_CMD_BEGIN_SCAN, 1, 0, NULL, 0, &r);
    else if (strcmp(c->name, "getHAMStat") == 0)
        report_and_exit(0);
}

// Runs hmon_main in a child with `hook` on the recording platform; `before`
// runs first in the child, as the state the daemon inherits.
ChildRun run_main(int ipcinit_result, void (*hook)(const rec_call *) = startup_hook,
                  void (*before)(void) = NULL)
{
    ChildRun run;
    int fds[2];
    if (pipe(fds) != 0)
        return run;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        g_report_fd = fds[1];
        rec_reset();
        rec_set_ipcinit_result(ipcinit_result);
        rec_ham_default(1);
        if (before != NULL)
            before();
        rec_set_hook(hook);
        mod_HMON.level = 4; // trace from the first line on
        alarm(30); // a start-up that never reports idles in its loop for good
        report_and_exit(hmon_main());
    }
    close(fds[1]);
    std::string data;
    char buf[65536];
    ssize_t got;
    while ((got = read(fds[0], buf, sizeof(buf))) > 0 || (got < 0 && errno == EINTR))
        if (got > 0)
            data.append(buf, (size_t)got);
    close(fds[0]);
    waitpid(pid, &run.wait_status, 0);
    uint32_t n = 0;
    if (data.size() >= 2 * sizeof(uint32_t)) {
        memcpy(&run.list_count, data.data(), sizeof(uint32_t));
        memcpy(&n, data.data() + sizeof(uint32_t), sizeof(uint32_t));
    }
    if (data.size() == 2 * sizeof(uint32_t) + n * sizeof(rec_call)) {
        run.calls.resize(n);
        memcpy(run.calls.data(), data.data() + 2 * sizeof(uint32_t), n * sizeof(rec_call));
    }
    return run;
}

// The calls other than the trace pattern's, in order.
std::vector<std::string> platform_calls(const ChildRun &run)
{
    std::vector<std::string> out;
    for (const rec_call &c : run.calls)
        if (strcmp(c.name, "isDebugLevelChanged") != 0 && strcmp(c.name, "log_debug") != 0)
            out.push_back(c.name);
    return out;
}

std::vector<std::string> traces(const ChildRun &run)
{
    std::vector<std::string> out;
    for (const rec_call &c : run.calls)
        if (strcmp(c.name, "log_debug") == 0)
            out.push_back(c.text);
    return out;
}

const rec_call *find(const ChildRun &run, const char *name, int nth = 0)
{
    for (const rec_call &c : run.calls)
        if (strcmp(c.name, name) == 0 && nth-- == 0)
            return &c;
    return NULL;
}

class StartupTest : public ::testing::Test {
protected:
    void write_config(const std::string &text)
    {
        // Explicit modes: the daemon refuses a file group or others can write.
        mkdir(dir_of_config().c_str(), 0755);
        chmod(dir_of_config().c_str(), 0755);
        std::ofstream(HMON_TEST_CONFIG) << text;
        chmod(HMON_TEST_CONFIG, 0644);
    }
    void remove_config() { unlink(HMON_TEST_CONFIG); }
    static std::string dir_of_config()
    {
        std::string p = HMON_TEST_CONFIG;
        return p.substr(0, p.rfind('/'));
    }
    ScratchDir dir;
};

TEST_F(StartupTest, CallsInOrderThenOneRestartEventThenTheLoop)
{
    std::string ok = dir.script("ok", "exit 0");
    write_config("[general]\npolltime = 9\ndelay = 9\n[t1]\nMethod = " + ok + "\nDevice = d\nSeverity = minor\n");
    ChildRun run = run_main(0);
    ASSERT_TRUE(WIFEXITED(run.wait_status));
    EXPECT_EQ(0, WEXITSTATUS(run.wait_status)); // reported from the loop's first pass
    EXPECT_EQ(1u, run.list_count);
    EXPECT_EQ((std::vector<std::string>{"rasevt_init", "ipc_max_msg_size", "ipcInit", "ipcRegisterCB",
                                        "ipcRegisterCB", "ipcRegisterCB", "dbgInit", "ficulibInit",
                                        "nslibInit", "esslibInit", "zonelibInit", "ham_hmon_events",
                                        "statsvc_publish", /* start-up's snapshot, then begin's */
                                        "statsvc_publish", "getHAMStat"}),
              platform_calls(run));
    EXPECT_EQ((std::vector<std::string>{"HMON:Send Restart status to HAMD\n", "HMON:Start monitoring\n"}),
              traces(run));

    const rec_call *c = find(run, "rasevt_init");
    EXPECT_STREQ("chassis", c->s[0]);
    EXPECT_EQ(0, c->i[0]);
    EXPECT_STREQ("hmond", c->s[1]);
    EXPECT_EQ(0, find(run, "ipc_max_msg_size")->i[0]);
    c = find(run, "ipcInit");
    EXPECT_STREQ("hmond", c->s[0]);
    EXPECT_EQ(0, c->i[0]);
    EXPECT_EQ(HMON_MSG_SIZE, c->i[1]);
    EXPECT_EQ(64, c->i[2]);
    const void *cbs[] = {(const void *)hmon_begin_scan, (const void *)hmon_stop_scan,
                         (const void *)hmon_reparse_config};
    for (int i = 0; i < 3; i++) {
        c = find(run, "ipcRegisterCB", i);
        EXPECT_EQ(i + 1, c->i[0]);
        EXPECT_EQ(cbs[i], c->ptr);
        EXPECT_EQ(0, c->i[1]);
    }
    c = find(run, "dbgInit");
    EXPECT_EQ(0, c->i[0]);
    EXPECT_EQ((const void *)hmon_trace_modules, c->ptr);

    c = find(run, "ham_hmon_events");
    hmon_event ev;
    memcpy(&ev, c->blob, sizeof(ev));
    EXPECT_EQ(HMON_EVT_RESTART, ev.type);
    hmon_test_record zero;
    memset(&zero, 0, sizeof(zero));
    EXPECT_EQ(0, memcmp(&zero, &ev.rec, sizeof(zero)));
}

TEST_F(StartupTest, MissingConfigExitsWithOneAndOneRasEvent)
{
    remove_config();
    ChildRun run = run_main(0);
    ASSERT_TRUE(WIFEXITED(run.wait_status));
    EXPECT_EQ(1, WEXITSTATUS(run.wait_status));
    EXPECT_EQ((std::vector<std::string>{"rasevt_init", "ipc_max_msg_size", "ipcInit", "ipcRegisterCB",
                                        "ipcRegisterCB", "ipcRegisterCB", "dbgInit", "ficulibInit",
                                        "nslibInit", "esslibInit", "zonelibInit", "rasevt_gethndl_internal",
                                        "rasevt_log2", "rasevt_exit"}),
              platform_calls(run));
    EXPECT_EQ((std::vector<std::string>{std::string("HMON:config file ") + HMON_TEST_CONFIG + " not found\n",
                                        "HMON:Failed to read configuration file\n"}),
              traces(run));
    const rec_call *c = find(run, "rasevt_log2");
    ASSERT_NE(nullptr, c);
    EXPECT_STREQ("hmond_main", c->s[1]);
    EXPECT_STREQ("MRV", c->s[2]);
    EXPECT_EQ((int64_t)HMON_RAS_CONFIG_ERROR, c->i[3]);
    EXPECT_STREQ("configuration file error", c->text);
}

// A configuration others can write is refused like a missing one.
TEST_F(StartupTest, UntrustedConfigExitsWithOneAndOneRasEvent)
{
    write_config("[general]\npolltime = 9\n");
    ASSERT_EQ(0, chmod(HMON_TEST_CONFIG, 0666));
    ChildRun run = run_main(0);
    remove_config();
    ASSERT_TRUE(WIFEXITED(run.wait_status));
    EXPECT_EQ(1, WEXITSTATUS(run.wait_status));
    EXPECT_EQ((std::vector<std::string>{std::string("HMON:config file ") + HMON_TEST_CONFIG +
                                            " cannot be loaded: not trusted, file " + HMON_TEST_CONFIG +
                                            " writable by others\n",
                                        "HMON:Failed to read configuration file\n"}),
              traces(run));
    const rec_call *c = find(run, "rasevt_log2");
    ASSERT_NE(nullptr, c);
    EXPECT_STREQ("hmond_main", c->s[1]);
    EXPECT_EQ((int64_t)HMON_RAS_CONFIG_ERROR, c->i[3]);
    EXPECT_EQ(nullptr, find(run, "ham_hmon_events"));
}

TEST_F(StartupTest, IpcFailureExitsWithOneAndRegistersNothing)
{
    ChildRun run = run_main(-1);
    ASSERT_TRUE(WIFEXITED(run.wait_status));
    EXPECT_EQ(1, WEXITSTATUS(run.wait_status));
    EXPECT_EQ((std::vector<std::string>{"rasevt_init", "ipc_max_msg_size", "ipcInit", "rasevt_exit"}),
              platform_calls(run));
    EXPECT_EQ(std::vector<std::string>{"HMON:Registration with IPC failed\n"}, traces(run));
}

// A command the endpoint refuses, or a trace module the trace facility
// refuses, ends start-up with 1 before the load: the trace module is still
// registered so that the line naming the failed step can be seen, and the
// libraries and the restart event never come.
int g_refused_cmd;
int g_dbginit_result;

void refuse_a_registration(void)
{
    rec_set_register_refused(g_refused_cmd);
    rec_set_dbginit_result(g_dbginit_result);
}

TEST_F(StartupTest, RefusedRegistrationExitsWithOneAndSaysWhichStep)
{
    const std::vector<std::string> head = {"rasevt_init", "ipc_max_msg_size", "ipcInit"};
    const struct {
        int refused_cmd;
        int dbginit_result;
        int registers; // ipcRegisterCB calls made
        const char *trace;
    } cases[] = {
        {HMON_CMD_BEGIN_SCAN, 0, 1, "HMON:Registration of command 1 with IPC failed\n"},
        {HMON_CMD_REPARSE_CONFIG, 0, 3, "HMON:Registration of command 3 with IPC failed\n"},
        {0, -1, 3, "HMON:Registration with the trace facility failed\n"},
        {0, 1, 3, "HMON:Registration with the trace facility failed\n"},
    };
    std::string ok = dir.script("ok", "exit 0");
    write_config("[general]\npolltime = 9\ndelay = 9\n[t1]\nMethod = " + ok + "\nDevice = d\nSeverity = minor\n");
    for (const auto &k : cases) {
        SCOPED_TRACE(k.trace);
        g_refused_cmd = k.refused_cmd;
        g_dbginit_result = k.dbginit_result;
        ChildRun run = run_main(0, startup_hook, refuse_a_registration);
        ASSERT_TRUE(WIFEXITED(run.wait_status));
        EXPECT_EQ(1, WEXITSTATUS(run.wait_status));
        EXPECT_EQ(0u, run.list_count);
        std::vector<std::string> want = head;
        want.insert(want.end(), (size_t)k.registers, "ipcRegisterCB");
        want.push_back("dbgInit");
        want.push_back("rasevt_exit");
        EXPECT_EQ(want, platform_calls(run));
        EXPECT_EQ(std::vector<std::string>{k.trace}, traces(run));
    }
    remove_config();
}

// A reload between the registration of the commands and start-up's load is
// refused, so start-up's tests are not laid over it; one after the restart
// event replaces them.
const char kEarlyPath[] = HMON_TEST_CONFIG ".other";
int32_t g_early_reload = 99;
int32_t g_late_reload = 99;

void early_reload_hook(const rec_call *c)
{
    if (strcmp(c->name, "zonelibInit") == 0) {
        rec_deliver_reload(1, kEarlyPath, &g_early_reload);
    } else if (strcmp(c->name, "ham_hmon_events") == 0) {
        rec_deliver_reload(1, kEarlyPath, &g_late_reload);
        int32_t r;
        rec_deliver(HMON_CMD_BEGIN_SCAN, 1, 0, NULL, 0, &r);
    } else if (strcmp(c->name, "getHAMStat") == 0) {
        report_and_exit(g_early_reload == -1 && g_late_reload == 0 ? 0 : 3);
    }
}

TEST_F(StartupTest, ReloadBeforeStartupHasLoadedIsRefused)
{
    std::string ok = dir.script("ok", "exit 0");
    std::string test = "\nSeverity = minor\nMethod = " + ok + "\nDevice = ";
    write_config("[general]\npolltime = 9\ndelay = 1\n[t1]" + test + "d\n");
    std::ofstream(kEarlyPath) << "[general]\ndelay = 1\n[a]" + test + "a\n[b]" + test + "b\n";
    ASSERT_EQ(0, chmod(kEarlyPath, 0644));
    ChildRun run = run_main(0, early_reload_hook);
    unlink(kEarlyPath);
    ASSERT_TRUE(WIFEXITED(run.wait_status));
    EXPECT_EQ(0, WEXITSTATUS(run.wait_status)) << "early reload answered 0, or the later one not";
    EXPECT_EQ(2u, run.list_count); // the later reload's two, not laid over start-up's one
    EXPECT_EQ((std::vector<std::string>{"HMON:Reparse config file\n",
                                        std::string("HMON:reload of ") + kEarlyPath +
                                            " refused: start-up has not loaded yet\n",
                                        "HMON:Send Restart status to HAMD\n", "HMON:Reparse config file\n",
                                        std::string("reparse cfgFile ") + kEarlyPath + " \n",
                                        "HMON:Start monitoring\n"}),
              traces(run));
    EXPECT_EQ(nullptr, find(run, "rasevt_log2")); // a refusal is no configuration error
}

// Fills the stack below the caller with set bits, as old values fill it in
// a real process, so that start-up's record for SIGCHLD shows any field it
// leaves unset: a stray SA_NOCLDWAIT would have every child reaped unseen.
__attribute__((noinline)) void dirty_the_stack(void)
{
    volatile unsigned char junk[64 * 1024];
    for (size_t i = 0; i < sizeof(junk); i++)
        junk[i] = 0xff;
}

// Start-up undoes an inherited SIGCHLD state: ignored, the kernel would reap
// every test program before the runner could wait for it.
void ignore_and_block_sigchld(void)
{
    sigset_t set;
    signal(SIGCHLD, SIG_IGN);
    sigemptyset(&set);
    sigaddset(&set, SIGCHLD);
    sigaddset(&set, SIGUSR1); /* the caller's own: start-up leaves it blocked */
    sigprocmask(SIG_BLOCK, &set, NULL);
    dirty_the_stack();
}

void sigchld_state_hook(const rec_call *c)
{
    if (strcmp(c->name, "getHAMStat") != 0) {
        startup_hook(c); // monitoring on after the restart event
        return;
    }
    struct sigaction now;
    sigset_t mask;
    sigaction(SIGCHLD, NULL, &now);
    sigprocmask(SIG_BLOCK, NULL, &mask);
    bool dfl = !(now.sa_flags & (SA_SIGINFO | SA_NOCLDWAIT | SA_RESETHAND | SA_ONSTACK)) &&
               now.sa_handler == SIG_DFL;
    report_and_exit((dfl ? 0 : 1) | (sigismember(&mask, SIGCHLD) ? 2 : 0) |
                    (sigismember(&mask, SIGUSR1) ? 0 : 4));
}

TEST_F(StartupTest, InheritedSigchldStateIsReset)
{
    std::string ok = dir.script("ok", "exit 0");
    write_config("[general]\npolltime = 9\ndelay = 9\n[t1]\nMethod = " + ok + "\nDevice = d\nSeverity = minor\n");
    ChildRun run = run_main(0, sigchld_state_hook, ignore_and_block_sigchld);
    ASSERT_TRUE(WIFEXITED(run.wait_status));
    EXPECT_EQ(0, WEXITSTATUS(run.wait_status))
        << "1: SIGCHLD not at its default or with flags set, 2: still blocked, "
           "4: another signal the caller blocked was unblocked";
}

} // namespace
