// test_loader.cpp - hmon_parse_config over one small fixture file per case
// (the files hmond-check's tests read too): intervals, accepted and rejected
// tests, severities, devices and traces.
#include "daemon_test_support.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

// What the walk should find in one entry. Status and retries are left out because a fresh load
// gives them the same values in each entry, 0 and HMON_TEST_RETRIES, which the test body checks
// directly.
struct Expected {
    const char *device;
    const char *method;
    int32_t severity;
};

// One fixture file of HMON_LOADER_FIXTURES, which hmond-check's tests read
// as well.
struct LoaderCase {
    // Also becomes the last part of the generated test's name, so it must be unique in the table
    // and hold only letters, digits and underscores.
    const char *name;
    const char *file;
    // The intervals expected after the load, not the text in the file: where the file gives no
    // usable polltime and delay, the rows expect 1 for both.
    int32_t polltime;
    int32_t delay;
    std::vector<Expected> tests;       // in walk order
    std::vector<std::string> traces;   // every trace text, in order
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const LoaderCase &c, std::ostream *os) { *os << c.name; }

// Joins the daemon fixture, with its scratch directory and list helpers, to a table row, so each
// row runs as a test of its own with its own setup and teardown.
class LoaderTable : public DaemonTest, public ::testing::WithParamInterface<LoaderCase> {};

// Loads one fixture file and compares all that the load leaves behind: the two intervals, the list
// and the trace lines. A new case needs only a fixture file and a row in loader_cases.
TEST_P(LoaderTable, FillsIntervalsListAndTraces)
{
    const LoaderCase &c = GetParam();
    std::string cfg = std::string(HMON_LOADER_FIXTURES) + "/" + c.file;

    // A load succeeds even when it drops tests: the rows with a rejected Method expect 0 here too,
    // and the rejection shows only in the list and the traces.
    ASSERT_EQ(0, hmon_parse_config(cfg.c_str()));
    EXPECT_EQ(c.polltime, hmon_polltime);
    EXPECT_EQ(c.delay, hmon_delay);

    std::vector<const hmon_test_entry *> list = walk_list();
    // Must stop the test on a mismatch, since the loop below indexes c.tests by the length of the
    // walked list.
    ASSERT_EQ(c.tests.size(), list.size());
    // The walk follows the links while count is kept apart from them, so both are checked against
    // the table.
    EXPECT_EQ(c.tests.size(), scanlist.count);
    for (size_t i = 0; i < list.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(c.tests[i].device, list[i]->rec.device);
        EXPECT_STREQ(c.tests[i].method, list[i]->rec.method);
        EXPECT_EQ(c.tests[i].severity, list[i]->rec.severity);
        EXPECT_EQ(0, list[i]->rec.status);
        EXPECT_EQ(HMON_TEST_RETRIES, list[i]->rec.retries);
    }
    // Comparing the whole vector also fails on a line too many, so a row with no traces states
    // that the load is silent.
    EXPECT_EQ(c.traces, trace_texts());
}

const char *const kGeneral = "[general]\npolltime = 30\ndelay = 5\n";

// The result owns a copy of the text, so callers may pass the c_str() of a temporary, which lives
// until the end of the full expression.
std::string with_general(const char *rest)
{
    return std::string(kGeneral) + rest;
}

// Tests are given in walk order, the reverse of the file. In DeviceMissingNumbersTheSection the
// blank device is therefore listed first although its trace says test 2. A severity that is
// missing, empty or in mixed case falls back to 1, but a missing one has a trace line of its own.
// The trace texts are matched byte for byte, including the space before the newline and the
// run-together "assigningdefault", so a change of wording in the loader must be made here as well.
std::vector<LoaderCase> loader_cases()
{
    return {
        {"GeneralOnly", "general_only.cfg", 30, 5, {}, {}},
        {"NoSections", "no_sections.cfg", 1, 1, {}, {}},
        {"EmptyFile", "empty.cfg", 1, 1, {}, {}},
        {"PolltimeZero", "polltime_zero.cfg", 1, 1, {}, {}},
        {"PolltimeNegative", "polltime_negative.cfg", 1, 1, {}, {}},
        {"PolltimeNotANumber", "polltime_not_a_number.cfg", 1, 1, {}, {}},
        {"PolltimeMissing", "polltime_missing.cfg", 1, 1, {}, {}},
        {"PolltimeWithUnit", "polltime_with_unit.cfg", 15, 15, {}, {}},
        {"IntervalsUnusable", "intervals_unusable.cfg", 1, 1, {}, {}},
        {"ThreeTestsReversed", "three_tests_reversed.cfg", 30, 5,
         {{"d3", "/bin/sh 3", 3}, {"d2", "/bin/sh 2", 3}, {"d1", "/bin/sh 1", 3}}, {}},
        {"AllAccepted", "all_accepted.cfg", 30, 5,
         {{"", "/bin/sh", 3}, {"psu1", "/bin/sh,-c,exit", 2}, {"fan0", "/bin/sh -c true", 1}},
         {}},
        {"KeysInAnyCase", "keys_any_case.cfg", 30, 5, {{"Fan", "/bin/sh", 2}}, {}},
        {"TimeoutUnusable", "timeout_unusable.cfg", 30, 5,
         {{"e", "/bin/sh", 3}, {"d", "/bin/sh", 3}}, {}},
        {"SeverityUpperMajor", "severity_upper.cfg", 30, 5, {{"d", "/bin/sh", 2}}, {}},
        {"SeverityCritical", "severity_critical.cfg", 30, 5, {{"d", "/bin/sh", 1}}, {}},
        {"SeverityMixedCase", "severity_mixed_case.cfg", 30, 5, {{"d", "/bin/sh", 1}},
         {"HMON:Failure Severity invalid assigningdefault \n"}},
        {"SeverityEmpty", "severity_empty.cfg", 30, 5, {{"d", "/bin/sh", 1}},
         {"HMON:Failure Severity invalid assigningdefault \n"}},
        {"SeverityMissing", "severity_missing.cfg", 30, 5, {{"d", "/bin/sh", 1}},
         {"HMON:Invalid severity value in t1 assigning default [CRITICAL] \n"}},
        {"MethodWithCommaArgument", "method_comma_argument.cfg", 30, 5,
         {{"d", "/bin/sh,-x", 3}}, {}},
        {"MethodMissingProgram", "method_program_missing.cfg", 30, 5, {},
         {"HMON:t1 test /nonexistent/hmon-probe -v is not executable\n"}},
        {"MethodNotExecutable", "method_not_executable.cfg", 30, 5, {},
         {"HMON:t1 test /etc/passwd is not executable\n"}},
        {"MethodEmpty", "method_empty.cfg", 30, 5, {}, {"HMON:t1 test  is not executable\n"}},
        {"MethodStartsWithDelimiter", "method_leading_delimiter.cfg", 30, 5, {},
         {"HMON:t1 test ,/bin/sh is not executable\n"}},
        {"MethodKeyMissingNextStillRead", "method_key_missing.cfg", 30, 5,
         {{"d2", "/bin/sh", 3}}, {"HMON:t1 test method not found \n"}},
        {"DeviceMissing", "device_missing.cfg", 30, 5, {{"", "/bin/sh", 3}},
         {"HMON:Device name is blank in test 1 \n"}},
        {"DeviceMissingNumbersTheSection", "device_missing_second.cfg", 30, 5,
         {{"", "/bin/sh", 3}, {"a", "/bin/sh", 3}}, {"HMON:Device name is blank in test 2 \n"}},
        {"DeviceEmpty", "device_empty.cfg", 30, 5, {{"", "/bin/sh", 3}}, {}},
        {"GeneralNotFirst", "general_not_first.cfg", 30, 5, {},
         {"HMON:general test method not found \n"}},
        {"RepeatedSectionMakesOneTest", "repeated_section.cfg", 30, 5,
         {{"b", "/bin/sh 2", 3}}, {}},
        {"MethodTooLong", "method_too_long.cfg", 30, 5, {}, {"HMON:t1 test method too long\n"}},
        {"DeviceOf80CharactersIsCutTo79", "device_of_80.cfg", 30, 5,
         {{"0123456789012345678901234567890123456789012345678901234567890123456789012345678",
           "/bin/sh", 3}},
         {}},
        {"DeviceTooLongIsCut", "device_too_long.cfg", 30, 5,
         {{"0123456789012345678901234567890123456789012345678901234567890123456789012345678",
           "/bin/sh", 3}},
         {}},
        {"SomeRejected", "some_rejected.cfg", 1, 15,
         {{"d5", "/bin/sh", 1}, {"d4", "/bin/sh", 1}, {"", "/bin/sh", 3}},
         {"HMON:nomethod test method not found \n",
          "HMON:missing test /nonexistent/hmon-probe -v is not executable\n",
          "HMON:Device name is blank in test 3 \n",
          "HMON:Failure Severity invalid assigningdefault \n",
          "HMON:Invalid severity value in nosev assigning default [CRITICAL] \n"}},
        {"MethodNamesADirectory", "method_directory.cfg", 30, 5, {},
         {"HMON:t1 test / is not executable\n"}},
        // What the daemon does without a trace, which hmond-check warns of.
        {"MoreThanFiveArgumentsKeptWhole", "warn_many_arguments.cfg", 30, 5,
         {{"fan1", "/bin/sh -c true a b c", 3}, {"fan0", "/bin/sh -c true a b c d", 3}}, {}},
        {"SectionNameWithColonIsNoTest", "warn_colon_section.cfg", 30, 5, {}, {}},
        {"TailOfALongCommentIsASetting", "warn_long_line.cfg", 30, 99, {}, {}},
        {"CarriageReturnsOnlyMakeOneLine", "warn_cr_only.cfg", 1, 1, {}, {}},
    };
}

// Without this name generator the cases would be numbered; with it one can be picked by a filter
// such as Cases/LoaderTable.FillsIntervalsListAndTraces/EmptyFile.
INSTANTIATE_TEST_SUITE_P(Cases, LoaderTable, ::testing::ValuesIn(loader_cases()),
                         [](const ::testing::TestParamInfo<LoaderCase> &i) { return std::string(i.param.name); });

// Loads a good file first, so that there are intervals and an entry to lose: a failed load must
// return -1 and leave 30, 5 and the one test as they were.
TEST_F(DaemonTest, MissingFileChangesNothing)
{
    std::string ok = dir.script("ok", "exit 0");
    std::string cfg = dir.write("hmon.cfg", with_general(("[t1]\nMethod = " + ok + "\nDevice = d\n").c_str()));
    ASSERT_EQ(0, hmon_parse_config(cfg.c_str()));
    // Drops whatever the good load logged, so that the comparison at the end sees the failed load
    // alone.
    rec_clear_log();

    std::string missing = dir.at("missing.cfg");
    EXPECT_EQ(-1, hmon_parse_config(missing.c_str()));
    EXPECT_EQ(30, hmon_polltime);
    EXPECT_EQ(5, hmon_delay);
    EXPECT_EQ(1u, scanlist.count);
    EXPECT_EQ(std::vector<std::string>{"HMON:config file " + missing + " not found\n"}, trace_texts());
}

// Started with standard input closed, the daemon gets descriptor 0 for its
// configuration file; that is as good as any other.
TEST_F(DaemonTest, ConfigurationLoadsThroughDescriptorZero)
{
    std::string cfg = dir.write("hmon.cfg", "[general]\npolltime = 30\n[t1]\nMethod = /bin/sh\nDevice = d\n");
    // The copy is asked for at 3 or above, so it cannot take one of the standard descriptors, and
    // it is closed on exec, so that no child inherits it. The result is -1 if descriptor 0 was
    // closed to begin with.
    int saved = fcntl(0, F_DUPFD_CLOEXEC, 3);
    // open returns the lowest free descriptor, so the loader's next open gets 0. A loader that
    // took 0 for a failure would fail here.
    close(0);
    int32_t rc = hmon_parse_config(cfg.c_str());
    // Standard input is put back before the checks, so that no failing check can leave the test
    // process without it. If it was closed at the start there is nothing to put back.
    if (saved >= 0) {
        dup2(saved, 0);
        close(saved);
    }
    EXPECT_EQ(0, rc);
    EXPECT_EQ(30, hmon_polltime);
    EXPECT_EQ(1u, walk_list().size());
}

// The method field holds 79 characters: a Method of 79 is run as written;
// one of 80 would be cut into another command, so it is left out.
TEST_F(DaemonTest, MethodOf79CharactersIsKeptAndOf80LeftOut)
{
    std::string prog = dir.script("ok", "exit 0");
    // The order matters, because a load adds to the list and does not empty it: with 79 first, its
    // entry would still be there when the 80 round expects an empty list.
    for (size_t len : {80, 79}) {
        SCOPED_TRACE(len);
        // Pads the command to exactly len characters. With a script path of 30 and len 79 that is
        // 79 - 30 - 1 = 48 letters x, the 1 being the space. The path must stay shorter than len,
        // since the unsigned subtraction would wrap.
        std::string method = prog + " " + std::string(len - prog.size() - 1, 'x');
        std::string cfg = "[general]\n[t1]\nMethod = " + method + "\nDevice = d\nSeverity = minor\n";
        rec_clear_log();
        ASSERT_EQ(0, hmon_parse_config(dir.write("hmon.cfg", cfg).c_str()));
        std::vector<const hmon_test_entry *> list = walk_list();
        if (len == 80) {
            EXPECT_TRUE(list.empty());
            EXPECT_EQ(std::vector<std::string>{"HMON:t1 test method too long\n"}, trace_texts());
        } else {
            ASSERT_EQ(1u, list.size());
            // Compares the full text, so a command cut by even one character fails.
            EXPECT_EQ(method, list[0]->rec.method);
            EXPECT_TRUE(trace_texts().empty());
        }
    }
}

// A list holds as many tests as a status snapshot's reader takes: the
// sections past that many are left out, each with a line, and the first
// ones in the file are kept. The text is handed over as read, since a
// configuration file of that many sections is larger than a file may be.
TEST_F(DaemonTest, SectionsPastTheMostTestsAListHoldsAreLeftOut)
{
    std::string ok = dir.script("ok", "exit 0");
    std::string cfg = "[general]\n";
    // Runs one past the limit, so exactly one section is too many.
    for (int i = 1; i <= HMON_STATUS_MAX_TESTS + 1; i++)
        cfg += "[t" + std::to_string(i) + "]\nMethod=" + ok + "\nDevice=d\nSeverity=minor\n";
    ASSERT_EQ(0, hmon_parse_config_text("hmon.cfg", cfg.c_str(), cfg.size()));
    // Stops here on a wrong count, before scanlist.next is followed below.
    ASSERT_EQ((uint32_t)HMON_STATUS_MAX_TESTS, scanlist.count);
    // Insertion is at the head, so the first entry is the last section accepted. Its name shows
    // that the section past the limit was refused and did not push out an earlier one.
    EXPECT_STREQ(("t" + std::to_string(HMON_STATUS_MAX_TESTS)).c_str(), scanlist.next->section);
    std::string last = "t" + std::to_string(HMON_STATUS_MAX_TESTS + 1);
    EXPECT_EQ(std::vector<std::string>{"HMON:" + last + " test left out: a list holds at most " +
                                       std::to_string(HMON_STATUS_MAX_TESTS) + " tests\n"},
              trace_texts());
    // The status counts it among the sections left out.
    int32_t r = 99;
    ASSERT_EQ(0, rec_deliver(HMON_CMD_STOP_SCAN, 1, 0, NULL, 0, &r));
    StatusView v = status_at(-1);
    // The kept and the left-out add up to the number of sections written above,
    // HMON_STATUS_MAX_TESTS + 1.
    EXPECT_EQ((uint32_t)HMON_STATUS_MAX_TESTS, v.snap.count);
    EXPECT_EQ(1u, v.snap.left_out);
}

TEST_F(DaemonTest, DeviceMissingLeavesFieldAllZero)
{
    std::string ok = dir.script("ok", "exit 0");
    std::string cfg = dir.write("hmon.cfg", with_general(("[t1]\nMethod = " + ok + "\n").c_str()));
    ASSERT_EQ(0, hmon_parse_config(cfg.c_str()));
    ASSERT_EQ(1u, scanlist.count);
    char zeros[HMON_NAME_LEN] = {0};
    // Compares all HMON_NAME_LEN bytes; a string comparison would stop at the first zero and miss
    // leftover bytes behind it. An event carries the record whole, so such bytes would travel with
    // it.
    EXPECT_EQ(0, memcmp(zeros, scanlist.next->rec.device, sizeof(zeros)));
    // The method field is zero after its terminator as well.
    const char *m = scanlist.next->rec.method;
    // The loop starts at the terminator itself and runs to the end of the field, printing the
    // index of any byte that is not zero.
    size_t len = strlen(m);
    for (size_t i = len; i < HMON_NAME_LEN; i++)
        EXPECT_EQ(0, m[i]) << i;
}

TEST_F(DaemonTest, TraceLinesCarrySourceNameLevelAndModule)
{
    std::string cfg = dir.write("hmon.cfg", with_general("[t1]\nDevice = d\n"));
    ASSERT_EQ(0, hmon_parse_config(cfg.c_str()));
    // A negative index means no such call was recorded, so it is checked before it is used to
    // fetch one.
    int i = rec_find("log_debug", 0);
    ASSERT_GE(i, 0);
    rec_call c;
    ASSERT_EQ(0, rec_get(i, &c));
    EXPECT_STREQ("healthmon", c.s[0]);
    EXPECT_EQ(4, c.i[1]);
    EXPECT_EQ(&mod_HMON, c.ptr);
    EXPECT_GT(c.i[0], 0);
    // The recorder holds the format and its arguments apart, so this is the text with %s still in
    // it, while trace_texts gives the finished line.
    EXPECT_STREQ("HMON:%s test method not found \n", c.s[1]);
    // The pending-level step ran right before.
    ASSERT_EQ(0, rec_get(i - 1, &c));
    EXPECT_STREQ("isDebugLevelChanged", c.name);
}

// A section without a Method makes the loader trace one line at level 4. At level 3 that line is
// held back, yet the check for a pending level change must run, or a raised level could go
// unnoticed while tracing is off.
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
    // At level 0 the line would not be written, so its presence below shows that the queued 4 took
    // effect first. Applying it after the level test would lose this line.
    rec_set_level(0);
    rec_queue_level(4);
    std::string cfg = dir.write("hmon.cfg", with_general("[t1]\nDevice = d\n"));
    ASSERT_EQ(0, hmon_parse_config(cfg.c_str()));
    EXPECT_EQ(1, rec_count("processDebugLevelChange"));
    EXPECT_EQ(1, rec_count_trace("HMON:%s test method not found \n"));
}

// Loading does not empty the list: the test of the first file stays, and that of the second goes
// in front even though both sections are named t1. A caller that wants to replace the list must
// clean it first.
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
    // Checks the back link across the two loads, which the forward walk alone would not show to be
    // broken.
    EXPECT_EQ(list[0], list[1]->prev);
    EXPECT_EQ(NULL, list[1]->next);
}

// A key the loader does not read is traced once in each load, with the
// known key nearest to it when one is at most two slips away; the keys it
// reads, in any letter case, and the keys of what it reads nothing from
// (a first section of another name, the lines before any section, a
// section name with a colon) give no line.
TEST_F(DaemonTest, UnknownKeysAreTracedOncePerLoadWithTheNearestKnownKey)
{
    // A complete test section, so that a key appended to it is the only thing the load has to
    // trace.
    const char *const test = "[general]\n[t1]\nMethod = /bin/sh\nDevice = d\nSeverity = minor\n";
    // A slip is a letter put in, left out or changed, or two neighbours swapped. For edla,
    // swapping the first two gives dela and adding y gives delay: two slips, so it is suggested.
    // For aday, dropping the a and adding e and l makes three, so it is not. The trace shows the
    // key in lower case but the suggestion as the table spells it. Only keys read in that section
    // count, so polltime in a test is unknown and gets no suggestion.
    const struct {
        const char *name;
        std::string text;
        std::vector<std::string> traces;
    } cases[] = {
        {"polltime, a letter left out", "[general]\nPolltme = 30\n",
         {"HMON:general key polltme is not known, ignored (did you mean polltime?)\n"}},
        {"delay, two letters swapped", "[general]\ndealy = 5\n",
         {"HMON:general key dealy is not known, ignored (did you mean delay?)\n"}},
        {"delay, two letters left out", "[general]\ndly = 5\n",
         {"HMON:general key dly is not known, ignored (did you mean delay?)\n"}},
        {"delay, three slips", "[general]\nde = 5\n",
         {"HMON:general key de is not known, ignored\n"}},
        {"delay, two letters put in", "[general]\ndelay_s = 5\n",
         {"HMON:general key delay_s is not known, ignored (did you mean delay?)\n"}},
        {"delay, one put in and one left out", "[general]\nadeay = 5\n",
         {"HMON:general key adeay is not known, ignored (did you mean delay?)\n"}},
        {"delay, three slips, one in front", "[general]\naday = 5\n",
         {"HMON:general key aday is not known, ignored\n"}},
        {"longer than any name in reach", "[general]\ninterval = 5\n",
         {"HMON:general key interval is not known, ignored\n"}},
        {"delay, swapped at the start and cut short", "[general]\nedla = 5\n",
         {"HMON:general key edla is not known, ignored (did you mean delay?)\n"}},
        {"delay, three slips, one a swap", "[general]\ndal = 5\n",
         {"HMON:general key dal is not known, ignored\n"}},
        {"Timeout", std::string(test) + "Timout = 5\n",
         {"HMON:t1 key timout is not known, ignored (did you mean Timeout?)\n"}},
        {"Timeout, two pairs swapped", std::string(test) + "Tiemuot = 5\n",
         {"HMON:t1 key tiemuot is not known, ignored (did you mean Timeout?)\n"}},
        {"Output, swapped at the end", std::string(test) + "Outptu = keep\n",
         {"HMON:t1 key outptu is not known, ignored (did you mean Output?)\n"}},
        {"Severity, a letter changed", std::string(test) + "Severoty = major\n",
         {"HMON:t1 key severoty is not known, ignored (did you mean Severity?)\n"}},
        {"Device, a letter put in", std::string(test) + "Devicce = e\n",
         {"HMON:t1 key devicce is not known, ignored (did you mean Device?)\n"}},
        {"Method, so no test", "[general]\n[t1]\nMetod = /bin/sh\n",
         {"HMON:t1 key metod is not known, ignored (did you mean Method?)\n",
          "HMON:t1 test method not found \n"}},
        {"nothing near", std::string(test) + "colour = blue\n",
         {"HMON:t1 key colour is not known, ignored\n"}},
        {"a general key in a test", std::string(test) + "polltime = 5\n",
         {"HMON:t1 key polltime is not known, ignored\n"}},
        {"a test key in general", "[general]\nMethod = /bin/sh\n",
         {"HMON:general key method is not known, ignored\n"}},
        {"repeated, traced once", std::string(test) + "colour = a\n[t1]\ncolour = b\n",
         {"HMON:t1 key colour is not known, ignored\n"}},
        {"general not first reads both kinds",
         "[t1]\n[general]\nMethod = /bin/sh\nDevice = d\nSeverity = minor\npolltime = 3\nfoo = 1\n",
         {"HMON:general key foo is not known, ignored\n"}},
        {"every known key in any case",
         "[GENERAL]\nPOLLTIME = 30\nDelay = 5\n[T1]\nMETHOD = /bin/sh\ndevice = d\n"
         "Severity = minor\nOUTPUT = keep\ntimeout = 3\n",
         {}},
        {"a first section of another name", "[first]\nfoo = 1\n", {}},
        {"before any section", "foo = 1\n[general]\npolltime = 3\n", {}},
        {"a section name with a colon", "[general]\n[a:b]\nfoo = 1\n", {}},
    };
    for (const auto &c : cases) {
        std::string cfg = dir.write("hmon.cfg", c.text);
        // The second load of the same file must trace the line again: once per load, not once in
        // the life of the process.
        for (int load = 1; load <= 2; load++) {
            // Cleared before each load, so that the comparison never sees lines of the previous
            // one.
            rec_clear_log();
            ASSERT_EQ(0, hmon_parse_config(cfg.c_str())) << c.name;
            EXPECT_EQ(c.traces, trace_texts()) << c.name << ", load " << load;
        }
        // Entries pile up over the two loads, so they are freed before the next case.
        hmon_clean_scanlist(&scanlist);
    }
}

// A key of the table is known in any letter case, in the place that reads
// it only, and only as its whole name.
TEST(KeyNames, AKnownKeyIsFoundInAnyLetterCaseAndOnlyWhole)
{
    // reads is a set of bits naming the places to search. The last row sets both and still finds
    // nothing for an empty key, so an empty name is not taken as the start of a known one.
    const struct {
        const char *key;
        int32_t reads;
        const char *known; // null: none
    } cases[] = {
        {"DELAY", HMON_KEY_IN_GENERAL, HMON_KEY_DELAY},
        {"PollTime", HMON_KEY_IN_GENERAL, HMON_KEY_POLLTIME},
        {"method", HMON_KEY_IN_TEST, HMON_KEY_METHOD},
        {"SEVERITY", HMON_KEY_IN_TEST, HMON_KEY_SEVERITY},
        {"tImEoUt", HMON_KEY_IN_TEST, HMON_KEY_TIMEOUT},
        {"delay", HMON_KEY_IN_TEST, nullptr},
        {"method", HMON_KEY_IN_GENERAL, nullptr},
        {"delays", HMON_KEY_IN_GENERAL, nullptr},
        {"dela", HMON_KEY_IN_GENERAL, nullptr},
        {"", HMON_KEY_IN_GENERAL | HMON_KEY_IN_TEST, nullptr},
    };
    for (const auto &c : cases) {
        const hmon_config_key *k = hmon_known_key(c.key, c.reads);
        // EXPECT_STREQ takes two null pointers as equal and a null against a string as different,
        // so one check serves both the found and the unknown rows.
        EXPECT_STREQ(c.known, k != NULL ? k->name : NULL) << c.key;
    }
}

// The nearest key of a key given alone, in an allocation of its own (the
// sanitizer build sees any read before its first letter): the letters
// compared start at the key's own first one, whatever stands before it.
TEST(KeyNames, ABareKeyIsComparedFromItsFirstLetter)
{
    // The first two rows need one swap each, tiemout at its third and fourth letters and edlay at
    // its very first two, where looking one letter further back would leave the key. The single t
    // is six letters short of Timeout, so it has no near key.
    const struct {
        const char *key;
        int32_t reads;
        const char *nearest; // null: none
    } cases[] = {
        {"tiemout", HMON_KEY_IN_TEST, HMON_KEY_TIMEOUT},
        {"edlay", HMON_KEY_IN_GENERAL, HMON_KEY_DELAY},
        {"t", HMON_KEY_IN_TEST, nullptr},
    };
    for (const auto &c : cases) {
        // A heap copy of exact size puts the first letter at the start of its block; in the
        // literal, other data could stand before it and hide a stray read.
        char *key = strdup(c.key);
        ASSERT_NE(nullptr, key);
        const char *nearest = hmon_nearest_key(key, c.reads);
        // The key is freed before the result is read, so the name returned must not point into the
        // key it was given.
        free(key);
        EXPECT_STREQ(c.nearest, nearest) << c.key;
    }
}

} // namespace
