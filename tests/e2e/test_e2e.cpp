/* test_e2e.cpp - hmond as a real process on the host platform, in a
 * temporary run directory: the test plays the HA manager (it binds hamd.sock
 * itself) and sends commands through the endpoint as hmonctl does. */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "healthmon.h"
#include "host_client.h"
#include "host_test_support.h"

namespace {

const int kWait = 30;      /* seconds to wait for what must come */
const int kQuietWait = 3;  /* seconds in which what must not come would */
const uid_t kNobody = 65534;

double seconds_since(const struct timespec &t0)
{
    struct timespec t1;
    clock_gettime(CLOCK_MONOTONIC, &t1);
    return (double)(t1.tv_sec - t0.tv_sec) + (double)(t1.tv_nsec - t0.tv_nsec) / 1e9;
}

struct TestSection {
    std::string name;
    std::string method;
    std::string device;
};

class E2eTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, hostplat_make_rundir());
        struct sockaddr_un sa;
        memset(&sa, 0, sizeof(sa));
        sa.sun_family = AF_UNIX;
        strcpy(sa.sun_path, rd.in_run(HOSTPLAT_HAMD_SOCK).c_str());
        ham_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(0, bind(ham_fd, (struct sockaddr *)&sa, sizeof(sa)));
        trace_path = rd.dir + "/hmond.trace";
    }
    void TearDown() override
    {
        if (daemon > 0) {
            kill(daemon, SIGKILL);
            wait_exit(daemon);
        }
        close(ham_fd);
    }
    /* A test program that logs each run to <name>.runs, then exits with code. */
    std::string script(const std::string &name, int code)
    {
        std::string path = rd.dir + "/" + name + ".sh";
        std::string body = "#!/bin/sh\necho run >> " + rd.dir + "/" + name + ".runs\nexit " +
                           std::to_string(code) + "\n";
        EXPECT_TRUE(write_file(path, body, 0755));
        return path;
    }
    int runs(const std::string &name)
    {
        return count_lines_with(read_file(rd.dir + "/" + name + ".runs"), "run");
    }
    void config(const std::string &file, int polltime, const std::vector<TestSection> &tests)
    {
        std::string text = "[general]\npolltime = " + std::to_string(polltime) + "\ndelay = 1\n";
        for (const TestSection &t : tests)
            text += "[" + t.name + "]\nMethod = " + t.method + "\nDevice = " + t.device + "\n";
        ASSERT_TRUE(write_file(rd.dir + "/" + file, text, 0644));
    }
    void start_daemon()
    {
        setenv(HOSTPLAT_TRACE_LEVEL_ENV, "4", 1);
        daemon = spawn_process({HMOND_CWD_PATH}, rd.dir, "/dev/null", trace_path);
        unsetenv(HOSTPLAT_TRACE_LEVEL_ENV);
        ASSERT_GT(daemon, 0);
    }
    /* Starts the daemon and takes its restart event. */
    void start_ready()
    {
        start_daemon();
        hmon_event ev;
        ASSERT_TRUE(next_event(&ev, kWait)) << trace();
        ASSERT_EQ(HMON_EVT_RESTART, ev.type);
    }
    bool next_event(hmon_event *ev, int seconds)
    {
        struct pollfd pfd = {ham_fd, POLLIN, 0};
        if (poll(&pfd, 1, seconds * 1000) != 1)
            return false;
        return recv(ham_fd, ev, sizeof(*ev), 0) == (ssize_t)sizeof(*ev);
    }
    /* Waits for the next status event, which must be for `device`. */
    void expect_status(const char *device, int32_t status)
    {
        hmon_event ev;
        ASSERT_TRUE(next_event(&ev, kWait)) << "no event for " << device << "\n" << trace();
        EXPECT_EQ(HMON_EVT_TEST_STATUS, ev.type);
        EXPECT_STREQ(device, ev.rec.device);
        EXPECT_EQ(status, ev.rec.status);
    }
    int32_t command(uint32_t cmd, const std::string &path = "")
    {
        unsigned char msg[HMON_MSG_SIZE] = {0};
        memcpy(msg + HMON_MSG_PATH_OFFSET, path.c_str(), path.size());
        return raw_command(cmd, msg, sizeof(msg));
    }
    int32_t raw_command(uint32_t cmd, const void *msg, size_t len)
    {
        int32_t answer = 99;
        char err[256];
        if (hostplat_ipc_request(rd.in_run(HOSTPLAT_HMOND_SOCK).c_str(), cmd, 1, msg, len, &answer,
                                 err, sizeof(err)) != 0)
            ADD_FAILURE() << err;
        return answer;
    }
    std::string trace() { return read_file(trace_path); }
    std::string ras() { return read_file(rd.in_run(HOSTPLAT_RAS_LOG)); }

    TempRunDir rd;
    int ham_fd = -1;
    pid_t daemon = -1;
    std::string trace_path;
};

TEST_F(E2eTest, RestartEventAtStart)
{
    config("hmon.cfg", 2, {{"t1", script("pass", 0), "fan"}});
    start_daemon();
    hmon_event ev, zero;
    memset(&zero, 0, sizeof(zero));
    ASSERT_TRUE(next_event(&ev, kWait)) << trace();
    EXPECT_EQ(HMON_EVT_RESTART, ev.type);
    EXPECT_EQ(0, memcmp(&ev.rec, &zero.rec, sizeof(ev.rec)));
    EXPECT_EQ(0, runs("pass")); /* nothing runs before a begin */
}

TEST_F(E2eTest, MissingConfigurationExitsOneWithOneRasLine)
{
    start_daemon();
    EXPECT_EQ(1, wait_exit(daemon));
    daemon = -1;
    std::string log = ras();
    EXPECT_EQ(1, std::count(log.begin(), log.end(), '\n')) << log;
    EXPECT_EQ(1, count_lines_with(log, " hmond_main ")) << log;
    hmon_event ev;
    EXPECT_FALSE(next_event(&ev, 0)); /* no restart event */
}

TEST_F(E2eTest, FailingTestReportedOnceAfterFiveRunsAndAnewAfterStopAndBegin)
{
    config("hmon.cfg", 2, {{"psu", script("fail", 1), "psu1"}});
    start_ready();
    ASSERT_EQ(0, command(HMON_CMD_BEGIN_SCAN));
    expect_status("psu1", -1);
    /* The loop now sleeps its poll time; stop before the next pass. */
    ASSERT_EQ(0, command(HMON_CMD_STOP_SCAN));
    EXPECT_EQ(1 + HMON_TEST_RETRIES, runs("fail"));

    ASSERT_EQ(0, command(HMON_CMD_BEGIN_SCAN));
    expect_status("psu1", -1);
    ASSERT_EQ(0, command(HMON_CMD_STOP_SCAN));
    EXPECT_EQ(2 * (1 + HMON_TEST_RETRIES), runs("fail"));
}

TEST_F(E2eTest, ReloadWhileScanningKeepsMonitoringOnWithTheNewTests)
{
    config("hmon.cfg", 1, {{"a", script("pass", 0), "dev-a"}});
    config("new.cfg", 1, {{"b", script("fail", 1), "dev-b"}});
    start_ready();
    ASSERT_EQ(0, command(HMON_CMD_BEGIN_SCAN));
    ASSERT_TRUE(wait_until([&] { return runs("pass") > 0; }, kWait));

    EXPECT_EQ(0, command(HMON_CMD_REPARSE_CONFIG, rd.dir + "/new.cfg"));
    expect_status("dev-b", -1); /* no begin in between */
}

TEST_F(E2eTest, FailedReloadAnswersMinusOneLogsRasAndLeavesMonitoringOff)
{
    config("hmon.cfg", 1, {{"a", script("pass", 0), "dev-a"}});
    config("new.cfg", 1, {{"b", script("fail", 1), "dev-b"}});
    start_ready();
    ASSERT_EQ(0, command(HMON_CMD_BEGIN_SCAN));

    EXPECT_EQ(-1, command(HMON_CMD_REPARSE_CONFIG, rd.dir + "/absent.cfg"));
    EXPECT_EQ(1, count_lines_with(ras(), " hmon_reparse_config ")) << ras();
    /* A good reload now keeps monitoring off until a begin. */
    EXPECT_EQ(0, command(HMON_CMD_REPARSE_CONFIG, rd.dir + "/new.cfg"));
    hmon_event ev;
    EXPECT_FALSE(next_event(&ev, kQuietWait));
    EXPECT_EQ(0, runs("fail"));
    ASSERT_EQ(0, command(HMON_CMD_BEGIN_SCAN));
    expect_status("dev-b", -1);
}

TEST_F(E2eTest, ActiveRoleStopsMonitoring)
{
    config("hmon.cfg", 1, {{"psu", script("fail", 1), "psu1"}});
    start_ready();
    ASSERT_EQ(0, command(HMON_CMD_BEGIN_SCAN));
    expect_status("psu1", -1);

    ProcResult r = run_process({HAMD_SIM_PATH, "role", "active"});
    ASSERT_EQ(0, r.status) << r.err;
    ASSERT_TRUE(wait_until([&] {
        return count_lines_with(trace(), "CP role change to Active, stop monitoring") == 1;
    }, kWait)) << trace();
    int before = runs("fail");
    sleep(kQuietWait);
    EXPECT_EQ(before, runs("fail"));
}

/* Runs a begin command as `nobody` in a child; returns the child's view:
 * 0 answered, 1 not answered. */
int begin_as_nobody(const std::string &sock)
{
    pid_t pid = fork();
    if (pid == 0) {
        if (setgid(kNobody) != 0 || setuid(kNobody) != 0)
            _exit(2);
        int32_t answer;
        char err[256];
        _exit(hostplat_ipc_request(sock.c_str(), HMON_CMD_BEGIN_SCAN, 1, NULL, 0, &answer,
                                   err, sizeof(err)) == 0 ? 0 : 1);
    }
    return wait_exit(pid);
}

TEST_F(E2eTest, PeerOfAnotherUserIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a client as another user";
    config("hmon.cfg", 1, {{"psu", script("fail", 1), "psu1"}});
    start_ready();
    std::string sock = rd.in_run(HOSTPLAT_HMOND_SOCK);

    /* The run directory's mode keeps it out first... */
    EXPECT_EQ(1, begin_as_nobody(sock));
    /* ...and with directory and socket opened wide, the credential check.
     * Each use of the run directory sets it back to 0700, so the wide modes
     * are set only once start-up's status snapshot has been written. */
    ASSERT_TRUE(wait_until([&] { return access(rd.in_run(HOSTPLAT_STATUS_FILE).c_str(), F_OK) == 0; },
                           kWait));
    ASSERT_EQ(0, chmod(rd.dir.c_str(), 0755));
    ASSERT_EQ(0, chmod(rd.run.c_str(), 0755));
    ASSERT_EQ(0, chmod(sock.c_str(), 0666));
    EXPECT_EQ(1, begin_as_nobody(sock));
    EXPECT_TRUE(wait_until([&] { return count_lines_with(trace(), "peer refused") == 1; }, kWait))
        << trace();
    EXPECT_EQ(1, count_lines_with(trace(), "uid 65534"));
    hmon_event ev;
    EXPECT_FALSE(next_event(&ev, kQuietWait));
    EXPECT_EQ(0, runs("fail"));

    ASSERT_EQ(0, command(HMON_CMD_BEGIN_SCAN)); /* the daemon's own user still can */
    expect_status("psu1", -1);
}

TEST_F(E2eTest, MalformedMessagesAreAnsweredWithoutHarm)
{
    config("hmon.cfg", 1, {{"psu", script("fail", 1), "psu1"}});
    start_ready();

    std::vector<unsigned char> too_long(HMON_MSG_SIZE + 1, 'x');
    EXPECT_EQ(-1, raw_command(HMON_CMD_BEGIN_SCAN, too_long.data(), too_long.size()));

    unsigned char no_nul[HMON_MSG_SIZE];
    memset(no_nul, 'a', sizeof(no_nul));
    EXPECT_EQ(-1, raw_command(HMON_CMD_REPARSE_CONFIG, no_nul, sizeof(no_nul)));
    EXPECT_EQ(-1, raw_command(0x4242, NULL, 0));
    EXPECT_EQ(0, count_lines_with(ras(), "configuration file error"));

    /* Still running, still with its tests, monitoring never turned on. */
    EXPECT_EQ(0, runs("fail"));
    ASSERT_EQ(0, command(HMON_CMD_BEGIN_SCAN));
    expect_status("psu1", -1);
}

/* Paths that name no configuration, as a reload names them: each answered
 * -1 within the old delay and one second, the daemon answering a stop sent
 * meanwhile (once the reload's answer is out: the service runs one command
 * at a time), and a good reload afterwards working. */
TEST_F(E2eTest, HostileReloadsAreAnsweredAndTheDaemonStaysUsable)
{
    const double kDelay = 1.0; /* config() writes delay = 1 */
    config("hmon.cfg", 1, {{"a", script("pass", 0), "dev-a"}});
    config("new.cfg", 1, {{"b", script("fail", 1), "dev-b"}});
    std::string fifo = rd.dir + "/fifo", loop = rd.dir + "/loop", big = rd.dir + "/big.cfg";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    ASSERT_EQ(0, symlink(loop.c_str(), loop.c_str()));
    ASSERT_TRUE(write_file(big, std::string(HMON_CONFIG_MAX_BYTES + 1, '#'), 0644));
    struct {
        const char *name;
        std::string path;
        std::string reason;
    } cases[] = {
        {"FIFO without writer", fifo, "a FIFO, not a regular file"},
        {"/dev/zero", "/dev/zero", "a character device, not a regular file"},
        {"/dev/urandom", "/dev/urandom", "a character device, not a regular file"},
        {"directory", rd.dir, "a directory, not a regular file"},
        {"symbolic link loop", loop, "Too many levels of symbolic links"},
        {"file over the limit", big, "larger than " + std::to_string(HMON_CONFIG_MAX_BYTES) + " bytes"},
        {"missing file", rd.dir + "/absent.cfg", ""},
    };
    start_ready();
    ASSERT_EQ(0, command(HMON_CMD_BEGIN_SCAN));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        struct timespec t0;
        clock_gettime(CLOCK_MONOTONIC, &t0);
        double reload_s = -1, stop_s = -1;
        int32_t reload_answer = 99;
        std::thread reload([&] {
            reload_answer = command(HMON_CMD_REPARSE_CONFIG, c.path);
            reload_s = seconds_since(t0);
        });
        usleep(200000); /* the reload is in its settling wait now */
        int32_t stop_answer = command(HMON_CMD_STOP_SCAN);
        stop_s = seconds_since(t0);
        reload.join();
        printf("hostile reload of %s (%s): answer %d after %.3f s; stop answered %d after %.3f s\n",
               c.path.c_str(), c.name, (int)reload_answer, reload_s, (int)stop_answer, stop_s);
        EXPECT_EQ(-1, reload_answer);
        EXPECT_LT(reload_s, kDelay + 1.0);
        EXPECT_EQ(0, stop_answer);
        EXPECT_LT(stop_s, kDelay + 1.0);
        std::string line = "HMON:config file " + c.path +
                           (c.reason.empty() ? " not found" : " cannot be loaded: " + c.reason);
        EXPECT_EQ(1, count_lines_with(trace(), line)) << trace();
    }
    EXPECT_EQ((int)(sizeof(cases) / sizeof(cases[0])), count_lines_with(ras(), " hmon_reparse_config "));
    EXPECT_EQ(0, command(HMON_CMD_REPARSE_CONFIG, rd.dir + "/new.cfg"));
    ASSERT_EQ(0, command(HMON_CMD_BEGIN_SCAN));
    expect_status("dev-b", -1);
}

/* Starts hmond-cwd as a parent that ignores SIGCHLD and SIGUSR2 and blocks
 * SIGUSR1 would: the daemon inherits all three. */
pid_t spawn_with_signals_set(const std::string &cwd, const std::string &err_path)
{
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    signal(SIGCHLD, SIG_IGN);
    signal(SIGUSR2, SIG_IGN);
    sigprocmask(SIG_BLOCK, &block, NULL);
    int fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (chdir(cwd.c_str()) != 0 || fd < 0 || dup2(fd, STDERR_FILENO) < 0)
        _exit(126);
    execl(HMOND_CWD_PATH, HMOND_CWD_PATH, (char *)NULL);
    _exit(127);
}

/* Started with SIGCHLD ignored, the daemon still waits for its tests: a
 * passing test passes (and finds the signal state clean), a failing one
 * fails. */
TEST_F(E2eTest, StartedWithSigchldIgnoredTestsKeepTheirResults)
{
    std::string clean = rd.dir + "/clean.sh";
    ASSERT_TRUE(write_file(clean,
                           "#!/bin/sh\necho run >> " + rd.dir + "/clean.runs\n"
                           "while read k v; do\n"
                           "  case $k in SigBlk:|SigIgn:) case $v in *[!0]*) exit 1 ;; esac ;; esac\n"
                           "done < /proc/$$/status\nexit 0\n",
                           0755));
    /* Poll order is the reverse of the file's: the passing test runs first. */
    config("hmon.cfg", 1, {{"f", script("fail", 1), "dev-fail"}, {"p", clean, "dev-pass"}});
    setenv(HOSTPLAT_TRACE_LEVEL_ENV, "4", 1);
    daemon = spawn_with_signals_set(rd.dir, trace_path);
    unsetenv(HOSTPLAT_TRACE_LEVEL_ENV);
    ASSERT_GT(daemon, 0);
    hmon_event ev;
    ASSERT_TRUE(next_event(&ev, kWait)) << trace();
    ASSERT_EQ(HMON_EVT_RESTART, ev.type);

    ASSERT_EQ(0, command(HMON_CMD_BEGIN_SCAN));
    expect_status("dev-fail", -1); /* the first event: dev-pass kept its 0 */
    EXPECT_GE(runs("clean"), 1);
    EXPECT_EQ(1 + HMON_TEST_RETRIES, runs("fail"));
    ASSERT_TRUE(wait_until([&] { return runs("clean") >= 2; }, kWait)); /* a second pass */
    EXPECT_FALSE(next_event(&ev, kQuietWait)) << "an event for " << ev.rec.device;
}

} // namespace
