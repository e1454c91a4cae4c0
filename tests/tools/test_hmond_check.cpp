// test_hmond_check.cpp - hmon_check_report, the work of hmond-check, in
// process: its exit status on each of the loader's fixtures (the files the
// daemon's loader tests read), and its
// whole output for a file of each kind (all accepted, some rejected or
// defaulted, not loadable).
#include <gtest/gtest.h>

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "healthmon.h"
#include "hmond-check.h"

namespace {

// Runs hmon_check_report in process on fixture files and on files the tests write themselves, and
// compares the status and the text of both streams. The tests reach it through run_report, which
// captures the two streams in memory and returns them with the status. A parameterised suite
// checks the status of each fixture, and the plain tests below it compare the wording. The global
// scanlist outlives a run, so the suite also checks that a report leaves it empty. Tests that need
// special files build them in a fresh directory under /tmp and delete the files before the
// directory, because rmdir takes only an empty one.
std::string fixture(const std::string &name)
{
    return std::string(HMON_CHECK_FIXTURES) + "/" + name;
}

// The report's status and what it wrote to each stream.
struct Report {
    int status;
    std::string out;
    std::string err;
};

// Collects each stream with open_memstream and copies both into strings, so a test can tell what
// went to out from what went to err, and the result owns its text.
Report run_report(const std::string &path)
{
    char *out_buf = NULL, *err_buf = NULL;
    size_t out_len = 0, err_len = 0;
    FILE *out = open_memstream(&out_buf, &out_len);
    FILE *err = open_memstream(&err_buf, &err_len);
    Report r;
    r.status = hmon_check_report(path.c_str(), out, err);
    // The buffer pointer and length are only brought up to date by a flush or a close, so both
    // streams must be closed before out_buf and err_buf are read.
    fclose(out);
    fclose(err);
    // Copying by length keeps any zero byte in the output, and a stream that got nothing gives an
    // empty string.
    r.out.assign(out_buf, out_len);
    r.err.assign(err_buf, err_len);
    // The memory of open_memstream belongs to the caller even after fclose, so it is freed here,
    // once the strings hold their copies.
    free(out_buf);
    free(err_buf);
    return r;
}

struct StatusCase {
    const char *file;
    int status;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// StatusCase. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const StatusCase &c, std::ostream *os) { *os << c.file; }

class CheckStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(CheckStatus, ExitStatusForFixture)
{
    const StatusCase &c = GetParam();
    Report r = run_report(fixture(c.file));
    // Both streams are added to the failure message, since the status alone does not say which
    // line of the report caused it.
    EXPECT_EQ(c.status, r.status) << r.out << r.err;
    // Holds for every fixture, including those with accepted tests: the report has to empty the
    // list it filled, or the next run in this process would start with old entries.
    EXPECT_EQ(0u, scanlist.count);
    EXPECT_EQ(NULL, scanlist.next);
}

// Turns a fixture's file name into a test name, as GoogleTest takes only letters, digits and
// underscores there. The underscores go and the letter after each is raised: "all_accepted.cfg"
// becomes "AllAccepted".
std::string case_name(const ::testing::TestParamInfo<StatusCase> &i)
{
    std::string out;
    bool up = true;
    // Stops at the first dot, so the extension is dropped, and the name "." gives an empty string,
    // which the caller has to replace.
    for (const char *p = i.param.file; *p != '\0' && *p != '.'; p++) {
        if (*p == '_') {
            up = true;
            continue;
        }
        // The cast to unsigned char is needed because toupper is undefined for negative values
        // other than EOF, and plain char may be signed.
        out += up ? (char)toupper((unsigned char)*p) : *p;
        up = false;
    }
    return out;
}

// Test names must be unique within the suite. A new fixture must therefore still differ from the
// others once case_name has removed its underscores and extension.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, CheckStatus,
    ::testing::Values(StatusCase{"all_accepted.cfg", HMON_CHECK_OK},
                      StatusCase{"general_only.cfg", HMON_CHECK_OK},
                      StatusCase{"empty.cfg", HMON_CHECK_OK},
                      StatusCase{"no_sections.cfg", HMON_CHECK_OK},
                      StatusCase{"polltime_zero.cfg", HMON_CHECK_OK},
                      StatusCase{"polltime_negative.cfg", HMON_CHECK_OK},
                      StatusCase{"polltime_missing.cfg", HMON_CHECK_OK},
                      StatusCase{"three_tests_reversed.cfg", HMON_CHECK_OK},
                      StatusCase{"severity_upper.cfg", HMON_CHECK_OK},
                      StatusCase{"severity_critical.cfg", HMON_CHECK_OK},
                      StatusCase{"device_too_long.cfg", HMON_CHECK_OK},
                      StatusCase{"keys_any_case.cfg", HMON_CHECK_OK},
                      StatusCase{"method_comma_argument.cfg", HMON_CHECK_OK},
                      StatusCase{"device_empty.cfg", HMON_CHECK_OK},
                      StatusCase{"repeated_section.cfg", HMON_CHECK_OK},
                      StatusCase{"some_rejected.cfg", HMON_CHECK_ISSUES},
                      StatusCase{"method_key_missing.cfg", HMON_CHECK_ISSUES},
                      StatusCase{"method_not_executable.cfg", HMON_CHECK_ISSUES},
                      StatusCase{"method_program_missing.cfg", HMON_CHECK_ISSUES},
                      StatusCase{"method_empty.cfg", HMON_CHECK_ISSUES},
                      StatusCase{"method_leading_delimiter.cfg", HMON_CHECK_ISSUES},
                      StatusCase{"method_too_long.cfg", HMON_CHECK_ISSUES},
                      StatusCase{"device_missing.cfg", HMON_CHECK_ISSUES},
                      StatusCase{"device_missing_second.cfg", HMON_CHECK_ISSUES},
                      StatusCase{"severity_missing.cfg", HMON_CHECK_ISSUES},
                      StatusCase{"severity_mixed_case.cfg", HMON_CHECK_ISSUES},
                      StatusCase{"severity_empty.cfg", HMON_CHECK_ISSUES},
                      StatusCase{"general_not_first.cfg", HMON_CHECK_ISSUES},
                      StatusCase{"method_directory.cfg", HMON_CHECK_ISSUES},
                      // What the daemon does without a trace is warned of.
                      StatusCase{"warn_many_arguments.cfg", HMON_CHECK_ISSUES},
                      StatusCase{"warn_colon_section.cfg", HMON_CHECK_ISSUES},
                      StatusCase{"warn_long_line.cfg", HMON_CHECK_ISSUES},
                      StatusCase{"warn_cr_only.cfg", HMON_CHECK_ISSUES},
                      // A number that is none, or has text after it.
                      StatusCase{"polltime_not_a_number.cfg", HMON_CHECK_ISSUES},
                      StatusCase{"polltime_with_unit.cfg", HMON_CHECK_ISSUES},
                      StatusCase{"intervals_unusable.cfg", HMON_CHECK_ISSUES},
                      StatusCase{"timeout_unusable.cfg", HMON_CHECK_ISSUES},
                      StatusCase{"absent.cfg", HMON_CHECK_UNLOADED},
                      // A directory counts as a file that cannot be opened.
                      StatusCase{".", HMON_CHECK_UNLOADED}),
    [](const ::testing::TestParamInfo<StatusCase> &i) {
        // The directory case "." has no name left after case_name, and GoogleTest refuses an empty
        // one, so it is called Directory.
        std::string n = case_name(i);
        return n.empty() ? std::string("Directory") : n;
    });

TEST(CheckOutput, AllAccepted)
{
    std::string path = fixture("all_accepted.cfg");
    Report r = run_report(path);
    EXPECT_EQ(HMON_CHECK_OK, r.status);
    // The whole text is compared, so a change of wording, order or spacing in the report must be
    // made here too. The three tests cover an empty device, each of the three severities, and a
    // method with blanks or commas, which is shown as it was written.
    EXPECT_EQ("configuration: " + path +
                  "\n"
                  "polltime: 30 s\n"
                  "delay: 5 s\n"
                  "accepted tests, in poll order: 3\n"
                  "  [t3] device \"\", severity minor, method \"/bin/sh\", no time limit\n"
                  "  [t2] device \"psu1\", severity major, method \"/bin/sh,-c,exit\", time limit 10 s\n"
                  "  [t1] device \"fan0\", severity critical, method \"/bin/sh -c true\", no time limit\n"
                  "rejected, defaulted or ignored: 0\n",
              r.out);
    EXPECT_EQ("", r.err);
}

TEST(CheckOutput, SomeRejectedOrDefaulted)
{
    std::string path = fixture("some_rejected.cfg");
    Report r = run_report(path);
    EXPECT_EQ(HMON_CHECK_ISSUES, r.status);
    // The count of 5 is two tests left out (nomethod, missing) plus three kept with a default
    // (nodevice, badsev, nosev), so those three appear in both lists. The accepted list runs in
    // the opposite order to their messages. The unit after the delay is counted apart, under
    // warnings. The blanks before some line ends belong to the expected text.
    EXPECT_EQ("configuration: " + path +
                  "\n"
                  "polltime: 1 s\n"
                  "delay: 15 s\n"
                  "accepted tests, in poll order: 3\n"
                  "  [nosev] device \"d5\", severity critical, method \"/bin/sh\", time limit 2 s\n"
                  "  [badsev] device \"d4\", severity critical, method \"/bin/sh\", no time limit\n"
                  "  [nodevice] device \"\", severity minor, method \"/bin/sh\", no time limit\n"
                  "rejected, defaulted or ignored: 5\n"
                  "  [nomethod] HMON:nomethod test method not found \n"
                  "  [missing] HMON:missing test /nonexistent/hmon-probe -v is not executable\n"
                  "  [nodevice] HMON:Device name is blank in test 3 \n"
                  "  [badsev] HMON:Failure Severity invalid assigningdefault \n"
                  "  [nosev] HMON:Invalid severity value in nosev assigning default [CRITICAL] \n"
                  "warnings: 1\n"
                  "  [general] delay = 15s: read as 15, \"s\" after it ignored\n",
              r.out);
    EXPECT_EQ("", r.err);
}

// A file of the test's own, in a directory of its own, gone at the end.
class ScratchConfig {
public:
    ScratchConfig()
    {
        // mkdtemp writes the final name over the X characters, so the template must be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/hmcXXXXXX";
        if (mkdtemp(tmpl) != NULL)
            dir_ = tmpl;
    }
    ~ScratchConfig()
    {
        // The file goes first, because rmdir fails on a directory that still has an entry. If
        // write was never called, unlink just fails and nothing is lost.
        unlink(path().c_str());
        rmdir(dir_.c_str());
    }
    std::string path() const { return dir_ + "/hmon.cfg"; }
    std::string write(const std::string &text) const
    {
        // Mode "w" empties the file, so one ScratchConfig can serve many cases in turn, each
        // seeing only its own text. The fclose puts the text on disk before the path is handed to
        // a report.
        FILE *f = fopen(path().c_str(), "w");
        if (f != NULL) {
            fputs(text.c_str(), f);
            fclose(f);
        }
        return path();
    }

private:
    std::string dir_;
};

// Typos: each key the daemon would ignore is reported with its trace text
// (and the known key it is a slip of), each number that is none or has
// text after it as a warning, with the value it is read as; either makes
// the status 1. Numbers that are whole, even ones that fall back, do not.
TEST(CheckOutput, TyposAreReported)
{
    // A complete section that gives no issue by itself. A line appended to it falls into [t1], so
    // whatever the report then complains about comes from that line.
    const char *const test = "[t1]\nMethod = /bin/sh\nDevice = d\nSeverity = minor\n";
    // The rows pair near misses with their limits. "5a" must read as 5 and "0x10" as 0, which
    // shows that numbers are decimal only. 99999999999 is warned of and read as 2147483647, while
    // 2147483647 itself, and -2147483648 at the other end, pass without a warning. The last row
    // has "5s" as a device name, where no number is expected.
    const struct {
        const char *name;
        std::string text;
        const char *line; // in the report; null: nothing but the values
    } cases[] = {
        {"Timout", std::string("[general]\n") + test + "Timout = 5\n",
         "rejected, defaulted or ignored: 1\n"
         "  HMON:t1 key timout is not known, ignored (did you mean Timeout?)\n"},
        {"Outptu", std::string("[general]\n") + test + "Outptu = keep\n",
         "  HMON:t1 key outptu is not known, ignored (did you mean Output?)\n"},
        {"Polltme", "[general]\nPolltme = 5\n",
         "  HMON:general key polltme is not known, ignored (did you mean polltime?)\n"},
        {"polltime = soon", "[general]\npolltime = soon\n",
         "warnings: 1\n  [general] polltime = soon: not a number, read as 0\n"},
        {"delay with a unit", "[general]\ndelay = 15s\n",
         "  [general] delay = 15s: read as 15, \"s\" after it ignored\n"},
        {"a letter a base above ten would read", "[general]\ndelay = 5a\n",
         "  [general] delay = 5a: read as 5, \"a\" after it ignored\n"},
        {"Timeout with a blank and a unit", std::string("[general]\n") + test + "Timeout = 10 s\n",
         "  [t1] Timeout = 10 s: read as 10, \" s\" after it ignored\n"},
        {"Timeout in hex", std::string("[general]\n") + test + "Timeout = 0x10\n",
         "  [t1] Timeout = 0x10: read as 0, \"x10\" after it ignored\n"},
        {"empty in quotes", "[general]\ndelay = \"\"\n",
         "  [general] delay = : not a number, read as 0\n"},
        {"too large", "[general]\npolltime = 99999999999\n",
         "  [general] polltime = 99999999999: out of range, read as 2147483647\n"},
        {"too small", "[general]\ndelay = -99999999999\n",
         "  [general] delay = -99999999999: out of range, read as -2147483648\n"},
        {"zero", "[general]\npolltime = 0\ndelay = -3\n", nullptr},
        {"the ends of 32 bits", "[general]\npolltime = 2147483647\ndelay = -2147483648\n", nullptr},
        {"signed", std::string("[general]\npolltime = +7\n") + test + "Timeout = -1\n", nullptr},
        {"texts, one that looks like a number",
         "[general]\n[t1]\nMethod = /bin/sh\nDevice = 5s\nSeverity = minor\nOutput = keep\n",
         nullptr},
    };
    ScratchConfig scratch;
    for (const auto &c : cases) {
        Report r = run_report(scratch.write(c.text));
        // A null line stands for input that must cause no complaint: status OK and no warnings
        // heading at all.
        if (c.line == nullptr) {
            EXPECT_EQ(HMON_CHECK_OK, r.status) << c.name << ": " << r.out;
            EXPECT_EQ(std::string::npos, r.out.find("warnings:")) << c.name << ": " << r.out;
            continue;
        }
        EXPECT_EQ(HMON_CHECK_ISSUES, r.status) << c.name << ": " << r.out;
        // Only the given line is searched for, since the rest of the report holds the scratch path
        // and values that are not the point of the case.
        EXPECT_NE(std::string::npos, r.out.find(c.line)) << c.name << ": " << r.out;
    }
}

TEST(CheckOutput, NotLoadable)
{
    std::string path = fixture("absent.cfg");
    Report r = run_report(path);
    EXPECT_EQ(HMON_CHECK_UNLOADED, r.status);
    EXPECT_EQ("", r.out);
    // Two lines are expected: the loader's reason, then the tool's own verdict. The out stream
    // stays empty, so a file that was not loaded never yields a partial report there.
    EXPECT_EQ("HMON:config file " + path + " not found\nhmond-check: " + path +
                  " could not be loaded\n",
              r.err);
}

// Names and texts from the file reach the report with their control bytes
// (C0, DEL, C1) shown as \xNN, in what is accepted, what is rejected and
// the lines of a file that cannot be loaded; UTF-8 text goes out as it is.
TEST(CheckOutput, ControlBytesFromTheFileAreShownEscaped)
{
    char dir[] = "/tmp/hmon-check-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    std::string path = std::string(dir) + "/ctl.cfg";
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(nullptr, f);
    // A hex escape in C++ takes in every hex digit that follows it. Here each is followed by "[",
    // "q", a backslash or the end of the escape run, so none swallows a letter of the text. The
    // bytes c2 9b are the UTF-8 form of a C1 control, and c3 a9 are a printable letter.
    fputs("[general]\npolltime = 30\ndelay = 5\n"
          "[m]\nMethod = /nonexistent/\x1b[2J\nDevice = x\n"
          "[t\x1bq]\nMethod = /bin/sh\nDevice = d\x1b[31m\x7f\xc2\x9b\xc3\xa9\n", f);
    fclose(f);
    Report r = run_report(path);
    // This file is never created; the escape byte sits in its name, so it can reach the output
    // only through the error messages.
    std::string bad = std::string(dir) + "/absent\x1b[2J.cfg";
    Report unloaded = run_report(bad);
    unlink(path.c_str());
    rmdir(dir);

    // The doubled backslashes stand for the four visible characters of an escape, such as \x1b,
    // while c3 a9 is expected as raw bytes. Both bytes of the C1 control are escaped, not just the
    // second.
    EXPECT_NE(std::string::npos,
              r.out.find("  [t\\x1bq] device \"d\\x1b[31m\\x7f\\xc2\\x9b\xc3\xa9\", "))
        << r.out;
    EXPECT_NE(std::string::npos,
              r.out.find("  [m] HMON:m test /nonexistent/\\x1b[2J is not executable\n"))
        << r.out;
    EXPECT_NE(std::string::npos, unloaded.err.find("/absent\\x1b[2J.cfg not found\n")) << unloaded.err;
    for (const std::string &text : {r.out, r.err, unloaded.out, unloaded.err}) {
        // Taking the bytes as unsigned char keeps those from 0x80 up positive, so they pass the
        // 0x20 test as UTF-8 should. Below 0x20 only the line feed is allowed.
        for (unsigned char c : text)
            EXPECT_TRUE(c >= 0x20 ? c != 0x7f && c != 0x9b : c == '\n') << (int)c << ": " << text;
    }
}

// Each line of the report is shown whole, also one that is nothing but a
// control byte (an escape is four times the byte) or nothing at all, as a
// file name with line feeds in it makes them.
TEST(CheckOutput, ALineOfOnlyAControlByteOrOfNothingIsShownWhole)
{
    // The line feeds stay as they are and split each message into four lines: one ending in x, one
    // with only the escape byte, an empty one, and one starting with y. With two messages, eight
    // lines have to come out complete.
    std::string path = "/nonexistent/x\n\x1b\n\ny";
    std::string shown = "/nonexistent/x\n\\x1b\n\ny";
    Report r = run_report(path);
    EXPECT_EQ(HMON_CHECK_UNLOADED, r.status);
    EXPECT_EQ("HMON:config file " + shown + " not found\nhmond-check: " + shown +
                  " could not be loaded\n",
              r.err);
}

TEST(CheckOutput, SecondReportOwesNothingToTheFirst)
{
    // The first run must really find issues, or the zero counts expected of the second would prove
    // nothing. It is an ASSERT for that reason.
    ASSERT_EQ(HMON_CHECK_ISSUES, run_report(fixture("some_rejected.cfg")).status);
    Report r = run_report(fixture("general_only.cfg"));
    EXPECT_EQ(HMON_CHECK_OK, r.status);
    EXPECT_NE(std::string::npos, r.out.find("accepted tests, in poll order: 0\nrejected, defaulted or ignored: 0\n"));
}

// Each warning names its section or line, after everything the loader said.
TEST(CheckOutput, WarningsNameSectionOrLine)
{
    struct {
        const char *file;
        const char *tail;
    } cases[] = {
        {"warn_many_arguments.cfg", "rejected, defaulted or ignored: 0\nwarnings: 1\n"
                                    "  [t1] Method has 6 arguments: only the first 5 are passed\n"},
        {"warn_colon_section.cfg", "accepted tests, in poll order: 0\nrejected, defaulted or ignored: 0\n"
                                   "warnings: 1\n  [psu:1] section name holds a colon: not read as a test\n"},
        {"warn_long_line.cfg", "warnings: 1\n  line 5: 1033 characters, over 1023: the rest is read "
                               "as a line of its own\n"},
        {"warn_cr_only.cfg", "warnings: 1\n  line 1: carriage returns but no line feed: the file is "
                             "read as one line\n"},
    };
    for (const auto &c : cases) {
        Report r = run_report(fixture(c.file));
        std::string tail = c.tail;
        EXPECT_EQ(HMON_CHECK_ISSUES, r.status) << c.file;
        // Without this check a report shorter than the tail would make the unsigned subtraction
        // below wrap round, and substr would throw instead of giving a readable failure.
        ASSERT_GE(r.out.size(), tail.size()) << c.file << ": " << r.out;
        // Comparing the end of the text, and not searching in it, also proves that nothing follows
        // the warning.
        EXPECT_EQ(tail, r.out.substr(r.out.size() - tail.size())) << c.file << ": " << r.out;
        EXPECT_EQ("", r.err) << c.file;
    }
    // The overlong line's tail was read as a setting: the report shows it.
    EXPECT_NE(std::string::npos, run_report(fixture("warn_long_line.cfg")).out.find("delay: 99 s\n"));
}

// What only another user could have changed: a configuration given to the
// tool is not loaded (2), a program is reported as left out (1), each with
// the step that fails the rule.
TEST(CheckOutput, UntrustedFileAndProgram)
{
    char tmpl[] = "/tmp/hmtXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    std::string dir = tmpl;
    std::string prog = dir + "/prog", wide = dir + "/wide.cfg", cfg = dir + "/hmon.cfg";
    std::string text = "[general]\npolltime = 5\n[probe]\nMethod = " + prog + " -v\nDevice = d1\n";
    // The program is executable as well as writable by all, so only its write permission can rule
    // it out. The chmod is needed because the mode of a file made by fopen is cut down by the
    // umask.
    for (const auto &f : {std::make_pair(prog, 0777), std::make_pair(wide, 0666), std::make_pair(cfg, 0644)}) {
        FILE *out = fopen(f.first.c_str(), "we");
        ASSERT_NE(nullptr, out);
        fputs(f.first == prog ? "#!/bin/sh\nexit 0\n" : text.c_str(), out);
        fclose(out);
        ASSERT_EQ(0, chmod(f.first.c_str(), (mode_t)f.second));
    }

    Report r = run_report(wide);
    EXPECT_EQ(HMON_CHECK_UNLOADED, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ("HMON:config file " + wide + " cannot be loaded: not trusted, file " + wide +
                  " writable by others\nhmond-check: " + wide + " could not be loaded\n",
              r.err);

    // The same text as in wide.cfg, but in a file only its owner can write: now it loads, and the
    // complaint moves to the program.
    r = run_report(cfg);
    EXPECT_EQ(HMON_CHECK_ISSUES, r.status);
    EXPECT_NE(std::string::npos, r.out.find("accepted tests, in poll order: 0\n"
                                            "rejected, defaulted or ignored: 1\n"
                                            "  [probe] HMON:probe test " + prog + " -v is not trusted: file " +
                                            prog + " writable by others\n"))
        << r.out;
    EXPECT_EQ("", r.err);
    for (const std::string &f : {prog, wide, cfg})
        unlink(f.c_str());
    rmdir(dir.c_str());
}

// Files that are no configuration: each refused at once, with its reason,
// where hmond-check used to hang, spin or grow without bound.
TEST(CheckOutput, HostilePathsAreNotLoaded)
{
    char tmpl[] = "/tmp/hmwXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    std::string dir = tmpl;
    std::string fifo = dir + "/fifo", loop = dir + "/loop", big = dir + "/big.cfg";
    // No process writes to this FIFO, so a plain blocking open for reading would wait for ever.
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    // A link that points to itself can never be resolved; the system gives up with ELOOP, whose
    // message is expected below.
    ASSERT_EQ(0, symlink(loop.c_str(), loop.c_str()));
    {
        std::string text = "[general]\npolltime = 5\n";
        // Pads the text to exactly one byte over the limit, the smallest size that must be
        // refused.
        text.resize(HMON_CONFIG_MAX_BYTES + 1, '#');
        FILE *f = fopen(big.c_str(), "we");
        ASSERT_NE(nullptr, f);
        // A short write, on a full disk for instance, would leave the file within the limit and
        // the case would test something else.
        ASSERT_EQ(text.size(), fwrite(text.data(), 1, text.size(), f));
        fclose(f);
    }
    struct {
        std::string path;
        std::string reason;
    } cases[] = {
        {fifo, "cannot be loaded: a FIFO, not a regular file"},
        {"/dev/zero", "cannot be loaded: a character device, not a regular file"},
        {"/dev/urandom", "cannot be loaded: a character device, not a regular file"},
        {dir, "cannot be loaded: a directory, not a regular file"},
        {loop, "cannot be loaded: Too many levels of symbolic links"},
        {big, "cannot be loaded: larger than " + std::to_string(HMON_CONFIG_MAX_BYTES) + " bytes"},
        {dir + "/absent.cfg", "not found"},
    };
    for (const auto &c : cases) {
        Report r = run_report(c.path);
        EXPECT_EQ(HMON_CHECK_UNLOADED, r.status) << c.path;
        EXPECT_EQ("HMON:config file " + c.path + " " + c.reason + "\nhmond-check: " + c.path +
                      " could not be loaded\n",
                  r.err);
        EXPECT_EQ("", r.out) << c.path;
    }
    unlink(fifo.c_str());
    // unlink removes the link itself and does not follow it, so this works although the link leads
    // nowhere.
    unlink(loop.c_str());
    unlink(big.c_str());
    rmdir(dir.c_str());
}

} // namespace
