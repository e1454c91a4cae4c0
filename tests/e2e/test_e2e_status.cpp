/* test_e2e_status.cpp - the status snapshot end to end: hmond as a real
 * process writes hmond.status.json, and hmonctl status, a real process too,
 * shows it as a table, as written and in the exposition format (read by
 * Debian's Prometheus client parser), and calls it stale once hmond is
 * gone. */
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_client.h"
#include "host_test_support.h"

namespace {

const int kWait = 30; /* seconds to wait for what must come */

const char kParser[] =
    "import sys\n"
    "from prometheus_client.parser import text_string_to_metric_families\n"
    "for f in text_string_to_metric_families(open(sys.argv[1], encoding='utf-8').read()):\n"
    "    for s in f.samples:\n"
    "        print(f.type, s.name, s.labels.get('section', '-'), s.labels.get('device', '-'),\n"
    "              repr(float(s.value)))\n";

/* The snapshot in the run directory `run` as hmonctl reads it, once it
 * satisfies `cond`. */
bool wait_for_snapshot(const std::string &run,
                       const std::function<bool(const hostplat_status &)> &cond)
{
    return wait_until(
        [&] {
            hostplat_status st;
            char err[HOSTPLAT_ERR_LEN];
            std::string path = run + "/" HOSTPLAT_STATUS_FILE;
            if (hostplat_status_load(path.c_str(), &st, err, sizeof(err)) != 0)
                return false;
            bool ok = cond(st);
            hostplat_status_free(&st);
            return ok;
        },
        kWait);
}

class E2eStatusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pass = rd.dir + "/pass.sh", fail = rd.dir + "/fail.sh";
        ASSERT_TRUE(write_file(pass, "#!/bin/sh\nexit 0\n", 0755));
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
    bool wait_snapshot(const std::function<bool(const hostplat_status &)> &cond)
    {
        return wait_for_snapshot(rd.run, cond);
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
    ASSERT_TRUE(wait_snapshot([](const hostplat_status &st) {
        return st.snap.monitoring && st.snap.last_pass != 0 && st.snap.count == 2 &&
               st.tests[0].runs > 0 && st.tests[1].runs > 0;
    }));
    struct stat sb;
    ASSERT_EQ(0, stat(rd.in_run(HOSTPLAT_STATUS_FILE).c_str(), &sb));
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
    ASSERT_EQ(0, hostplat_status_parse(json.out.data(), json.out.size(), &st, err, sizeof(err)))
        << err << json.out;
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
    EXPECT_EQ(1, count_lines_with(parsed.out, "gauge hmond_test_failing fan fan-tray 1.0"))
        << parsed.out;
    EXPECT_EQ(1, count_lines_with(parsed.out, "gauge hmond_test_failing psu psu1 0.0"));
    EXPECT_EQ(1, count_lines_with(parsed.out, "gauge hmond_monitoring - - 1.0"));
    EXPECT_EQ(1, count_lines_with(parsed.out, "counter hmond_test_runs_total psu psu1 "));
    EXPECT_EQ(1, count_lines_with(parsed.out, "counter hmond_test_failed_runs_total fan fan-tray "));

    /* The daemon gone, what it left is stale. */
    kill(daemon, SIGKILL);
    wait_exit(daemon);
    daemon = -1;
    ProcResult gone = ctl({"status"});
    EXPECT_EQ(1, gone.status);
    EXPECT_NE(std::string::npos, gone.err.find("no hmond answers")) << gone.err;
    EXPECT_NE(std::string::npos, gone.out.find("STALE")) << gone.out;
}

TEST_F(E2eStatusTest, AFailedReloadShowsMonitoringOffAndSaysWhatBringsItBack)
{
    ASSERT_TRUE(wait_snapshot([](const hostplat_status &st) { return st.snap.count == 2; }));
    ASSERT_EQ(0, ctl({"begin"}).status);
    ProcResult r = ctl({"reload", rd.dir + "/absent.cfg"});
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.err.find("monitoring is now off")) << r.err;
    ASSERT_TRUE(wait_snapshot([](const hostplat_status &st) {
        return st.snap.why == HMON_WHY_RELOAD_FAILED;
    }));
    ProcResult s = ctl({"status"});
    EXPECT_EQ(0, s.status) << s.err;
    EXPECT_NE(std::string::npos, s.out.find("monitoring off (reload-failed,")) << s.out;
    EXPECT_NE(std::string::npos, s.out.find("0 tests")) << s.out;
}

} // namespace

namespace {

/* A daemon of its own for each case: started in `dir` (its run directory
 * beside it) on the configuration given. */
class E2eTruthTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (pid_t p : daemons) {
            kill(p, SIGKILL);
            wait_exit(p);
        }
    }
    /* Starts hmond-cwd in `dir` with `cfg`, its run directory `run`. */
    pid_t start(const std::string &dir, const std::string &run, const std::string &cfg)
    {
        EXPECT_TRUE(write_file(dir + "/hmon.cfg", cfg, 0644));
        pid_t p = spawn_process({"/usr/bin/env", std::string(HOSTPLAT_RUN_DIR_ENV) + "=" + run,
                                 HMOND_CWD_PATH},
                                dir, "/dev/null", dir + "/hmond.trace");
        EXPECT_GT(p, 0);
        daemons.push_back(p);
        EXPECT_TRUE(wait_until([&] { return access((run + "/" HOSTPLAT_STATUS_FILE).c_str(), F_OK) == 0 ||
                                            access((run + "/" HOSTPLAT_HMOND_SOCK).c_str(), F_OK) == 0; },
                               kWait));
        return p;
    }
    pid_t start(const std::string &cfg) { return start(rd.dir, rd.run, cfg); }
    void stop(pid_t p)
    {
        kill(p, SIGKILL);
        wait_exit(p);
        daemons.erase(std::find(daemons.begin(), daemons.end(), p));
    }
    ProcResult ctl(std::vector<std::string> args)
    {
        args.insert(args.begin(), HMONCTL_PATH);
        return run_process(args, rd.dir);
    }
    std::string script(const std::string &name, const std::string &body)
    {
        std::string path = rd.dir + "/" + name;
        EXPECT_TRUE(write_file(path, "#!/bin/sh\n" + body, 0755));
        return path;
    }
    std::string section(const std::string &name, const std::string &method,
                        const std::string &extra = "")
    {
        return "[" + name + "]\nMethod = " + method + "\nDevice = dev\n" + extra;
    }
    bool wait_snapshot(const std::function<bool(const hostplat_status &)> &cond)
    {
        return wait_for_snapshot(rd.run, cond);
    }
    TempRunDir rd;
    std::vector<pid_t> daemons;
};

/* Bytes that are not UTF-8, and UTF-8 cut by the daemon's own 200-byte
 * cut, in a kept line and in names: the status stays readable, and every
 * test keeps its series. */
TEST_F(E2eTruthTest, TextThatIsNotUtf8NeverTurnsTheStatusDark)
{
    std::string latin1(30, '\xe9');
    std::string cfg = "[general]\npolltime = 1\ndelay = 1\n" +
                      section("ff", script("ff.sh", "printf '%0200d\\n' 0 | tr 0 '\\377'\n"),
                              "Output = keep\n") +
                      section("latin", script("latin.sh", "printf 'caf\\351%.0s' $(seq 70)\n"),
                              "Output = keep\n") +
                      section("split", script("split.sh", "printf '\\303\\251%.0s' $(seq 150)\n"),
                              "Output = keep\n") +
                      "[" + latin1 + "]\nMethod = " + script("l.sh", "exit 0\n") +
                      "\nDevice = " + latin1 + "\n";
    start(cfg);
    ASSERT_EQ(0, ctl({"begin"}).status);
    ASSERT_TRUE(wait_snapshot([](const hostplat_status &st) {
        return st.snap.count == 4 && st.snap.last_pass != 0 && st.tests[0].runs > 0 &&
               st.tests[3].runs > 0;
    })) << read_file(rd.dir + "/hmond.trace");
    ProcResult table = ctl({"status"});
    EXPECT_EQ(0, table.status) << table.err;
    ProcResult json = ctl({"status", "--json"});
    EXPECT_EQ(0, json.status) << json.err;
    ProcResult prom = ctl({"status", "--prometheus"});
    EXPECT_EQ(0, prom.status) << prom.err;
    EXPECT_EQ(4, count_lines_with(prom.out, "hmond_test_runs_total{")) << prom.out;
    EXPECT_NE(std::string::npos, prom.out.find("\nhmond_snapshot_stale 0\n")) << prom.err;
}

/* Ten healthy tests of 0.6 s each, polltime 1, delay 1: the pass outlasts
 * polltime + delay, and the snapshot stays current throughout. */
TEST_F(E2eTruthTest, AHealthyDaemonWithALongPassNeverLooksStale)
{
    std::string cfg = "[general]\npolltime = 1\ndelay = 1\n";
    std::string slow = script("slow.sh", "sleep 0.6\n");
    for (int i = 0; i < 10; i++)
        cfg += section("t" + std::to_string(i), slow);
    start(cfg);
    ASSERT_EQ(0, ctl({"begin"}).status);
    ASSERT_TRUE(wait_snapshot([](const hostplat_status &st) { return st.snap.last_pass != 0; }));
    /* Samples across two passes and more. */
    int stale = 0;
    std::string said;
    for (int i = 0; i < 30; i++) {
        ProcResult r = ctl({"status", "--prometheus"});
        if (r.out.find("\nhmond_snapshot_stale 0\n") == std::string::npos) {
            stale++;
            said = r.err;
        }
        usleep(500 * 1000);
    }
    EXPECT_EQ(0, stale) << said;
}

/* A daemon that cannot write its snapshot is not shown with the one its
 * predecessor left; and --socket reads the snapshot beside that socket. */
TEST_F(E2eTruthTest, TheSnapshotShownIsTheAnsweringDaemonsOwn)
{
    std::string cfg = "[general]\npolltime = 1\ndelay = 1\n" +
                      section("t", script("t.sh", "exit 0\n"));
    pid_t a = start(cfg);
    ASSERT_TRUE(wait_snapshot([&](const hostplat_status &st) { return st.pid == a; }));
    stop(a);
    /* What stands at the temporary name keeps the next daemon from writing. */
    ASSERT_EQ(0, mkdir(rd.in_run(HOSTPLAT_STATUS_TMP).c_str(), 0700));
    pid_t b = start(cfg);
    ASSERT_TRUE(wait_until([&] { return ctl({"status"}).err.find("pid " + std::to_string(b)) !=
                                        std::string::npos; },
                           kWait));
    ProcResult r = ctl({"status"});
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.err.find("snapshot written by pid " + std::to_string(a) +
                                            ", but hmond pid " + std::to_string(b) + " answers"))
        << r.err;
    EXPECT_NE(std::string::npos, ctl({"status", "--prometheus"}).out.find("\nhmond_snapshot_stale 1\n"));
    /* A reload it answers: done, but its counts cannot be read. */
    r = ctl({"reload", rd.dir + "/hmon.cfg"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("reload: no snapshot of the new list within 3 s"))
        << r.out;

    /* A second daemon in a directory of its own, asked through --socket
     * while the environment names the first one's. */
    std::string other = rd.dir + "/other";
    ASSERT_EQ(0, mkdir(other.c_str(), 0700));
    pid_t c = start(other, other + "/run", cfg);
    ASSERT_TRUE(wait_for_snapshot(other + "/run", [&](const hostplat_status &st) { return st.pid == c; }));
    r = ctl({"--socket", other + "/run/" HOSTPLAT_HMOND_SOCK, "status"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("hmond pid " + std::to_string(c) + ":")) << r.out;
}

/* A snapshot dated an hour ahead, as one written before the clock was set
 * back: stale, though monitoring is off. */
TEST_F(E2eTruthTest, ASnapshotFromTheFutureIsStale)
{
    start("[general]\npolltime = 1\ndelay = 1\n" + section("t", script("t.sh", "exit 0\n")));
    ASSERT_TRUE(wait_snapshot([](const hostplat_status &st) { return st.snap.count == 1; }));
    ASSERT_EQ(0, ctl({"status"}).status);
    std::string path = rd.in_run(HOSTPLAT_STATUS_FILE);
    std::string text = read_file(path);
    size_t at = text.find("\"taken_at\": ");
    ASSERT_NE(std::string::npos, at);
    at += strlen("\"taken_at\": ");
    size_t end = text.find_first_not_of("0123456789", at);
    long long taken = std::stoll(text.substr(at, end - at));
    text.replace(at, end - at, std::to_string(taken + 3600));
    ASSERT_TRUE(write_file(path, text, 0600));
    ProcResult r = ctl({"status"});
    EXPECT_EQ(1, r.status) << r.out;
    EXPECT_NE(std::string::npos, r.err.find("s ahead of this clock")) << r.err;
}

/* Until its first run a test is pending in every form, never passing. */
TEST_F(E2eTruthTest, ATestNotRunYetIsPending)
{
    start("[general]\npolltime = 1\ndelay = 1\n" + section("t", script("t.sh", "exit 0\n")));
    ASSERT_TRUE(wait_snapshot([](const hostplat_status &st) { return st.snap.count == 1; }));
    EXPECT_NE(std::string::npos, ctl({"status"}).out.find(" pending "));
    EXPECT_NE(std::string::npos, ctl({"status", "--json"}).out.find("\"status\": \"pending\""));
    ProcResult prom = ctl({"status", "--prometheus"});
    EXPECT_EQ(0, count_lines_with(prom.out, "hmond_test_failing{")) << prom.out;
    EXPECT_EQ(1, count_lines_with(prom.out, "hmond_test_known{section=\"t\",device=\"dev\"")) << prom.out;
}

/* A run killed by its time limit while it wrote keeps the last line it
 * finished; a reload says what the new list holds. */
TEST_F(E2eTruthTest, AKilledRunKeepsItsLastWholeLineAndAReloadSaysItsCounts)
{
    std::string spam = script("spam.sh", "echo spam\nprintf s\nexec sleep 30\n");
    start("[general]\npolltime = 1\ndelay = 1\n" +
          section("spam", spam, "Output = keep\nTimeout = 1\n"));
    ASSERT_EQ(0, ctl({"begin"}).status);
    ASSERT_TRUE(wait_snapshot([](const hostplat_status &st) {
        return st.snap.count == 1 && st.tests[0].outcome == HMON_RUN_TIMED_OUT;
    })) << read_file(rd.dir + "/hmond.trace");
    ASSERT_TRUE(wait_snapshot([](const hostplat_status &st) {
        return strcmp(st.tests[0].output, "spam") == 0;
    }));

    std::string ok = script("ok.sh", "exit 0\n");
    std::string next = rd.dir + "/next.cfg";
    ASSERT_TRUE(write_file(next,
                           "[general]\npolltime = 1\ndelay = 1\n" + section("a", ok) +
                               section("b", ok) + "[nomethod]\nDevice = d\n" +
                               section("missing", rd.dir + "/absent.sh") +
                               section("notexec", next),
                           0644));
    ProcResult r = ctl({"reload", next});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("reload: done")) << r.out;
    EXPECT_NE(std::string::npos,
              r.out.find("the new list holds 2 tests; 3 sections of the file left out"))
        << r.out;
}

} // namespace
