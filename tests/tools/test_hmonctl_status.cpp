/* test_hmonctl_status.cpp - `hmonctl status` as a real process, against a
 * snapshot this test publishes through the host platform and an endpoint it
 * opens itself: the table, the JSON as written, the exposition format as a
 * real Prometheus parser reads it, and when the snapshot counts as stale. */
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_platform.h"
#include "host_test_support.h"
#include "platform.h"

namespace {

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
    time_t start = time(NULL);
    while (time(NULL) == start)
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
        stamp(time(NULL));
    }
    /* The snapshot's times, counted back from `t`. */
    void stamp(time_t t)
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
                                 const std::function<void(time_t)> &restamp)
    {
        ProcResult r;
        for (int attempt = 0; attempt < 5; attempt++) {
            wait_for_next_second();
            time_t t = time(NULL);
            restamp(t);
            publish();
            r = ctl(args);
            if (time(NULL) == t)
                break;
        }
        return r;
    }
    TempRunDir rd;
    time_t now;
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
    ProcResult r = ctl_in_one_second({}, [this](time_t t) { stamp(t); });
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
    EXPECT_EQ(0.0, p.samples["hmond_test_failing{device=psu1|section=psu}"]);
    EXPECT_EQ(1.0, p.samples["hmond_test_failing{device=fan-tray|section=fan}"]);
    EXPECT_EQ(12.0, p.samples["hmond_test_runs_total{device=fan-tray|section=fan}"]);
    EXPECT_EQ(10.0, p.samples["hmond_test_failed_runs_total{device=fan-tray|section=fan}"]);
    EXPECT_EQ(1.5, p.samples["hmond_test_last_pass_duration_seconds{device=psu1|section=psu}"]);
    std::string odd = "hmond_test_failing{device=q\"b\\s<LF>x\xef\xbf\xbd|section=odd}";
    EXPECT_EQ(1u, p.samples.count(odd)) << r.out;
}

struct StaleCase {
    const char *name;
    bool daemon;      /* an endpoint answers */
    bool written;     /* a snapshot exists */
    int monitoring;
    int age;          /* seconds since it was taken */
    int status;       /* hmonctl's exit status */
    const char *says; /* on standard error; empty: nothing */
};

TEST_F(StatusCtlTest, StaleSnapshotsAreSaidSoWithExitStatusOne)
{
    /* polltime 30 + delay 5 + the longest limit 3 = 38 s allowed. */
    const StaleCase cases[] = {
        {"fresh", true, true, 1, 38, 0, ""},
        {"overdue", true, true, 1, 39, 1, "one is due within 38 s"},
        {"old but monitoring off", true, true, 0, 100000, 0, ""},
        {"no daemon", false, true, 1, 0, 1, "no hmond answers"},
        {"none written", true, false, 1, 0, 1, "no status snapshot"},
    };
    for (const StaleCase &c : cases) {
        unlink(rd.in_run(HOSTPLAT_STATUS_FILE).c_str());
        hostplat_ipc_shutdown();
        if (c.daemon) {
            ASSERT_EQ(0, ipcInit("hmond", 0, ipc_max_msg_size(0), 64));
        }
        snap.monitoring = c.monitoring;
        for (const char *format : {"", "--json", "--prometheus"}) {
            /* The cases sit on the limit, so the age must be seen exactly. */
            std::vector<std::string> args;
            if (format[0] != '\0')
                args.push_back(format);
            ProcResult r = c.written ? ctl_in_one_second(args, [&](time_t t) {
                snap.taken_at = t - c.age;
            })
                                     : ctl(args);
            EXPECT_EQ(c.status, r.status) << c.name << " " << format << ": " << r.err;
            if (c.says[0] != '\0') {
                EXPECT_NE(std::string::npos, r.err.find(c.says)) << c.name << ": " << r.err;
            } else {
                EXPECT_EQ("", r.err) << c.name;
            }
            if (strcmp(format, "--prometheus") == 0) {
                const char *want = c.status != 0 ? "hmond_snapshot_stale 1" : "hmond_snapshot_stale 0";
                EXPECT_NE(std::string::npos, r.out.find(want)) << c.name << ": " << r.out;
            }
        }
    }
}

TEST_F(StatusCtlTest, AnUnknownFlagIsAUsageError)
{
    publish();
    ProcResult r = ctl({"--yaml"});
    EXPECT_EQ(2, r.status);
    EXPECT_NE(std::string::npos, r.err.find("--yaml")) << r.err;
    EXPECT_EQ("", r.out);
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
