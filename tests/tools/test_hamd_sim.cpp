/* test_hamd_sim.cpp - the HA-manager stand-in: one printed line per event,
 * in text and JSON, and the role it holds for getHAMStat. */
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "healthmon.h"
#include "host_platform.h"
#include "clock_shim.h"
#include "host_test_support.h"

namespace {

class HamdSimTest : public ::testing::Test {
protected:
    void start(std::vector<std::string> args)
    {
        args.insert(args.begin(), HAMD_SIM_PATH);
        out = rd.dir + "/sim.out";
        pid = spawn_process(args, rd.dir, out, rd.dir + "/sim.err");
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(wait_until([&] { return access(rd.in_run(HOSTPLAT_HAMD_SOCK).c_str(), F_OK) == 0 &&
                                             access(rd.in_run(HOSTPLAT_HAMD_ROLE).c_str(), F_OK) == 0; },
                               20))
            << read_file(rd.dir + "/sim.err");
    }
    void TearDown() override { stop(); }
    /* Ends the stand-in, and removes what it leaves, so that one can start
     * again. */
    void stop()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            wait_exit(pid);
        }
        pid = -1;
        unlink(rd.in_run(HOSTPLAT_HAMD_SOCK).c_str());
        unlink(rd.in_run(HOSTPLAT_HAMD_ROLE).c_str());
    }
    /* Waits until the stand-in has printed n lines; returns its output. */
    std::string lines(int n)
    {
        wait_until([&] {
            std::string t = read_file(out);
            return std::count(t.begin(), t.end(), '\n') >= n;
        }, 20);
        return read_file(out);
    }
    static hmon_event event(int32_t type, const char *device, const char *method,
                            int32_t status, int32_t severity)
    {
        hmon_event ev;
        memset(&ev, 0, sizeof(ev));
        ev.type = type;
        strncpy(ev.rec.device, device, sizeof(ev.rec.device));
        strncpy(ev.rec.method, method, sizeof(ev.rec.method));
        ev.rec.status = status;
        ev.rec.severity = severity;
        ev.rec.retries = HMON_TEST_RETRIES;
        return ev;
    }
    TempRunDir rd;
    pid_t pid = -1;
    std::string out;
};

TEST_F(HamdSimTest, PrintsOneTextLinePerEvent)
{
    start({});
    hmon_event restart;
    memset(&restart, 0, sizeof(restart));
    restart.type = HMON_EVT_RESTART;
    ASSERT_EQ(0, ham_hmon_events(&restart));
    hmon_event st = event(HMON_EVT_TEST_STATUS, "psu1", "/x/fail.sh psu1", -1, HMON_SEV_MAJOR);
    ASSERT_EQ(0, ham_hmon_events(&st));

    std::string text = lines(2);
    EXPECT_EQ(1, count_lines_with(text, "Z restart device=\"\" method=\"\" pass")) << text;
    EXPECT_EQ(1, count_lines_with(text, "Z status device=\"psu1\" method=\"/x/fail.sh psu1\" "
                                        "fail severity=major retries=4"))
        << text;
}

/* Each line's time is the wall clock's in UTC, past 2038 too; where the
 * clock cannot be read the text says so and JSON has null. The stand-in
 * runs with the test's clock preloaded. */
TEST_F(HamdSimTest, EachLinesTimeIsTheClocksPast2038OrSaysThereIsNone)
{
    struct timespec real;
    ASSERT_EQ(0, clock_gettime(CLOCK_REALTIME, &real));
    const std::string past = "+" + std::to_string(HMON_TEST_PAST_2038 - (long long)real.tv_sec);
    const struct {
        std::string clock;
        bool json;
        const char *line_start;
    } cases[] = {
        {past, false, "2040-01-01T00:0"},
        {past, true, "{\"time\":\"2040-01-01T00:0"},
        {HMON_TEST_CLOCK_FAIL, false, HOSTPLAT_STAMP_UNKNOWN " restart device=\"\""},
        {HMON_TEST_CLOCK_FAIL, true, "{\"time\":null,\"event\":\"restart\""},
    };
    for (const auto &c : cases) {
        setenv("LD_PRELOAD", HMON_CLOCK_PRELOAD, 1);
        setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1); /* the shim comes first */
        setenv(HMON_TEST_CLOCK_ENV, c.clock.c_str(), 1);
        start(c.json ? std::vector<std::string>{"--json"} : std::vector<std::string>{});
        unsetenv(HMON_TEST_CLOCK_ENV);
        unsetenv("ASAN_OPTIONS");
        unsetenv("LD_PRELOAD");
        hmon_event restart;
        memset(&restart, 0, sizeof(restart));
        restart.type = HMON_EVT_RESTART;
        EXPECT_EQ(0, ham_hmon_events(&restart)) << c.clock;
        std::string text = lines(1);
        EXPECT_EQ(0u, text.find(c.line_start)) << c.clock << ": " << text;
        stop();
    }
}

TEST_F(HamdSimTest, JsonLinesEscapeTheirTexts)
{
    start({"--json"});
    hmon_event st = event(HMON_EVT_TEST_STATUS, "a\"b", "/x/t.sh", 0, HMON_SEV_MINOR);
    ASSERT_EQ(0, ham_hmon_events(&st));

    std::string text = lines(1);
    EXPECT_EQ(1, count_lines_with(text, "\"event\":\"status\",\"type\":1,\"device\":\"a\\\"b\","
                                        "\"method\":\"/x/t.sh\",\"result\":\"pass\",\"status\":0,"
                                        "\"severity\":\"minor\",\"retries\":4}"))
        << text;
    EXPECT_EQ('{', text[0]);
}

TEST_F(HamdSimTest, JsonPassesWellFormedUtf8AndMarksEachBadByte)
{
    const struct {
        std::string device;
        std::string json; /* the device as it must appear between the quotes */
    } cases[] = {
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"\xe2\x82\xac 5", "\xe2\x82\xac 5"},
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        {"\xed\x9f\xbf\xee\x80\x80\xf4\x8f\xbf\xbf", "\xed\x9f\xbf\xee\x80\x80\xf4\x8f\xbf\xbf"},
        {"del\x7f", "del\\u007f"},
        {"c1\xc2\x9b\xc2\x80\xc2\xa0", "c1\\u009b\\u0080\xc2\xa0"},
        {"\x1b[2J", "\\u001b[2J"},
        {"a\"b\\c", "a\\\"b\\\\c"},
        {"t\tx\x01\x1f", "t\\u0009x\\u0001\\u001f"},
        {"\xff", "\\ufffd"},
        {"caf\xe9", "caf\\ufffd"},
        {"\x80x", "\\ufffdx"},
        {"\xc0\xaf", "\\ufffd\\ufffd"},
        {"\xe0\x9f\x80", "\\ufffd\\ufffd\\ufffd"},
        {"\xf0\x8f\xbf\xbf", "\\ufffd\\ufffd\\ufffd\\ufffd"},
        {"\xed\xa0\x80", "\\ufffd\\ufffd\\ufffd"},
        {"\xf4\x90\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd"},
        {"\xf5\x80", "\\ufffd\\ufffd"},
        {"end\xe2\x82", "end\\ufffd\\ufffd"},
        {std::string(HMON_NAME_LEN - 1, 'a') + "\xc3", std::string(HMON_NAME_LEN - 1, 'a') + "\\ufffd"},
    };
    start({"--json"});
    int sent = 0;
    size_t at = 0;
    for (const auto &c : cases) {
        hmon_event ev = event(HMON_EVT_TEST_STATUS, "", "/x/t.sh", 0, HMON_SEV_MINOR);
        memcpy(ev.rec.device, c.device.data(), c.device.size()); /* the last fills the field */
        ASSERT_EQ(0, ham_hmon_events(&ev));
        /* One at a time: the socket's queue holds only a few datagrams. */
        std::string text = lines(++sent);
        size_t eol = text.find('\n', at);
        ASSERT_NE(std::string::npos, eol) << text;
        std::string line = text.substr(at, eol - at);
        EXPECT_NE(std::string::npos, line.find("\"device\":\"" + c.json + "\",\"method\""))
            << line;
        at = eol + 1;
    }
}

/* The plain line shows a field's control bytes (C0, DEL, C1) and the bytes
 * that are no UTF-8 as \xNN, and its quotes and backslashes escaped, so
 * that nothing a test program named reaches the terminal as a command or
 * ends the field early; well-formed text goes out as it is. */
TEST_F(HamdSimTest, PlainLinesShowControlBytesEscaped)
{
    const struct {
        std::string device;
        std::string shown; /* between the quotes */
    } cases[] = {
        {"\x1b[2Jpsu", "\\x1b[2Jpsu"},
        {"a\"b\\c", "a\\\"b\\\\c"},
        {"t\tx\x01\x1f\x7f", "t\\x09x\\x01\\x1f\\x7f"},
        {"c1\xc2\x9b\xc2\x9f", "c1\\xc2\\x9b\\xc2\\x9f"},
        {"raw\x9b", "raw\\x9b"},
        {"caf\xc3\xa9 \xc2\xa0\xe2\x82\xac", "caf\xc3\xa9 \xc2\xa0\xe2\x82\xac"},
        {std::string(HMON_NAME_LEN, '\x1b'), [] {
             std::string all;
             for (int i = 0; i < HMON_NAME_LEN; i++)
                 all += "\\x1b";
             return all;
         }()},
    };
    start({});
    int sent = 0;
    size_t at = 0;
    for (const auto &c : cases) {
        hmon_event ev = event(HMON_EVT_TEST_STATUS, "", "", 0, HMON_SEV_MINOR);
        memcpy(ev.rec.device, c.device.data(), c.device.size()); /* the last fills the field */
        memcpy(ev.rec.method, c.device.data(), c.device.size());
        ASSERT_EQ(0, ham_hmon_events(&ev));
        std::string text = lines(++sent);
        size_t eol = text.find('\n', at);
        ASSERT_NE(std::string::npos, eol) << text;
        std::string line = text.substr(at, eol - at);
        EXPECT_NE(std::string::npos,
                  line.find(" device=\"" + c.shown + "\" method=\"" + c.shown + "\" pass"))
            << line;
        at = eol + 1;
    }
}

TEST_F(HamdSimTest, DatagramOfWrongSizeIsIgnoredAndFieldsWithoutNulStayInBounds)
{
    start({});
    struct sockaddr_un sa;
    memset(&sa, 0, sizeof(sa));
    sa.sun_family = AF_UNIX;
    strcpy(sa.sun_path, rd.in_run(HOSTPLAT_HAMD_SOCK).c_str());
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(10, sendto(fd, "short shot", 10, 0, (struct sockaddr *)&sa, sizeof(sa)));
    close(fd);

    hmon_event full = event(HMON_EVT_TEST_STATUS, "", "", -1, HMON_SEV_CRITICAL);
    memset(full.rec.device, 'd', sizeof(full.rec.device)); /* no NUL at all */
    ASSERT_EQ(0, ham_hmon_events(&full));

    std::string text = lines(1);
    EXPECT_EQ(1, std::count(text.begin(), text.end(), '\n')) << text;
    EXPECT_EQ(1, count_lines_with(text, "device=\"" + std::string(HMON_NAME_LEN, 'd') + "\" "));
}

TEST_F(HamdSimTest, HoldsTheRoleThatGetHamStatReports)
{
    start({"--role", "active"});
    EXPECT_EQ(HAM_STAT_ACTIVE, getHAMStat());

    kill(pid, SIGUSR2);
    EXPECT_TRUE(wait_until([] { return getHAMStat() == 0; }, 20));
    kill(pid, SIGUSR1);
    EXPECT_TRUE(wait_until([] { return getHAMStat() == HAM_STAT_ACTIVE; }, 20));

    ProcResult r = run_process({HAMD_SIM_PATH, "role", "standby"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(0u, getHAMStat());
}

TEST_F(HamdSimTest, EndsOnTermAndLeavesNoRoleOrSocket)
{
    start({"--role", "active"});
    kill(pid, SIGTERM);
    EXPECT_EQ(0, wait_exit(pid));
    pid = -1;
    EXPECT_NE(0, access(rd.in_run(HOSTPLAT_HAMD_SOCK).c_str(), F_OK));
    EXPECT_EQ(0u, getHAMStat());
}

/* A role that cannot be written in a run directory that is fine (a
 * directory in the role file's place) is told with the role, the
 * directory and the reason, and the command fails; the directory in the
 * way is left as it is. */
TEST(HamdSimCli, RoleThatCannotBeWrittenIsToldAndFails)
{
    TempRunDir rd;
    ASSERT_EQ(0, mkdir(rd.run.c_str(), 0700));
    std::string in_way = rd.in_run(HOSTPLAT_HAMD_ROLE);
    ASSERT_EQ(0, mkdir(in_way.c_str(), 0700));
    ASSERT_TRUE(write_file(in_way + "/keep", "x", 0600));

    ProcResult r = run_process({HAMD_SIM_PATH, "role", "active"});
    EXPECT_EQ(1, r.status) << r.err;
    EXPECT_EQ("", r.out);
    EXPECT_EQ(1, count_lines_with(r.err, "hamd-sim: cannot set role active in " + rd.run + ": " +
                                             strerror(EISDIR)))
        << r.err;
    EXPECT_EQ("x", read_file(in_way + "/keep"));
    EXPECT_EQ(1, count_entries(rd.run)) << "the temporary file was left behind";
}

TEST(HamdSimCli, HelpAndBadArguments)
{
    EXPECT_EQ(0, run_process({HAMD_SIM_PATH, "--help"}).status);
    EXPECT_EQ(2, run_process({HAMD_SIM_PATH, "--role", "primary"}).status);
    EXPECT_EQ(2, run_process({HAMD_SIM_PATH, "role", "primary"}).status);
    EXPECT_EQ(2, run_process({HAMD_SIM_PATH, "--bogus"}).status);
}

} // namespace
