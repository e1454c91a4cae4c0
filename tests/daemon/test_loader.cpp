// test_loader.cpp - hmon_parse_config over one small config file per case:
// intervals, accepted and rejected tests, severities, devices and traces.
#include "daemon_test_support.h"

#include <string.h>
#include <sys/stat.h>

namespace {

struct Expected {
    const char *device;
    const char *method; // "@" stands for the scratch directory
    int32_t severity;
};

struct LoaderCase {
    const char *name;
    std::string file; // "@" stands for the scratch directory
    int32_t polltime;
    int32_t delay;
    std::vector<Expected> tests;       // in walk order
    std::vector<std::string> traces;   // every trace text, in order
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const LoaderCase &c, std::ostream *os) { *os << c.name; }

class LoaderTable : public DaemonTest, public ::testing::WithParamInterface<LoaderCase> {};

TEST_P(LoaderTable, FillsIntervalsListAndTraces)
{
    const LoaderCase &c = GetParam();
    dir.script("ok", "exit 0");
    dir.write("noexec", "#!/bin/sh\nexit 0\n", 0644);
    std::string cfg = dir.write("hmon.cfg", expand_at(c.file, dir.path()));

    ASSERT_EQ(0, hmon_parse_config(cfg.c_str()));
    EXPECT_EQ(c.polltime, hmon_polltime);
    EXPECT_EQ(c.delay, hmon_delay);

    std::vector<const hmon_test_entry *> list = walk_list();
    ASSERT_EQ(c.tests.size(), list.size());
    EXPECT_EQ(c.tests.size(), scanlist.count);
    for (size_t i = 0; i < list.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(c.tests[i].device, list[i]->rec.device);
        EXPECT_EQ(expand_at(c.tests[i].method, dir.path()), list[i]->rec.method);
        EXPECT_EQ(c.tests[i].severity, list[i]->rec.severity);
        EXPECT_EQ(0, list[i]->rec.status);
        EXPECT_EQ(HMON_TEST_RETRIES, list[i]->rec.retries);
    }
    std::vector<std::string> want;
    for (const std::string &t : c.traces)
        want.push_back(expand_at(t, dir.path()));
    EXPECT_EQ(want, trace_texts());
}

const char *const kGeneral = "[general]\npolltime = 30\ndelay = 5\n";

std::string with_general(const char *rest)
{
    return std::string(kGeneral) + rest;
}

std::vector<LoaderCase> loader_cases()
{
    return {
        {"GeneralOnly", kGeneral, 30, 5, {}, {}},
        {"NoSections", "polltime = 30\n", 1, 1, {}, {}},
        {"EmptyFile", "", 1, 1, {}, {}},
        {"PolltimeZero", "[general]\npolltime = 0\ndelay = 0\n", 1, 1, {}, {}},
        {"PolltimeNegative", "[general]\npolltime = -3\ndelay = -3\n", 1, 1, {}, {}},
        {"PolltimeNotANumber", "[general]\npolltime = abc\ndelay = abc\n", 1, 1, {}, {}},
        {"PolltimeMissing", "[general]\n", 1, 1, {}, {}},
        {"PolltimeWithUnit", "[general]\npolltime = 15s\ndelay = 15s\n", 15, 15, {}, {}},
        {"ThreeTestsReversed",
         (with_general("[t1]\nMethod = @/ok 1\nDevice = d1\nSeverity = MINOR\n"
                           "[t2]\nMethod = @/ok 2\nDevice = d2\nSeverity = MINOR\n"
                           "[t3]\nMethod = @/ok 3\nDevice = d3\nSeverity = MINOR\n")),
         30, 5,
         {{"d3", "@/ok 3", 3}, {"d2", "@/ok 2", 3}, {"d1", "@/ok 1", 3}},
         {}},
        {"KeysInAnyCase",
         (with_general("[T1]\nMETHOD = @/ok\ndevice = Fan\nSEVERITY = major\n")), 30, 5,
         {{"Fan", "@/ok", 2}}, {}},
        {"SeverityUpperMajor",
         (with_general("[t1]\nMethod = @/ok\nDevice = d\nSeverity = MAJOR\n")), 30, 5,
         {{"d", "@/ok", 2}}, {}},
        {"SeverityCritical",
         (with_general("[t1]\nMethod = @/ok\nDevice = d\nSeverity = critical\n")), 30, 5,
         {{"d", "@/ok", 1}}, {}},
        {"SeverityMixedCase",
         (with_general("[t1]\nMethod = @/ok\nDevice = d\nSeverity = Major\n")), 30, 5,
         {{"d", "@/ok", 1}}, {"HMON:Failure Severity invalid assigningdefault \n"}},
        {"SeverityEmpty",
         (with_general("[t1]\nMethod = @/ok\nDevice = d\nSeverity = \"\"\n")), 30, 5,
         {{"d", "@/ok", 1}}, {"HMON:Failure Severity invalid assigningdefault \n"}},
        {"SeverityMissing", (with_general("[t1]\nMethod = @/ok\nDevice = d\n")), 30, 5,
         {{"d", "@/ok", 1}},
         {"HMON:Invalid severity value in t1 assigning default [CRITICAL] \n"}},
        {"MethodWithCommaArgument",
         (with_general("[t1]\nMethod = @/ok,-x\nDevice = d\nSeverity = minor\n")), 30, 5,
         {{"d", "@/ok,-x", 3}}, {}},
        {"MethodMissingProgram",
         (with_general("[t1]\nMethod = @/absent -v\nDevice = d\nSeverity = minor\n")), 30, 5,
         {}, {"HMON:t1 test @/absent -v is not executable\n"}},
        {"MethodNotExecutable",
         (with_general("[t1]\nMethod = @/noexec\nDevice = d\nSeverity = minor\n")), 30, 5,
         {}, {"HMON:t1 test @/noexec is not executable\n"}},
        {"MethodEmpty",
         (with_general("[t1]\nMethod = \"\"\nDevice = d\nSeverity = minor\n")), 30, 5,
         {}, {"HMON:t1 test  is not executable\n"}},
        {"MethodStartsWithDelimiter",
         (with_general("[t1]\nMethod = ,@/ok\nDevice = d\nSeverity = minor\n")), 30, 5,
         {}, {"HMON:t1 test ,@/ok is not executable\n"}},
        {"MethodKeyMissingNextStillRead",
         (with_general("[t1]\nDevice = d1\n[t2]\nMethod = @/ok\nDevice = d2\nSeverity = minor\n")),
         30, 5, {{"d2", "@/ok", 3}}, {"HMON:t1 test method not found \n"}},
        {"DeviceMissing", (with_general("[t1]\nMethod = @/ok\nSeverity = minor\n")), 30, 5,
         {{"", "@/ok", 3}}, {"HMON:Device name is blank in test 1 \n"}},
        {"DeviceMissingNumbersTheSection",
         (with_general("[t1]\nMethod = @/ok\nDevice = a\nSeverity = minor\n"
                           "[t2]\nMethod = @/ok\nSeverity = minor\n")),
         30, 5, {{"", "@/ok", 3}, {"a", "@/ok", 3}}, {"HMON:Device name is blank in test 2 \n"}},
        {"DeviceEmpty", (with_general("[t1]\nMethod = @/ok\nDevice = \"\"\nSeverity = minor\n")),
         30, 5, {{"", "@/ok", 3}}, {}},
        {"GeneralNotFirst",
         ("[t1]\nMethod = @/ok\nDevice = d\n[general]\npolltime = 30\ndelay = 5\n"), 30, 5, {},
         {"HMON:general test method not found \n"}},
        {"RepeatedSectionMakesOneTest",
         (with_general("[t1]\nMethod = @/ok 1\nDevice = a\nSeverity = minor\n"
                           "[t1]\nMethod = @/ok 2\nDevice = b\n")),
         30, 5, {{"b", "@/ok 2", 3}}, {}},
        {"MethodTooLong",
         (with_general("[t1]\nMethod = @/ok "
                           "01234567890123456789012345678901234567890123456789012345678901234567890123456789\n"
                           "Device = d\nSeverity = minor\n")),
         30, 5, {}, {"HMON:t1 test method too long\n"}},
        {"DeviceTooLongIsCut",
         (with_general("[t1]\nMethod = @/ok\nSeverity = minor\nDevice = "
                           "0123456789012345678901234567890123456789012345678901234567890123456789012345678XYZ\n")),
         30, 5,
         {{"0123456789012345678901234567890123456789012345678901234567890123456789012345678", "@/ok", 3}},
         {}},
    };
}

INSTANTIATE_TEST_SUITE_P(Cases, LoaderTable, ::testing::ValuesIn(loader_cases()),
                         [](const ::testing::TestParamInfo<LoaderCase> &i) { return std::string(i.param.name); });

TEST_F(DaemonTest, MissingFileChangesNothing)
{
    std::string ok = dir.script("ok", "exit 0");
    std::string cfg = dir.write("hmon.cfg", with_general(("[t1]\nMethod = " + ok + "\nDevice = d\n").c_str()));
    ASSERT_EQ(0, hmon_parse_config(cfg.c_str()));
    rec_clear_log();

    std::string missing = dir.at("missing.cfg");
    EXPECT_EQ(-1, hmon_parse_config(missing.c_str()));
    EXPECT_EQ(30, hmon_polltime);
    EXPECT_EQ(5, hmon_delay);
    EXPECT_EQ(1u, scanlist.count);
    EXPECT_EQ(std::vector<std::string>{"HMON:config file " + missing + " not found\n"}, trace_texts());
}

TEST_F(DaemonTest, DeviceMissingLeavesFieldAllZero)
{
    std::string ok = dir.script("ok", "exit 0");
    std::string cfg = dir.write("hmon.cfg", with_general(("[t1]\nMethod = " + ok + "\n").c_str()));
    ASSERT_EQ(0, hmon_parse_config(cfg.c_str()));
    ASSERT_EQ(1u, scanlist.count);
    char zeros[HMON_NAME_LEN] = {0};
    EXPECT_EQ(0, memcmp(zeros, scanlist.next->rec.device, sizeof(zeros)));
    // The method field is zero after its terminator as well.
    const char *m = scanlist.next->rec.method;
    size_t len = strlen(m);
    for (size_t i = len; i < HMON_NAME_LEN; i++)
        EXPECT_EQ(0, m[i]) << i;
}

TEST_F(DaemonTest, TraceLinesCarrySourceNameLevelAndModule)
{
    std::string cfg = dir.write("hmon.cfg", with_general("[t1]\nDevice = d\n"));
    ASSERT_EQ(0, hmon_parse_config(cfg.c_str()));
    int i = rec_find("log_debug", 0);
    ASSERT_GE(i, 0);
    rec_call c;
    ASSERT_EQ(0, rec_get(i, &c));
    EXPECT_STREQ("healthmon", c.s[0]);
    EXPECT_EQ(4, c.i[1]);
    EXPECT_EQ(&mod_HMON, c.ptr);
    EXPECT_GT(c.i[0], 0);
    EXPECT_STREQ("HMON:%s test method not found \n", c.s[1]);
    // The pending-level step ran right before.
    ASSERT_EQ(0, rec_get(i - 1, &c));
    EXPECT_STREQ("isDebugLevelChanged", c.name);
}

TEST_F(DaemonTest, NoTraceLineBelowLevelFourButPendingStepStillRuns)
{
    rec_set_level(3);
    std::string cfg = dir.write("hmon.cfg", with_general("[t1]\nDevice = d\n"));
    ASSERT_EQ(0, hmon_parse_config(cfg.c_str()));
    EXPECT_EQ(0, rec_count("log_debug"));
    EXPECT_EQ(1, rec_count("isDebugLevelChanged"));
}

TEST_F(DaemonTest, PendingLevelChangeIsAppliedBeforeTheLine)
{
    rec_set_level(0);
    rec_queue_level(4);
    std::string cfg = dir.write("hmon.cfg", with_general("[t1]\nDevice = d\n"));
    ASSERT_EQ(0, hmon_parse_config(cfg.c_str()));
    EXPECT_EQ(1, rec_count("processDebugLevelChange"));
    EXPECT_EQ(1, rec_count_trace("HMON:%s test method not found \n"));
}

TEST_F(DaemonTest, SecondLoadPutsNewTestsInFront)
{
    std::string ok = dir.script("ok", "exit 0");
    std::string a = dir.write("a.cfg", with_general(("[t1]\nMethod = " + ok + "\nDevice = a\n").c_str()));
    std::string b = dir.write("b.cfg", with_general(("[t1]\nMethod = " + ok + "\nDevice = b\n").c_str()));
    ASSERT_EQ(0, hmon_parse_config(a.c_str()));
    ASSERT_EQ(0, hmon_parse_config(b.c_str()));
    std::vector<const hmon_test_entry *> list = walk_list();
    ASSERT_EQ(2u, list.size());
    EXPECT_STREQ("b", list[0]->rec.device);
    EXPECT_STREQ("a", list[1]->rec.device);
    EXPECT_EQ(NULL, list[0]->prev);
    EXPECT_EQ(list[0], list[1]->prev);
    EXPECT_EQ(NULL, list[1]->next);
}

} // namespace
