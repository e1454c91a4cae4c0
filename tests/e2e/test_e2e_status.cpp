/* test_e2e_status.cpp - the status snapshot end to end: hmond as a real
 * process writes hmond.status.json, and hmonctl status, a real process too,
 * shows it as a table, as written and in the exposition format (read by
 * Debian's Prometheus client parser), and calls it stale once hmond is
 * gone. */
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_client.h"
#include "host_test_support.h"

namespace {

// Runs a fresh daemon for each test on a configuration of two sections, one whose program passes
// and one whose program fails with a line of output. Commands go out through ctl(), which runs
// hmonctl to its end, while wait_snapshot() polls the status file until the daemon has written the
// state a test needs. The order matters: a test first waits for the loaded snapshot, then sends
// begin, then waits again before it compares what hmonctl prints. Both sides meet only in the run
// directory held by the fixture.
const int kWait = 30; /* seconds to wait for what must come */

// Prints one line per sample as type, name, section, device and value, with "-" for a label the
// sample lacks. The value goes through float and repr, so a 1 in the exposition text comes out as
// 1.0 and the checks can compare plain text.
const char kParser[] =
    "import sys\n"
    "from prometheus_client.parser import text_string_to_metric_families\n"
    "for f in text_string_to_metric_families(open(sys.argv[1], encoding='utf-8').read()):\n"
    "    for s in f.samples:\n"
    "        print(f.type, s.name, s.labels.get('section', '-'), s.labels.get('device', '-'),\n"
    "              repr(float(s.value)))\n";

class E2eStatusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pass = rd.dir + "/pass.sh", fail = rd.dir + "/fail.sh";
        ASSERT_TRUE(write_file(pass, "#!/bin/sh\nexit 0\n", 0755));
        // The line goes to standard error, and with Output = keep below it must come back as this
        // test's output in the snapshot and the table.
        ASSERT_TRUE(write_file(fail, "#!/bin/sh\necho fan 2 stalled >&2\nexit 1\n", 0755));
        ASSERT_TRUE(write_file(rd.dir + "/hmon.cfg",
                               "[general]\npolltime = 1\ndelay = 1\n"
                               "[psu]\nMethod = " + pass + "\nDevice = psu1\nSeverity = critical\n"
                               "[fan]\nMethod = " + fail + "\nDevice = fan-tray\nSeverity = minor\n"
                               "Output = keep\nTimeout = 5\n",
                               0644));
        daemon = spawn_process({HMOND_CWD_PATH}, rd.dir, "/dev/null", rd.dir + "/hmond.trace");
        ASSERT_GT(daemon, 0);
    }
    // A test that has already reaped its daemon sets the pid to -1, so a number the system may
    // have given to another process is not killed here.
    void TearDown() override
    {
        if (daemon > 0) {
            kill(daemon, SIGKILL);
            wait_exit(daemon);
        }
    }
    ProcResult ctl(std::vector<std::string> args)
    {
        args.insert(args.begin(), HMONCTL_PATH);
        return run_process(args, rd.dir);
    }
    /* The snapshot as hmonctl reads it, once it satisfies `cond`. */
    bool wait_snapshot(const std::function<bool(const hostplat_status &)> &cond)
    {
        // A load that fails counts as "not yet", since the file may not be there at the first
        // tries. The snapshot is freed before the next try, so `cond` must not keep pointers into
        // it.
        return wait_until(
            [&] {
                hostplat_status st;
                char err[HOSTPLAT_ERR_LEN];
                std::string path = rd.in_run(HOSTPLAT_STATUS_FILE);
                if (hostplat_status_load(path.c_str(), &st, err, sizeof(err)) != 0)
                    return false;
                bool ok = cond(st);
                hostplat_status_free(&st);
                return ok;
            },
            kWait);
    }
    TempRunDir rd;
    pid_t daemon = -1;
};

TEST_F(E2eStatusTest, HmonctlShowsWhatTheRunningDaemonDoes)
{
    /* Written once start-up has loaded, with monitoring off. */
    ASSERT_TRUE(wait_snapshot([](const hostplat_status &st) {
        return st.snap.count == 2 && !st.snap.monitoring;
    })) << read_file(rd.dir + "/hmond.trace");
    ASSERT_EQ(0, ctl({"begin"}).status);
    // Asks for a run of both tests as well as a finished pass, because the checks below need a
    // result for each section.
    ASSERT_TRUE(wait_snapshot([](const hostplat_status &st) {
        return st.snap.monitoring && st.snap.last_pass != 0 && st.snap.count == 2 &&
               st.tests[0].runs > 0 && st.tests[1].runs > 0;
    }));
    struct stat sb;
    ASSERT_EQ(0, stat(rd.in_run(HOSTPLAT_STATUS_FILE).c_str(), &sb));
    // The mask drops the file type and keeps the permission and set-id bits, so the mode must be
    // exactly read and write for the owner.
    EXPECT_EQ(0600u, sb.st_mode & 07777);

    ProcResult table = ctl({"status"});
    EXPECT_EQ(0, table.status) << table.err;
    EXPECT_NE(std::string::npos, table.out.find("monitoring on (begin,")) << table.out;
    EXPECT_NE(std::string::npos, table.out.find("! fan ")) << table.out;
    EXPECT_NE(std::string::npos, table.out.find("fan 2 stalled")) << table.out;
    EXPECT_NE(std::string::npos, table.out.find("  psu ")) << table.out;
    EXPECT_NE(std::string::npos, table.out.find(" exit 1 ")) << table.out;

    ProcResult json = ctl({"status", "--json"});
    EXPECT_EQ(0, json.status) << json.err;
    hostplat_status st;
    char err[HOSTPLAT_ERR_LEN];
    // Reads hmonctl's output back through the library's own parser, so the fields are compared as
    // values and the layout of the text does not matter.
    ASSERT_EQ(0, hostplat_status_parse(json.out.data(), json.out.size(), &st, err, sizeof(err)))
        << err << json.out;
    // Ties the snapshot to the process this test started.
    EXPECT_EQ((long)daemon, st.pid);
    ASSERT_EQ(2u, st.snap.count);
    EXPECT_STREQ("fan", st.tests[0].section); /* the last section first */
    EXPECT_EQ(-1, st.tests[0].status);
    EXPECT_STREQ("fan 2 stalled", st.tests[0].output);
    EXPECT_STREQ("hmon.cfg", st.snap.config_path); /* as hmond-cwd names it */
    hostplat_status_free(&st);

    ProcResult prom = ctl({"status", "--prometheus"});
    EXPECT_EQ(0, prom.status) << prom.err;
    ASSERT_TRUE(write_file(rd.dir + "/m.prom", prom.out, 0600));
    ASSERT_TRUE(write_file(rd.dir + "/parse.py", kParser, 0600));
    ProcResult parsed = run_process({HMON_PYTHON3, rd.dir + "/parse.py", rd.dir + "/m.prom"});
    ASSERT_EQ(0, parsed.status) << parsed.err << prom.out;
    // A status of -1 must show as 1.0 and a passing test as 0.0. A count of exactly one also
    // catches a sample that is printed twice.
    EXPECT_EQ(1, count_lines_with(parsed.out, "gauge hmond_test_failing fan fan-tray 1.0"))
        << parsed.out;
    EXPECT_EQ(1, count_lines_with(parsed.out, "gauge hmond_test_failing psu psu1 0.0"));
    EXPECT_EQ(1, count_lines_with(parsed.out, "gauge hmond_monitoring - - 1.0"));
    // The counters are matched only up to the space before the value, as their numbers depend on
    // how many passes have run by now.
    EXPECT_EQ(1, count_lines_with(parsed.out, "counter hmond_test_runs_total psu psu1 "));
    EXPECT_EQ(1, count_lines_with(parsed.out, "counter hmond_test_failed_runs_total fan fan-tray "));

    /* The daemon gone, what it left is stale. */
    kill(daemon, SIGKILL);
    // Reaping first makes sure the process has ended before hmonctl looks for it.
    wait_exit(daemon);
    daemon = -1;
    ProcResult gone = ctl({"status"});
    EXPECT_EQ(1, gone.status);
    EXPECT_NE(std::string::npos, gone.err.find("no hmond answers")) << gone.err;
    EXPECT_NE(std::string::npos, gone.out.find("STALE")) << gone.out;
}

TEST_F(E2eStatusTest, AFailedReloadShowsMonitoringOffAndSaysWhatBringsItBack)
{
    // Waits for the load before any command, as a begin sent too early could find the daemon not
    // yet ready for it.
    ASSERT_TRUE(wait_snapshot([](const hostplat_status &st) { return st.snap.count == 2; }));
    ASSERT_EQ(0, ctl({"begin"}).status);
    ProcResult r = ctl({"reload", rd.dir + "/absent.cfg"});
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.err.find("monitoring is now off")) << r.err;
    // Waits for the reason and not just for monitoring to be off, which was also true before the
    // begin.
    ASSERT_TRUE(wait_snapshot([](const hostplat_status &st) {
        return st.snap.why == HMON_WHY_RELOAD_FAILED;
    }));
    ProcResult s = ctl({"status"});
    // The daemon still answers, so this exits 0, unlike the status of a daemon that is gone. The
    // two loaded tests are dropped, hence "0 tests".
    EXPECT_EQ(0, s.status) << s.err;
    EXPECT_NE(std::string::npos, s.out.find("monitoring off (reload-failed,")) << s.out;
    EXPECT_NE(std::string::npos, s.out.find("0 tests")) << s.out;
}

} // namespace
