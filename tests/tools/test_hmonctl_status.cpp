/* test_hmonctl_status.cpp - `hmonctl status` as a real process, against a
 * snapshot this test publishes through the host platform and an endpoint it
 * opens itself: the table, the JSON as written, the exposition format as a
 * real Prometheus parser reads it, and when the snapshot counts as stale. */
#include <dirent.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hmon_version.h"
#include "host_platform.h"
#include "clock_shim.h"
#include "host_test_support.h"
#include "platform.h"

namespace {

const std::string kFFFD = "\xef\xbf\xbd"; /* U+FFFD */

/* Reads an exposition file with prometheus_client's parser and prints one
 * line per family ("F name type help") and per sample ("S name labels
 * value", labels as k=v joined by '|', in sorted order). */
const char kParser[] =
    "import sys\n"
    "from prometheus_client.parser import text_string_to_metric_families\n"
    "text = open(sys.argv[1], encoding='utf-8').read()\n"
    "for f in text_string_to_metric_families(text):\n"
    "    print('F', f.name, f.type, f.documentation)\n"
    "    for s in f.samples:\n"
    "        labels = '|'.join(k + '=' + v for k, v in sorted(s.labels.items()))\n"
    "        print('S', s.name, labels.replace('\\n', '<LF>'), repr(float(s.value)))\n";

void set_text(char *field, size_t size, const std::string &text)
{
    memset(field, 0, size);
    memcpy(field, text.data(), text.size() < size ? text.size() : size - 1);
}

hmon_status_test a_test(const std::string &section, const std::string &device, int32_t status)
{
    hmon_status_test t;
    memset(&t, 0, sizeof(t));
    set_text(t.section, sizeof(t.section), section);
    set_text(t.device, sizeof(t.device), device);
    set_text(t.method, sizeof(t.method), "/usr/lib/hmond/check.sh");
    t.severity = HMON_SEV_MINOR;
    t.status = status;
    t.outcome = status == 0 ? HMON_RUN_EXITED : HMON_RUN_TIMED_OUT;
    t.outcome_code = status == 0 ? 0 : 3;
    t.limit_s = 3;
    t.runs = 12;
    t.failed_runs = status == 0 ? 0 : 10;
    t.runs_took_ms = 1500;
    t.same_passes = 2;
    return t;
}

void wait_for_next_second()
{
    int64_t start = shim_wall_s();
    while (shim_wall_s() == start)
        usleep(5000);
}

class StatusCtlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, ipcInit("hmond", 0, ipc_max_msg_size(0), 64));
        hostplat_status_reset();
        tests = {a_test("psu", "psu1", 0), a_test("fan", "fan-tray", -1)};
        set_text(tests[1].output, sizeof(tests[1].output), "fan 2 stalled \x1b[2J");
        tests[1].keep_output = 1;
        memset(&snap, 0, sizeof(snap));
        snap.monitoring = 1;
        snap.why = HMON_WHY_BEGIN;
        snap.polltime = 30;
        snap.delay = 5;
        set_text(snap.config_path, sizeof(snap.config_path), "/morva/etc/hmon.cfg");
        wait_for_next_second();
        stamp(shim_wall_s());
    }
    /* The snapshot's times, counted back from `t`. */
    void stamp(int64_t t)
    {
        now = t;
        tests[0].status_since = now - 12;
        tests[1].status_since = now - 300;
        snap.why_at = now - 3600 * 5;
        snap.loaded_at = now - 3600 * 5;
        snap.last_pass = now - 12;
        snap.next_pass = now + 18;
        snap.taken_at = now - 12;
    }
    void TearDown() override
    {
        hostplat_status_reset();
        hostplat_ipc_shutdown();
    }
    void publish()
    {
        snap.serial++;
        snap.count = (uint32_t)tests.size();
        snap.tests = tests.data();
        ASSERT_EQ(0, statsvc_publish(&snap));
        hostplat_status_flush();
        if (after_publish)
            after_publish();
    }
    ProcResult ctl(std::vector<std::string> args)
    {
        args.insert(args.begin(), "status");
        args.insert(args.begin(), HMONCTL_PATH);
        return run_process(args, rd.dir);
    }
    /* hmonctl shows and judges ages in whole seconds. A run that ends in a
     * later second than its stamps (a loaded machine can take that long to
     * start a process) proves nothing, so it is taken again, stamped
     * afresh at the start of a second by `restamp`. */
    ProcResult ctl_in_one_second(std::vector<std::string> args,
                                 const std::function<void(int64_t)> &restamp)
    {
        ProcResult r;
        for (int attempt = 0; attempt < 5; attempt++) {
            wait_for_next_second();
            int64_t t = shim_wall_s();
            restamp(t);
            publish();
            r = ctl(args);
            if (shim_wall_s() == t)
                break;
        }
        return r;
    }
    TempRunDir rd;
    std::function<void()> after_publish; /* runs after each write, when set */
    int64_t now;
    std::vector<hmon_status_test> tests;
    hmon_status_snapshot snap;
};

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        out.push_back(line);
    return out;
}

std::string line_with(const std::string &text, const std::string &needle)
{
    for (const std::string &l : lines_of(text)) {
        if (l.find(needle) != std::string::npos)
            return l;
    }
    return "";
}

TEST_F(StatusCtlTest, TableHasALinePerTestWithTheFailingOnesMarked)
{
    ProcResult r = ctl_in_one_second({}, [this](int64_t t) { stamp(t); });
    EXPECT_EQ(0, r.status) << r.err;
    std::string psu = line_with(r.out, " psu1 ");
    std::string fan = line_with(r.out, " fan-tray ");
    ASSERT_FALSE(psu.empty()) << r.out;
    ASSERT_FALSE(fan.empty()) << r.out;
    EXPECT_EQ("  psu", psu.substr(0, 5)) << psu;
    EXPECT_EQ("! fan", fan.substr(0, 5)) << fan;
    EXPECT_NE(std::string::npos, psu.find(" pass ")) << psu;
    EXPECT_NE(std::string::npos, fan.find(" FAIL ")) << fan;
    EXPECT_NE(std::string::npos, psu.find("12 s ago")) << psu;
    EXPECT_NE(std::string::npos, fan.find("5 min ago")) << fan;
    EXPECT_NE(std::string::npos, fan.find("timed out (3 s)")) << fan;
    EXPECT_NE(std::string::npos, psu.find("exit 0")) << psu;
    /* The test's own words, with the escape that would clear a screen shown
     * as '?'. */
    EXPECT_NE(std::string::npos, fan.find("fan 2 stalled ?[2J")) << fan;
    EXPECT_EQ(std::string::npos, r.out.find('\x1b'));
    EXPECT_NE(std::string::npos, r.out.find("monitoring on (begin, 5 h ago)")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("next in 18 s")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("2 tests, in poll order")) << r.out;
}

TEST_F(StatusCtlTest, JsonIsTheFileAsWritten)
{
    publish();
    ProcResult r = ctl({"--json"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(read_file(rd.in_run(HOSTPLAT_STATUS_FILE)), r.out);
    EXPECT_NE(std::string::npos, r.out.find("\"device\": \"fan-tray\""));
}

struct Parsed {
    std::map<std::string, std::string> families; /* name -> "type help" */
    std::map<std::string, double> samples;       /* "name{labels}" -> value */
    size_t sample_lines = 0;                     /* samples read, alike or not */
};

Parsed parse_exposition(const std::string &dir, const std::string &text, std::string *err)
{
    Parsed p;
    std::string file = dir + "/metrics.prom";
    std::string script = dir + "/parse.py";
    EXPECT_TRUE(write_file(file, text, 0600));
    EXPECT_TRUE(write_file(script, kParser, 0600));
    ProcResult r = run_process({HMON_PYTHON3, script, file});
    *err = r.err;
    EXPECT_EQ(0, r.status) << r.err << "\n" << text;
    for (const std::string &l : lines_of(r.out)) {
        std::istringstream in(l);
        std::string kind, name;
        in >> kind >> name;
        std::string rest;
        std::getline(in, rest);
        rest = rest.empty() ? rest : rest.substr(1);
        if (kind == "F") {
            p.families[name] = rest;
        } else {
            size_t sp = rest.rfind(' ');
            p.samples[name + "{" + rest.substr(0, sp) + "}"] = std::stod(rest.substr(sp + 1));
            p.sample_lines++;
        }
    }
    return p;
}

TEST_F(StatusCtlTest, ExpositionIsReadByARealParser)
{
    /* Label values that need each escape, and bytes that are not UTF-8. */
    tests.push_back(a_test("odd", std::string("q\"b\\s\nx\xff"), -1));
    publish();
    ProcResult r = ctl({"--prometheus"});
    EXPECT_EQ(0, r.status) << r.err;
    std::string err;
    Parsed p = parse_exposition(rd.dir, r.out, &err);

    EXPECT_EQ(0u, p.families.count("hmond_test_runs_total")); /* counters lose _total */
    ASSERT_EQ(1u, p.families.count("hmond_test_runs")) << r.out;
    EXPECT_EQ("counter", p.families["hmond_test_runs"].substr(0, 7));
    EXPECT_EQ("counter", p.families["hmond_test_failed_runs"].substr(0, 7));
    EXPECT_EQ("gauge", p.families["hmond_test_failing"].substr(0, 5));
    EXPECT_EQ("gauge", p.families["hmond_monitoring"].substr(0, 5));
    EXPECT_EQ("gauge", p.families["hmond_last_pass_timestamp_seconds"].substr(0, 5));
    for (const auto &f : p.families)
        EXPECT_GT(f.second.size(), strlen("gauge ") + 5) << f.first << " has no help";

    EXPECT_EQ(1.0, p.samples["hmond_up{}"]);
    EXPECT_EQ(0.0, p.samples["hmond_snapshot_stale{}"]);
    EXPECT_EQ(1.0, p.samples["hmond_monitoring{}"]);
    EXPECT_EQ((double)snap.last_pass, p.samples["hmond_last_pass_timestamp_seconds{}"]);
    EXPECT_EQ(0.0, p.samples["hmond_test_failing{device=psu1|section=psu|severity=minor}"]);
    EXPECT_EQ(1.0, p.samples["hmond_test_failing{device=fan-tray|section=fan|severity=minor}"]);
    EXPECT_EQ(12.0, p.samples["hmond_test_runs_total{device=fan-tray|section=fan|severity=minor}"]);
    EXPECT_EQ(10.0, p.samples["hmond_test_failed_runs_total{device=fan-tray|section=fan|severity=minor}"]);
    EXPECT_EQ(1.5, p.samples["hmond_test_last_pass_duration_seconds{device=psu1|section=psu|severity=minor}"]);
    std::string odd = "hmond_test_failing{device=q\"b\\s<LF>x\xef\xbf\xbd|section=odd|severity=minor}";
    EXPECT_EQ(1u, p.samples.count(odd)) << r.out;
}

TEST_F(StatusCtlTest, ATestThatHasNotRunIsPendingNeverPassing)
{
    tests[0].status = HMON_TEST_PENDING;
    tests[0].outcome = HMON_RUN_NONE;
    tests[0].runs = 0;
    ProcResult table = ctl_in_one_second({}, [this](time_t t) { stamp(t); });
    EXPECT_EQ(0, table.status) << table.err;
    std::string psu = line_with(table.out, " psu1 ");
    EXPECT_NE(std::string::npos, psu.find(" pending ")) << psu;
    EXPECT_EQ(std::string::npos, psu.find(" pass ")) << psu;
    EXPECT_EQ("  psu", psu.substr(0, 5)) << psu; /* not marked failing either */

    ProcResult json = ctl({"--json"});
    EXPECT_NE(std::string::npos, json.out.find("\"status\": \"pending\"")) << json.out;

    ProcResult prom = ctl({"--prometheus"});
    std::string err;
    Parsed p = parse_exposition(rd.dir, prom.out, &err);
    const std::string psu_labels = "{device=psu1|section=psu|severity=minor}";
    const std::string fan_labels = "{device=fan-tray|section=fan|severity=minor}";
    EXPECT_EQ(0u, p.samples.count("hmond_test_failing" + psu_labels)) << prom.out;
    EXPECT_EQ(1.0, p.samples.at("hmond_test_failing" + fan_labels));
    EXPECT_EQ(0.0, p.samples.at("hmond_test_known" + psu_labels));
    EXPECT_EQ(1.0, p.samples.at("hmond_test_known" + fan_labels));
}

/* What could steer a terminal or split a line: C0 controls, DEL, C1
 * controls (U+0085, U+009B) and a bidirectional override (U+202E). */
const std::string kSteering = "a\x1b[31mb\rc\td\x7f\xc2\x85\xc2\x9b\xe2\x80\xae.";

TEST_F(StatusCtlTest, NothingThatSteersATerminalReachesTheTableOrALabel)
{
    tests[0].keep_output = 1;
    set_text(tests[0].device, sizeof(tests[0].device), kSteering);
    set_text(tests[0].output, sizeof(tests[0].output), kSteering);
    ProcResult table = ctl_in_one_second({}, [this](time_t t) { stamp(t); });
    EXPECT_EQ(0, table.status) << table.err;
    for (const char *bad : {"\x1b", "\r", "\t", "\x7f", "\xc2\x85", "\xc2\x9b", "\xe2\x80\xae"})
        EXPECT_EQ(std::string::npos, table.out.find(bad)) << table.out;
    std::string psu = line_with(table.out, " psu ");
    size_t first = psu.find("a?[31mb?c?d????.");
    ASSERT_NE(std::string::npos, first) << table.out; /* the device */
    EXPECT_NE(std::string::npos, psu.find("a?[31mb?c?d????.", first + 1)) << psu; /* output */

    ProcResult prom = ctl({"--prometheus"});
    for (const char *bad : {"\x1b", "\r", "\t", "\x7f", "\xc2\x85", "\xc2\x9b", "\xe2\x80\xae"})
        EXPECT_EQ(std::string::npos, prom.out.find(bad));
    std::string err;
    Parsed p = parse_exposition(rd.dir, prom.out, &err);
    std::string shown = "a" + kFFFD + "[31mb" + kFFFD + "c" + kFFFD + "d" + kFFFD + kFFFD +
                        kFFFD + kFFFD + ".";
    EXPECT_EQ(1u, p.samples.count("hmond_test_failing{device=" + shown +
                                  "|section=psu|severity=minor}"))
        << prom.out;
}

TEST_F(StatusCtlTest, TestsThatWouldShareASeriesAreToldApartByTheirPlace)
{
    /* Two alike in section and device, a third that differs only in its
     * severity, which is a label of its own. */
    tests = {a_test("dup", "d", 0), a_test("dup", "d", -1), a_test("dup", "d", 0)};
    tests[2].severity = HMON_SEV_CRITICAL;
    publish();
    ProcResult prom = ctl({"--prometheus"});
    EXPECT_EQ(0, prom.status) << prom.err;
    std::string err;
    Parsed p = parse_exposition(rd.dir, prom.out, &err);
    EXPECT_EQ(p.samples.size(), p.sample_lines) << prom.out; /* no two alike */
    EXPECT_EQ(0.0, p.samples.at("hmond_test_failing{device=d|position=1|section=dup|severity=minor}"));
    EXPECT_EQ(1.0, p.samples.at("hmond_test_failing{device=d|position=2|section=dup|severity=minor}"));
    EXPECT_EQ(0.0, p.samples.at("hmond_test_failing{device=d|section=dup|severity=critical}"));
    EXPECT_EQ(1.0, p.samples.at("hmond_build_info{version=" HMON_VERSION "}"));
}

TEST_F(StatusCtlTest, AnOutputFileIsReplacedWholeAndWrittenStaleOrNot)
{
    std::string dir = rd.dir + "/textfile";
    ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
    std::string file = dir + "/hmond.prom";
    publish();
    ProcResult r = ctl({"--prometheus", "--output", file});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.out);
    std::string err;
    Parsed p = parse_exposition(rd.dir, read_file(file), &err);
    EXPECT_EQ(1.0, p.samples.at("hmond_up{}"));
    struct stat sb;
    ASSERT_EQ(0, stat(file.c_str(), &sb));
    EXPECT_EQ(0644u, sb.st_mode & 07777); /* the collector reads it as a user of its own */

    /* No daemon: still written, exit 0, and the samples tell. */
    hostplat_ipc_shutdown();
    r = ctl({"--prometheus", "--output", file});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("stale: no hmond answers")) << r.err;
    p = parse_exposition(rd.dir, read_file(file), &err);
    EXPECT_EQ(0.0, p.samples.at("hmond_up{}"));
    EXPECT_EQ(1.0, p.samples.at("hmond_snapshot_stale{}"));

    /* Where it cannot be written: exit 1, said, the old file as it was. */
    std::string before = read_file(file);
    r = ctl({"--prometheus", "--output", file + "/x.prom"});
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.err.find("x.prom not written: Not a directory")) << r.err;
    EXPECT_EQ(before, read_file(file));
    std::vector<std::string> left;
    DIR *d = opendir(dir.c_str());
    ASSERT_NE(nullptr, d);
    for (struct dirent *e; (e = readdir(d)) != NULL;) {
        if (e->d_name[0] != '.')
            left.push_back(e->d_name);
    }
    closedir(d);
    EXPECT_EQ(std::vector<std::string>{"hmond.prom"}, left); /* no temporary stays */

    for (auto bad : std::vector<std::vector<std::string>>{{"--prometheus", "--output"},
                                                          {"--prometheus", "--output", ""},
                                                          {"--json", "--output", file}}) {
        EXPECT_EQ(2, ctl(bad).status) << bad.size();
    }
}

/* A collector that may not look into the run directory is told that, and
 * its metrics say the status could not be read, not that it is stale. */
TEST_F(StatusCtlTest, ACollectorNotPermittedIsToldSoNeverStale)
{
    publish();
    std::vector<std::string> as_nobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                          "--clear-groups", HMONCTL_PATH, "status"};
    if (getuid() != 0) { /* a user of its own already: the file is closed to it */
        ASSERT_EQ(0, chmod(rd.in_run(HOSTPLAT_STATUS_FILE).c_str(), 0));
    }
    ProcResult r = getuid() == 0 ? run_process(as_nobody, "/") : ctl({});
    EXPECT_EQ(3, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("cannot read hmond's status")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("Permission denied")) << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("stale")) << r.err;

    as_nobody.push_back("--prometheus");
    r = getuid() == 0 ? run_process(as_nobody, "/") : ctl({"--prometheus"});
    EXPECT_EQ(0, r.status) << r.err;
    std::string err;
    Parsed p = parse_exposition(rd.dir, r.out, &err);
    ASSERT_EQ(1u, p.samples.count("hmond_status_readable{}")) << r.out << err;
    EXPECT_EQ(0.0, p.samples.at("hmond_status_readable{}"));
    EXPECT_EQ(0u, p.samples.count("hmond_up{}")) << r.out;
    EXPECT_EQ(0u, p.samples.count("hmond_snapshot_stale{}")) << r.out;
}

struct StaleCase {
    const char *name;
    bool daemon;      /* an endpoint answers */
    bool written;     /* a snapshot exists */
    int monitoring;
    int age;          /* seconds since it was taken; below 0: dated ahead */
    int64_t pass_took_ms;
    int writer;       /* OWN, or another process's pid or start time in it */
    int status;       /* hmonctl's exit status for the table and the JSON */
    const char *says; /* on standard error; empty: nothing */
    int limit_s = 0;  /* every test's limit; 0: the fixture's 3 s, -1: none */
};

/* The snapshot's member `name`, a number, as written. */
long long member_of(const std::string &file, const std::string &name)
{
    std::string text = read_file(file);
    std::string key = "\"" + name + "\": ";
    size_t at = text.find(key);
    return at == std::string::npos ? 0 : strtoll(text.c_str() + at + key.size(), nullptr, 10);
}

/* The snapshot's member `name`, a number, made `value`, as another process
 * would have written it. */
void rewrite_member(const std::string &file, const std::string &name, long long value)
{
    std::string text = read_file(file);
    std::string key = "\"" + name + "\": ";
    size_t at = text.find(key);
    ASSERT_NE(std::string::npos, at) << text;
    at += key.size();
    text.replace(at, text.find(',', at) - at, std::to_string(value));
    ASSERT_TRUE(write_file(file, text, 0600));
}

/* Who wrote the snapshot: this process, another pid, or a process of this
 * pid that started long before, or a tick before or after this one; or
 * this process, unable to learn its start. */
enum { OWN, OTHER_PID, OTHER_START, START_TICK_EARLIER, START_TICK_LATER, START_UNKNOWN };

/* The start time (clock ticks since boot) the snapshot tells for `writer`,
 * from the one it was written with. */
long long start_told(int writer, long long started)
{
    switch (writer) {
    case OTHER_START: return 1;
    case START_TICK_EARLIER: return started - 1;
    case START_TICK_LATER: return started + 1;
    case START_UNKNOWN: return 0;
    default: return started;
    }
}

TEST_F(StatusCtlTest, StaleSnapshotsAreSaidSoWithExitStatusOne)
{
    /* polltime 30 + delay 5 + the longest limit 3 + 2 s for the clocks'
     * whole seconds, + the last pass's length in whole seconds, rounded
     * up. */
    const StaleCase cases[] = {
        {"fresh", true, true, 1, 40, 0, OWN, 0, ""},
        {"overdue", true, true, 1, 41, 0, OWN, 1, "one is due within 40 s"},
        {"a long last pass counts", true, true, 1, 47, 6001, OWN, 0, ""},
        {"overdue after a long pass", true, true, 1, 48, 6001, OWN, 1, "due within 47 s"},
        {"a pass of whole seconds counts as they are", true, true, 1, 47, 6000, OWN, 1,
         "due within 46 s"},
        {"no test with a limit", true, true, 1, 37, 0, OWN, 0, "", -1},
        {"overdue with no test with a limit", true, true, 1, 38, 0, OWN, 1, "due within 37 s", -1},
        {"the longest limit counts", true, true, 1, 42, 0, OWN, 0, "", 5},
        {"old but monitoring off", true, true, 0, 100000, 0, OWN, 0, ""},
        {"2 s ahead is the clocks' slack", true, true, 0, -2, 0, OWN, 0, ""},
        {"dated ahead, monitoring off", true, true, 0, -3, 0, OWN, 1, "3 s ahead"},
        {"an hour ahead, monitoring on", true, true, 1, -3600, 0, OWN, 1, "3600 s ahead"},
        {"written by another process", true, true, 1, 0, 0, OTHER_PID, 1,
         "snapshot written by pid 1, but hmond pid"},
        {"written by an earlier process of the same pid", true, true, 1, 0, 0, OTHER_START, 1,
         "written by an earlier process with pid"},
        {"started a tick earlier", true, true, 1, 0, 0, START_TICK_EARLIER, 1,
         "written by an earlier process with pid"},
        {"started a tick later", true, true, 1, 0, 0, START_TICK_LATER, 1,
         "written by an earlier process with pid"},
        {"no start time told: the pid is all there is", true, true, 1, 0, 0, START_UNKNOWN, 0, ""},
        {"no daemon", false, true, 1, 0, 0, OWN, 1, "no hmond answers"},
        {"none written", true, false, 1, 0, 0, OWN, 1, "no status snapshot"},
    };
    for (const StaleCase &c : cases) {
        unlink(rd.in_run(HOSTPLAT_STATUS_FILE).c_str());
        hostplat_ipc_shutdown();
        if (c.daemon) {
            ASSERT_EQ(0, ipcInit("hmond", 0, ipc_max_msg_size(0), 64));
        }
        snap.monitoring = c.monitoring;
        snap.pass_took_ms = c.pass_took_ms;
        tests[0].limit_s = c.limit_s < 0 ? 0 : c.limit_s > 0 ? c.limit_s : 3;
        tests[1].limit_s = c.limit_s < 0 ? 0 : 3;
        after_publish = [&] {
            if (c.writer == OTHER_PID)
                rewrite_member(rd.in_run(HOSTPLAT_STATUS_FILE), "pid", 1);
            if (c.writer >= OTHER_START) {
                std::string file = rd.in_run(HOSTPLAT_STATUS_FILE);
                long long started = member_of(file, "started");
                ASSERT_GT(started, 0);
                rewrite_member(file, "started", start_told(c.writer, started));
            }
        };
        for (const char *format : {"", "--json", "--prometheus"}) {
            /* The cases sit on the limit, so the age must be seen exactly. */
            std::vector<std::string> args;
            if (format[0] != '\0')
                args.push_back(format);
            ProcResult r = c.written ? ctl_in_one_second(args, [&](int64_t t) {
                snap.taken_at = t - c.age;
            })
                                     : ctl(args);
            bool prom = strcmp(format, "--prometheus") == 0;
            /* The exposition is written whole either way: its exit status
             * says that, and its samples say whether the snapshot is
             * current. */
            EXPECT_EQ(prom ? 0 : c.status, r.status) << c.name << " " << format << ": " << r.err;
            if (c.says[0] != '\0') {
                EXPECT_NE(std::string::npos, r.err.find(c.says)) << c.name << ": " << r.err;
                EXPECT_NE(std::string::npos, r.err.find("stale: ")) << c.name << ": " << r.err;
            } else {
                EXPECT_EQ("", r.err) << c.name;
            }
            if (prom) {
                const char *want = c.status != 0 ? "\nhmond_snapshot_stale 1\n" : "\nhmond_snapshot_stale 0\n";
                EXPECT_NE(std::string::npos, r.out.find(want)) << c.name << ": " << r.out;
            }
        }
    }
}

/* The age bound takes the longest limit of every test and of no more: the
 * longest on the last of as many tests as the reader's first block holds
 * (16), so that a look past the list reads past that block; and of a list
 * of no tests, none. */
TEST_F(StatusCtlTest, TheAgeBoundTakesTheLongestLimitOfEveryTestAndNoMore)
{
    tests.assign(16, a_test("t", "d", 0));
    for (size_t i = 0; i < tests.size(); i++) {
        set_text(tests[i].section, sizeof(tests[i].section), "t" + std::to_string(i));
        tests[i].limit_s = 1;
    }
    tests.back().limit_s = 9;
    /* polltime 30 + delay 5 + 9 + 2 s for the clocks */
    for (int age : {46, 47}) {
        ProcResult r = ctl_in_one_second({}, [&](int64_t t) { snap.taken_at = t - age; });
        EXPECT_EQ(age > 46 ? 1 : 0, r.status) << age << ": " << r.err;
    }
    /* No test at all: no limit counts. */
    tests.clear();
    for (int age : {37, 38}) {
        ProcResult r = ctl_in_one_second({}, [&](int64_t t) { snap.taken_at = t - age; });
        EXPECT_EQ(age > 37 ? 1 : 0, r.status) << "no tests, " << age << ": " << r.err;
    }
}

/* The endpoint's address at `path`. */
struct sockaddr_un endpoint_at(const std::string &path)
{
    struct sockaddr_un sa;
    memset(&sa, 0, sizeof(sa));
    sa.sun_family = AF_UNIX;
    memcpy(sa.sun_path, path.c_str(), std::min(path.size(), sizeof(sa.sun_path) - 1));
    return sa;
}

/* An endpoint whose queue is full answers without telling its pid, and
 * with no process holding the lock there is none to learn: the snapshot
 * is then judged by its age alone, whatever pid wrote it. */
TEST_F(StatusCtlTest, AnAnswerThatTellsNoPidLeavesTheSnapshotToItsAge)
{
    after_publish = [&] { rewrite_member(rd.in_run(HOSTPLAT_STATUS_FILE), "pid", 1); };
    publish();
    hostplat_ipc_shutdown(); /* its socket and its lock go */
    std::string sock = rd.in_run(HOSTPLAT_HMOND_SOCK);
    struct sockaddr_un sa = endpoint_at(sock);
    int listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    ASSERT_EQ(0, bind(listener, (struct sockaddr *)&sa, sizeof(sa)));
    ASSERT_EQ(0, listen(listener, 0));
    std::vector<int> queued; /* never taken, so the queue stays full */
    for (int tries = 0; tries < 64; tries++) {
        int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ASSERT_GE(fd, 0);
        if (connect(fd, (struct sockaddr *)&sa, sizeof(sa)) != 0) {
            ASSERT_EQ(EAGAIN, errno);
            close(fd);
            break;
        }
        queued.push_back(fd);
    }
    ASSERT_FALSE(queued.empty());

    ProcResult r = ctl({});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err);
    r = ctl({"--prometheus"});
    EXPECT_NE(std::string::npos, r.out.find("\nhmond_snapshot_stale 0\n")) << r.out;

    for (int fd : queued)
        close(fd);
    close(listener);
    unlink(sock.c_str());
}

/* The pid an endpoint tells is that of the process that made it listen.
 * When that process is gone its start cannot be read, and the snapshot of
 * its pid is taken at its word, whatever start time it tells. */
TEST_F(StatusCtlTest, ADaemonWhoseStartCannotBeReadIsKnownByItsPid)
{
    hostplat_ipc_shutdown();
    std::string sock = rd.in_run(HOSTPLAT_HMOND_SOCK);
    struct sockaddr_un sa = endpoint_at(sock);
    int listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    ASSERT_EQ(0, bind(listener, (struct sockaddr *)&sa, sizeof(sa)));
    pid_t lister = fork();
    ASSERT_GE(lister, 0);
    if (lister == 0)
        _exit(listen(listener, 8) == 0 ? 0 : 1);
    ASSERT_EQ(0, wait_exit(lister)); /* gone, its endpoint held here */
    after_publish = [&] {
        rewrite_member(rd.in_run(HOSTPLAT_STATUS_FILE), "pid", lister);
        rewrite_member(rd.in_run(HOSTPLAT_STATUS_FILE), "started", 1);
    };
    publish();

    ProcResult r = ctl({});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err);
    close(listener);
    unlink(sock.c_str());
}

/* A time that no clock could give is said so, on each line it stands in,
 * and a snapshot whose age cannot be told is not called current: the
 * daemon's clock failed (its times are unknown), or hmonctl's own. */
TEST_F(StatusCtlTest, TimesNoClockGaveAreSaidSoAndTheSnapshotIsStale)
{
    const struct {
        const char *name;
        bool daemon_clock; /* else hmonctl's clock fails */
        const char *shown; /* on the "monitoring on" line and each test's */
        const char *says;
    } cases[] = {
        {"the daemon's", false, "at a time unknown (the daemon could not read its clock)",
         "the snapshot's age cannot be told: the daemon's clock cannot be read"},
        {"hmonctl's", true, "at a time not told (this clock cannot be read)",
         "the snapshot's age cannot be told: this clock cannot be read"},
    };
    for (const auto &c : cases) {
        if (!c.daemon_clock) {
            for (hmon_status_test &t : tests)
                t.status_since = HMON_TIME_UNKNOWN;
            snap.why_at = snap.loaded_at = snap.last_pass = HMON_TIME_UNKNOWN;
            snap.next_pass = snap.taken_at = HMON_TIME_UNKNOWN;
        } else {
            stamp(shim_wall_s());
            setenv("LD_PRELOAD", HMON_CLOCK_PRELOAD, 1);
            setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1); /* the shim comes first */
            setenv(HMON_TEST_CLOCK_ENV, HMON_TEST_CLOCK_FAIL, 1);
        }
        publish();
        ProcResult r = ctl({});
        unsetenv(HMON_TEST_CLOCK_ENV);
        unsetenv("ASAN_OPTIONS");
        unsetenv("LD_PRELOAD");
        EXPECT_EQ(1, r.status) << c.name; /* stale */
        EXPECT_NE(std::string::npos, r.err.find(c.says)) << c.name << ": " << r.err;
        EXPECT_NE(std::string::npos, r.out.find(std::string("monitoring on (begin, ") + c.shown))
            << c.name << ": " << r.out;
        EXPECT_NE(std::string::npos, line_with(r.out, " fan-tray ").find(c.shown))
            << c.name << ": " << r.out;
    }
}

/* A flag status does not know, a word too many after any of its forms
 * and an --output without its FILE are usage errors that name the word
 * at fault; nothing is printed or written. */
TEST_F(StatusCtlTest, UsageErrorsNameTheWordAtFault)
{
    publish();
    const struct {
        std::vector<std::string> args;
        const char *said; /* the first line on stderr */
    } cases[] = {
        {{"--yaml"}, "hmonctl: status: unknown flag --yaml\n"},
        {{"--output", "f"}, "hmonctl: status: unknown flag --output\n"},
        {{"--json", "x"}, "hmonctl: status: extra argument 'x'\n"},
        {{"--json", "--prometheus"}, "hmonctl: status: extra argument '--prometheus'\n"},
        {{"--prometheus", "x"}, "hmonctl: status: extra argument 'x'\n"},
        {{"--prometheus", "x", "y"}, "hmonctl: status: extra argument 'x'\n"},
        {{"--prometheus", "--output"}, "hmonctl: status: --output takes one FILE\n"},
        {{"--prometheus", "--output", ""}, "hmonctl: status: --output takes one FILE\n"},
        {{"--prometheus", "--output", "f", "y"}, "hmonctl: status: extra argument 'y'\n"},
    };
    for (const auto &c : cases) {
        ProcResult r = ctl(c.args);
        std::string shown = c.args[0] + " ... " + c.args.back();
        EXPECT_EQ(2, r.status) << shown;
        EXPECT_EQ(c.said, r.err.substr(0, r.err.find('\n') + 1)) << shown;
        EXPECT_EQ("", r.out) << shown;
        EXPECT_NE(0, access((rd.dir + "/f").c_str(), F_OK)) << shown;
    }
}

#ifdef HMON_MAN_DIR
/* hmonctl(1) describes every column of the table and every metric family
 * that hmonctl prints, as the tool prints them. */
TEST_F(StatusCtlTest, ManualNamesEveryColumnAndEveryMetric)
{
    std::string page = read_file(std::string(HMON_MAN_DIR) + "/hmonctl.1.scd");
    size_t from = page.find("\n# STATUS\n");
    ASSERT_NE(std::string::npos, from) << "hmonctl(1) has no STATUS section";
    std::string status = page.substr(from, page.find("\n# ", from + 1) - from);
    publish();

    std::string table = ctl({}).out;
    size_t at = table.find("in poll order (! failing):\n");
    ASSERT_NE(std::string::npos, at) << table;
    size_t start = table.find('\n', at) + 1;
    std::string line = table.substr(start, table.find('\n', start) - start), word;
    std::stringstream words(line);
    int columns = 0;
    while (words >> word) {
        columns++;
        EXPECT_NE(std::string::npos, status.find(word)) << "column " << word;
    }
    EXPECT_GT(columns, 0) << table;

    std::stringstream metrics(ctl({"--prometheus"}).out);
    int families = 0;
    while (std::getline(metrics, line)) {
        if (line.compare(0, 7, "# TYPE ") != 0)
            continue;
        std::string name = line.substr(7, line.find(' ', 7) - 7);
        families++;
        EXPECT_NE(std::string::npos, status.find("*" + name + "*")) << "metric " << name;
    }
    EXPECT_GT(families, 0);
}
#endif

} // namespace
