/* test_status.cpp - the host status service: what statsvc_publish writes
 * into hmond.status.json, how it writes it (a new file, then rename, never
 * through what another process planted), which snapshots it drops, and the
 * reader hmonctl uses on files that are not what they should be. */
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_client.h"
#include "host_test_support.h"
#include "platform_text.h"
#include "platform.h"

namespace {

void set_text(char *field, size_t size, const std::string &text)
{
    memset(field, 0, size);
    memcpy(field, text.data(), text.size() < size ? text.size() : size - 1);
}

hmon_status_test make_test(const std::string &section, const std::string &device)
{
    hmon_status_test t;
    memset(&t, 0, sizeof(t));
    set_text(t.section, sizeof(t.section), section);
    set_text(t.device, sizeof(t.device), device);
    set_text(t.method, sizeof(t.method), "/bin/true a b");
    t.severity = HMON_SEV_MAJOR;
    t.limit_s = 10;
    t.status = -1;
    t.outcome = HMON_RUN_SIGNALLED;
    t.outcome_code = 9;
    t.keep_output = 1;
    t.pass_began = 1700000000;
    t.runs_took_ms = 12345;
    t.runs = 4000000000u;
    t.failed_runs = 77;
    t.same_passes = 3;
    t.status_since = 1690000000;
    set_text(t.output, sizeof(t.output), "fan 2 stalled");
    return t;
}

hmon_status_snapshot make_snapshot(uint32_t serial, const std::vector<hmon_status_test> &tests)
{
    hmon_status_snapshot s;
    memset(&s, 0, sizeof(s));
    s.serial = serial;
    s.monitoring = 1;
    s.why = HMON_WHY_RELOAD_FAILED;
    s.why_at = 1700000100;
    s.role_word = 0xfffffffeu;
    s.role_at = 1700000200;
    s.polltime = 30;
    s.delay = 5;
    set_text(s.config_path, sizeof(s.config_path), "/morva/etc/hmon.cfg");
    s.loaded_at = 1600000000;
    s.loads = 7;
    s.left_out = 3;
    s.last_pass = 1700000300;
    s.pass_took_ms = 6001;
    s.next_pass = 0; /* written as null */
    s.taken_at = 1700000301;
    s.count = (uint32_t)tests.size();
    s.tests = tests.data();
    return s;
}

void expect_same_test(const hmon_status_test &a, const hmon_status_test &b)
{
    EXPECT_STREQ(a.section, b.section);
    EXPECT_STREQ(a.device, b.device);
    EXPECT_STREQ(a.method, b.method);
    EXPECT_EQ(a.severity, b.severity);
    EXPECT_EQ(a.limit_s, b.limit_s);
    EXPECT_EQ(a.status, b.status);
    EXPECT_EQ(a.outcome, b.outcome);
    EXPECT_EQ(a.outcome_code, b.outcome_code);
    EXPECT_EQ(a.keep_output, b.keep_output);
    EXPECT_EQ(a.pass_began, b.pass_began);
    EXPECT_EQ(a.runs_took_ms, b.runs_took_ms);
    EXPECT_EQ(a.runs, b.runs);
    EXPECT_EQ(a.failed_runs, b.failed_runs);
    EXPECT_EQ(a.same_passes, b.same_passes);
    EXPECT_EQ(a.status_since, b.status_since);
    EXPECT_STREQ(a.output, b.output);
}

void expect_same_snapshot(const hmon_status_snapshot &a, const hmon_status_snapshot &b)
{
    EXPECT_EQ(a.serial, b.serial);
    EXPECT_EQ(a.monitoring, b.monitoring);
    EXPECT_EQ(a.why, b.why);
    EXPECT_EQ(a.why_at, b.why_at);
    EXPECT_EQ(a.role_word, b.role_word);
    EXPECT_EQ(a.role_at, b.role_at);
    EXPECT_EQ(a.polltime, b.polltime);
    EXPECT_EQ(a.delay, b.delay);
    EXPECT_STREQ(a.config_path, b.config_path);
    EXPECT_EQ(a.loaded_at, b.loaded_at);
    EXPECT_EQ(a.loads, b.loads);
    EXPECT_EQ(a.left_out, b.left_out);
    EXPECT_EQ(a.last_pass, b.last_pass);
    EXPECT_EQ(a.pass_took_ms, b.pass_took_ms);
    EXPECT_EQ(a.next_pass, b.next_pass);
    EXPECT_EQ(a.taken_at, b.taken_at);
    ASSERT_EQ(a.count, b.count);
    for (uint32_t i = 0; i < a.count; i++)
        expect_same_test(a.tests[i], b.tests[i]);
}

/* The raw file reads as a list: each member on a line of its own, indented
 * two spaces, six in a test; a brace or bracket that opens or closes a test
 * alone on its line; and the last line ended like every other. */
void expect_one_member_a_line(const std::string &text)
{
    size_t at = 0;
    bool in_test = false;

    EXPECT_EQ("}\n", text.substr(text.size() > 2 ? text.size() - 2 : 0)) << text;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        at = nl == std::string::npos ? text.size() : nl + 1;
        size_t indent = line.find_first_not_of(' ');
        line.erase(0, indent);
        if (!line.empty() && line[0] == '"') {
            EXPECT_EQ(in_test ? 6u : 2u, indent) << line;
            EXPECT_EQ(line.find("\": "), line.rfind("\": ")) << line;
            EXPECT_EQ(std::string::npos, line.find_first_of("{}")) << line;
        } else {
            EXPECT_TRUE(line == "{" || line == "}" || line == "}," || line == "]") << line;
            in_test = indent == 4 && line == "{";
        }
    }
}

class StatusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, hostplat_make_rundir());
        hostplat_status_reset();
        path = rd.in_run(HOSTPLAT_STATUS_FILE);
        tmp = rd.in_run(HOSTPLAT_STATUS_TMP);
    }
    void TearDown() override { hostplat_status_reset(); }
    /* Publishes, waits for the write and reads the file back. */
    bool publish_and_load(const hmon_status_snapshot &s, hostplat_status *st)
    {
        EXPECT_EQ(0, statsvc_publish(&s));
        hostplat_status_flush();
        char err[HOSTPLAT_ERR_LEN] = "";
        bool ok = hostplat_status_load(path.c_str(), st, err, sizeof(err)) == 0;
        EXPECT_TRUE(ok) << err;
        return ok;
    }
    TempRunDir rd;
    std::string path;
    std::string tmp;
};

/* When process `pid` started, as a child of this process reads it; -1 when
 * the child could not tell. */
int64_t started_as_another_reads(pid_t pid)
{
    int64_t started = -1;
    int out[2];
    if (pipe(out) != 0)
        return -1;
    pid_t child = fork();
    if (child == 0) {
        started = hostplat_proc_started(pid);
        _exit(write(out[1], &started, sizeof(started)) == (ssize_t)sizeof(started) ? 0 : 1);
    }
    close(out[1]);
    if (child < 0 || read(out[0], &started, sizeof(started)) != (ssize_t)sizeof(started))
        started = -1;
    close(out[0]);
    if (child > 0 && wait_exit(child) != 0)
        started = -1;
    return started;
}

TEST_F(StatusTest, EveryMemberComesBackAsPublished)
{
    std::vector<hmon_status_test> tests = {make_test("psu", "psu1"), make_test("fan", "")};
    tests[1].status = 0;
    tests[1].outcome = HMON_RUN_NONE;
    tests[1].keep_output = 0;
    tests[1].output[0] = '\0';
    tests[1].pass_began = 0; /* never: written as null */
    tests[1].limit_s = 0;
    tests[0].outcome_code = -1;    /* numbers of each sign, and 0 */
    tests[0].runs_took_ms = -1234567890123LL;
    hmon_status_snapshot s = make_snapshot(7, tests);
    hostplat_status st;

    ASSERT_TRUE(publish_and_load(s, &st));
    EXPECT_EQ((long)getpid(), st.pid);
    /* This process's start time, exactly as another process reads it (an
     * emulator may tell a process a later one of its own). */
    EXPECT_EQ(started_as_another_reads(getpid()), st.started);
    EXPECT_NE(0, st.started);
    expect_same_snapshot(s, st.snap);
    /* Words, not numbers, for what has a word. */
    std::string text(st.text, st.len);
    EXPECT_NE(std::string::npos, text.find("\"severity\": \"major\"")) << text;
    EXPECT_NE(std::string::npos, text.find("\"why\": \"reload-failed\"")) << text;
    EXPECT_NE(std::string::npos, text.find("\"outcome\": \"signalled\"")) << text;
    EXPECT_NE(std::string::npos, text.find("\"next_pass\": null")) << text;
    EXPECT_NE(std::string::npos, text.find("\"status\": \"fail\"")) << text;
    EXPECT_NE(std::string::npos, text.find("\"status\": \"pass\"")) << text;
    EXPECT_NE(std::string::npos, text.find("\"method\": \"/bin/true a b\"")) << text;
    EXPECT_NE(std::string::npos, text.find("\"limit_s\": 0,")) << text;
    EXPECT_NE(std::string::npos, text.find("\"outcome_code\": -1,")) << text;
    expect_one_member_a_line(text);
    hostplat_status_free(&st);
}

struct TextCase {
    const char *name;
    std::string in;  /* what the field holds */
    std::string out; /* what is read back */
    bool raw;        /* written into the file as it is */
};

TEST_F(StatusTest, TextIsEscapedAndBadBytesReplaced)
{
    const TextCase cases[] = {
        {"quote and backslash", "a\"b\\c", "a\"b\\c", false},
        {"control bytes", "tab\tnl\ncr\resc\x1b[2J del\x7f", "tab\tnl\ncr\resc\x1b[2J del\x7f", false},
        {"UTF-8 kept", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\xa5", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\xa5", false},
        {"lone continuation byte", "a\x80z", "a\xef\xbf\xbdz", false},
        {"overlong slash", "\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd", false},
        {"surrogate", "\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", false},
        {"cut sequence at the end", "ok\xe2\x82", "ok\xef\xbf\xbd\xef\xbf\xbd", false},
        {"79 bytes", std::string(79, 'x'), std::string(79, 'x'), true},
        {"printable edges", "a ~b", "a ~b", true},
        {"unit separator", "a\x1f", "a\x1f", false},
        {"overlong two-byte", "\xc1\xbf", "\xef\xbf\xbd\xef\xbf\xbd", false},
        {"first and last two-byte", "\xc2\x80\xdf\xbf", "\xc2\x80\xdf\xbf", true},
        {"overlong three-byte", "\xe0\x9f\xbf", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", false},
        {"first three-byte", "\xe0\xa0\x80", "\xe0\xa0\x80", true},
        {"around the surrogates", "\xed\x9f\xbf\xee\x80\x80", "\xed\x9f\xbf\xee\x80\x80", true},
        {"last surrogate", "\xed\xbf\xbf", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", false},
        {"last three-byte", "\xef\xbf\xbf", "\xef\xbf\xbf", true},
        {"overlong four-byte", "\xf0\x8f\xbf\xbf", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", false},
        {"first and last four-byte", "\xf0\x90\x80\x80\xf4\x8f\xbf\xbf",
         "\xf0\x90\x80\x80\xf4\x8f\xbf\xbf", true},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", false},
        {"no such lead byte", "\xf5\x80", "\xef\xbf\xbd\xef\xbf\xbd", false},
        {"no such lead byte before three continuations", "\xf8\x90\x80\x80",
         "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", false},
        {"four-byte of each lead", "\xf1\x80\x80\x80\xf2\x80\x80\x80\xf3\x80\x80\x80",
         "\xf1\x80\x80\x80\xf2\x80\x80\x80\xf3\x80\x80\x80", true},
        {"lead then not a continuation", "\xc2\x7f\xc2\xc0", "\xef\xbf\xbd\x7f\xef\xbf\xbd\xef\xbf\xbd", false},
    };
    for (const TextCase &c : cases) {
        std::vector<hmon_status_test> tests = {make_test(c.in, c.in)};
        set_text(tests[0].output, sizeof(tests[0].output), c.in);
        hmon_status_snapshot s = make_snapshot(1, tests);
        hostplat_status st;

        hostplat_status_reset();
        ASSERT_TRUE(publish_and_load(s, &st)) << c.name;
        ASSERT_EQ(1u, st.snap.count) << c.name;
        EXPECT_EQ(c.out, st.snap.tests[0].device) << c.name;
        EXPECT_EQ(c.out, st.snap.tests[0].section) << c.name;
        EXPECT_EQ(c.out, st.snap.tests[0].output) << c.name;
        for (size_t i = 0; i < st.len; i++) {
            unsigned char b = (unsigned char)st.text[i];
            ASSERT_FALSE((b < 0x20 && b != '\n') || b == 0x7f) << c.name;
        }
        if (c.raw) {
            EXPECT_NE(std::string::npos, std::string(st.text, st.len).find(c.in)) << c.name;
        }
        hostplat_status_free(&st);
    }
}

std::string times(const std::string &piece, size_t n)
{
    std::string out;
    for (size_t i = 0; i < n; i++)
        out += piece;
    return out;
}

const std::string kFFFD = "\xef\xbf\xbd";

/* What a field holds is cut in whole characters, after bad bytes became
 * U+FFFD, so that each member fits its field as the reader counts it (79
 * bytes of a name, 200 of an output line) and the file stays readable. */
TEST_F(StatusTest, TextIsCutInWholeCharactersToFitItsField)
{
    const std::string fire = "\xf0\x9f\x94\xa5";
    const struct {
        const char *name;
        std::string in;       /* put in every text member, cut to its field */
        std::string name_out; /* read back from section and device */
        std::string line_out; /* from the output line */
    } cases[] = {
        {"a run of 0xFF", std::string(200, '\xff'), times(kFFFD, 26), times(kFFFD, 66)},
        {"Latin-1 text", times("caf\xe9", 50), times("caf" + kFFFD, 13) + "c",
         times("caf" + kFFFD, 33) + "ca"},
        {"30 Latin-1 bytes", std::string(30, '\xe9'), times(kFFFD, 26), times(kFFFD, 30)},
        /* 40 two-byte characters: the field holds 39 and the lead byte of
         * the next, which would need 3 bytes as U+FFFD. */
        {"a character split by the field", times("\xc3\xa9", 120), times("\xc3\xa9", 39),
         times("\xc3\xa9", 100)},
        {"four-byte characters", times(fire, 60), times(fire, 19) + kFFFD, times(fire, 50)},
        {"79 bytes of ASCII", std::string(79, 'n'), std::string(79, 'n'), std::string(79, 'n')},
        {"escapes count as the byte they stand for", std::string(200, '\x1b'),
         std::string(79, '\x1b'), std::string(200, '\x1b')},
        {"quotes too", std::string(200, '"'), std::string(79, '"'), std::string(200, '"')},
        {"ASCII then a bad byte at the end", std::string(78, 'a') + "\xff",
         std::string(78, 'a'), std::string(78, 'a') + kFFFD},
    };
    for (const auto &c : cases) {
        std::vector<hmon_status_test> tests = {make_test(c.in, c.in)};
        set_text(tests[0].output, sizeof(tests[0].output), c.in);
        set_text(tests[0].method, sizeof(tests[0].method), c.in);
        hmon_status_snapshot s = make_snapshot(1, tests);
        hostplat_status st;

        hostplat_status_reset();
        ASSERT_TRUE(publish_and_load(s, &st)) << c.name;
        EXPECT_EQ(c.name_out, st.snap.tests[0].section) << c.name;
        EXPECT_EQ(c.name_out, st.snap.tests[0].device) << c.name;
        EXPECT_EQ(c.name_out, st.snap.tests[0].method) << c.name;
        EXPECT_EQ(c.line_out, st.snap.tests[0].output) << c.name;
        hostplat_status_free(&st);
    }
}

/* The reader's limit is what the writer can give the longest list: a
 * snapshot whose every member is at its widest fits it, and the limit is
 * no wider than that. */
TEST_F(StatusTest, TheReadersSizeLimitIsTheWidestSnapshotTheWriterGives)
{
    hmon_status_test t;
    memset(&t, 0x1b, sizeof(t)); /* every text byte an escape */
    t.section[sizeof(t.section) - 1] = t.device[sizeof(t.device) - 1] = '\0';
    t.method[sizeof(t.method) - 1] = t.output[sizeof(t.output) - 1] = '\0';
    t.severity = t.status = t.outcome = INT32_MIN; /* no word: the number */
    t.limit_s = t.outcome_code = INT32_MIN;
    t.keep_output = 0;
    /* The widest 64-bit number the reader takes. */
    const int64_t wide = -922337203685477580LL;
    t.pass_began = t.runs_took_ms = t.status_since = wide;
    t.runs = t.failed_runs = t.same_passes = UINT32_MAX;
    size_t short_by[4] = {0, 0, 0, 0}; /* the limit less the length, by count */
    for (uint32_t n : {0u, 1u, 3u}) {
        std::vector<hmon_status_test> tests(n, t);
        hmon_status_snapshot s = make_snapshot(UINT32_MAX, tests);
        memset(s.config_path, 0x1b, sizeof(s.config_path) - 1);
        s.polltime = s.delay = s.why = INT32_MIN;
        s.monitoring = 0;
        s.role_word = s.loads = s.left_out = UINT32_MAX;
        s.why_at = s.role_at = s.loaded_at = s.last_pass = s.next_pass = s.taken_at = wide;
        s.pass_took_ms = wide;
        hostplat_status st;

        hostplat_status_reset();
        ASSERT_TRUE(publish_and_load(s, &st)) << n;
        size_t most = hostplat_status_max_bytes(n);
        ASSERT_LE(st.len, most) << n;
        short_by[n] = most - st.len;
        hostplat_status_free(&st);
    }
    /* Short only by what the writer does not choose (the digits of the pid
     * and start time, the format's), the one digit a 64-bit number the
     * reader takes is short of the widest, and the separator before each
     * first member: the bound is the writer's own. */
    EXPECT_LE(short_by[0], 70u);
    const size_t per_test = 2 + 3; /* a first member, three 64-bit members */
    EXPECT_EQ(short_by[1] + 2 * per_test, short_by[3]);
}

/* Seconds since boot, as /proc/uptime tells them. */
double uptime_s()
{
    double up = -1;
    FILE *f = fopen("/proc/uptime", "r");
    if (f != NULL) {
        if (fscanf(f, "%lf", &up) != 1)
            up = -1;
        fclose(f);
    }
    return up;
}

/* A process's start time is read past its name, whatever the name holds,
 * and is when it was made; a pid that no process has gives 0. No reading
 * keeps a descriptor. */
TEST(StatusIdentity, AStartTimeIsReadPastTheNameAndIsWhenTheProcessBegan)
{
    long hz = sysconf(_SC_CLK_TCK);
    std::set<int> fds = open_fds();
    int go[2];
    ASSERT_EQ(0, pipe(go));
    double before = uptime_s();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char c;
        prctl(PR_SET_NAME, "a) b (c) 9 9");
        if (read(go[0], &c, 1) < 0)
            _exit(1);
        _exit(0);
    }
    double after = uptime_s();
    std::string comm = "/proc/" + std::to_string(child) + "/comm";
    ASSERT_TRUE(wait_until([&] { return read_file(comm) == "a) b (c) 9 9\n"; }, 10));
    int64_t started = hostplat_proc_started(child);
    EXPECT_GE(started, (int64_t)(before * hz) - 2);
    EXPECT_LE(started, (int64_t)(after * hz) + 2);
    EXPECT_LE(hostplat_proc_started(getpid()), started); /* this process came first */
    ASSERT_EQ(1, write(go[1], "x", 1));
    EXPECT_EQ(0, wait_exit(child));
    close(go[0]);
    close(go[1]);
    EXPECT_EQ(0, hostplat_proc_started(child)); /* gone */
    EXPECT_EQ(fds, open_fds());

    /* Descriptor 0 free, as a daemon that read its configuration from it
     * may leave it, is taken and given back like any other. */
    int64_t own = hostplat_proc_started(getpid());
    int saved = dup(0);
    ASSERT_GE(saved, 0);
    close(0);
    EXPECT_EQ(own, hostplat_proc_started(getpid()));
    EXPECT_EQ(-1, fcntl(0, F_GETFD));
    ASSERT_EQ(0, dup2(saved, 0));
    close(saved);
}

/* Which characters could steer a terminal or split a line, at the edge of
 * each range. */
TEST(StatusText, WhatSteersATerminalIsToldAtEachEdge)
{
    const struct {
        const char *bytes;
        int steers;
    } cases[] = {
        {"\x01", 1}, {"\x1f", 1}, {" ", 0}, {"~", 0}, {"\x7f", 1},
        {"\xc2\x80", 1}, {"\xc2\x9f", 1}, {"\xc2\xa0", 0}, {"\xc3\x80", 0},
        {"\xd8\x9b", 0}, {"\xd8\x9c", 1}, {"\xd8\x9d", 0},          /* U+061B-U+061D */
        {"\xe2\x80\x8d", 0}, {"\xe2\x80\x8e", 1}, {"\xe2\x80\x8f", 1}, {"\xe2\x80\x90", 0},
        {"\xe2\x80\xa7", 0}, {"\xe2\x80\xa8", 1}, {"\xe2\x80\xae", 1}, {"\xe2\x80\xaf", 0},
        {"\xe2\x81\xa5", 0}, {"\xe2\x81\xa6", 1}, {"\xe2\x81\xa9", 1}, {"\xe2\x81\xaa", 0},
        {"\xe3\x80\x8e", 0}, /* U+300E: the same low bits as U+200E */
        {"\xd0\x9c", 0}, /* U+041C: the same low bits as U+061C */
        {"\xf0\x9f\x94\xa5", 0},
    };
    for (const auto &c : cases) {
        size_t len = strlen(c.bytes);
        ASSERT_EQ(len, hmon_utf8_len((const unsigned char *)c.bytes, len)) << c.bytes;
        EXPECT_EQ(c.steers, hmon_utf8_steers((const unsigned char *)c.bytes, len)) << c.bytes;
    }
}

/* A sequence is measured in the bytes given alone: none is no sequence,
 * and one cut by the end is none either. */
TEST(StatusText, ASequenceIsMeasuredInTheBytesGivenAlone)
{
    const struct {
        const char *bytes;
        size_t n;
        size_t len;
    } cases[] = {{"a", 0, 0}, {"\xc3\xa9", 0, 0}, {"a", 1, 1}, {"\xe2\x82\xac", 2, 0},
                 {"\xe2\x82\xac", 3, 3}};
    for (const auto &c : cases)
        EXPECT_EQ(c.len, hmon_utf8_len((const unsigned char *)c.bytes, c.n))
            << c.bytes << " in " << c.n;
}

TEST_F(StatusTest, A200ByteOutputLineComesBackWhole)
{
    std::vector<hmon_status_test> tests = {make_test("chatty", "d")};
    std::string line(HMON_STATUS_OUTPUT_LEN - 1, 'o');
    set_text(tests[0].output, sizeof(tests[0].output), line);
    hostplat_status st;

    ASSERT_TRUE(publish_and_load(make_snapshot(1, tests), &st));
    EXPECT_EQ(line, st.snap.tests[0].output);
    expect_one_member_a_line(std::string(st.text, st.len));
    hostplat_status_free(&st);
}

/* Each of several snapshots without tests is written, and a good write
 * says nothing. */
TEST_F(StatusTest, NoTestsIsAnEmptyList)
{
    std::vector<hmon_status_test> none;
    std::string err;

    for (uint32_t serial = 1; serial <= 4; serial++) {
        hostplat_status st;
        {
            StderrCapture cap;
            ASSERT_TRUE(publish_and_load(make_snapshot(serial, none), &st)) << serial;
            err = cap.text();
        }
        EXPECT_EQ("", err) << serial;
        EXPECT_EQ(serial, st.snap.serial);
        EXPECT_EQ(0u, st.snap.count);
        EXPECT_NE(std::string::npos, std::string(st.text).find("\"tests\": []"));
        expect_one_member_a_line(st.text);
        hostplat_status_free(&st);
    }
}

TEST_F(StatusTest, AnOlderSerialIsDroppedAcrossTheWrap)
{
    std::vector<hmon_status_test> none;
    const struct {
        uint32_t first, second;
        int second_result;
        uint32_t kept;
    } cases[] = {{5, 4, -1, 5}, {5, 5, -1, 5}, {5, 6, 0, 6}, {0xffffffffu, 0, 0, 0},
                 {0, 0xffffffffu, -1, 0}};
    for (const auto &c : cases) {
        hmon_status_snapshot a = make_snapshot(c.first, none);
        hmon_status_snapshot b = make_snapshot(c.second, none);
        hostplat_status st;

        hostplat_status_reset();
        EXPECT_EQ(0, statsvc_publish(&a));
        EXPECT_EQ(c.second_result, statsvc_publish(&b));
        hostplat_status_flush();
        char err[HOSTPLAT_ERR_LEN];
        ASSERT_EQ(0, hostplat_status_load(path.c_str(), &st, err, sizeof(err))) << err;
        EXPECT_EQ(c.kept, st.snap.serial) << c.first << " then " << c.second;
        hostplat_status_free(&st);
    }
}

TEST_F(StatusTest, EachWriteIsANewFileOfModeSixHundredAndNoTemporaryStays)
{
    std::vector<hmon_status_test> tests = {make_test("psu", "psu1")};
    hmon_status_snapshot one = make_snapshot(1, tests), two = make_snapshot(2, tests);
    struct stat first, second;

    ASSERT_EQ(0, statsvc_publish(&one));
    hostplat_status_flush();
    ASSERT_EQ(0, stat(path.c_str(), &first));
    ASSERT_EQ(0, statsvc_publish(&two));
    hostplat_status_flush();
    ASSERT_EQ(0, stat(path.c_str(), &second));
    EXPECT_NE(first.st_ino, second.st_ino); /* renamed into place, not rewritten */
    EXPECT_EQ(0600u, second.st_mode & 07777);
    EXPECT_TRUE(S_ISREG(second.st_mode));
    EXPECT_NE(0, access(tmp.c_str(), F_OK));
}

TEST_F(StatusTest, WhatStandsAtEitherNameIsReplacedNeverFollowed)
{
    std::vector<hmon_status_test> tests = {make_test("psu", "psu1")};
    std::string victim = rd.dir + "/victim";
    ASSERT_TRUE(write_file(victim, "untouched", 0644));
    const struct {
        const char *name;
        std::string at;
        bool fifo;
    } cases[] = {{"link as the temporary", tmp, false},
                 {"link as the file", path, false},
                 {"FIFO as the temporary", tmp, true},
                 {"FIFO as the file", path, true}};
    uint32_t serial = 1;
    for (const auto &c : cases) {
        unlink(c.at.c_str());
        if (c.fifo)
            ASSERT_EQ(0, mkfifo(c.at.c_str(), 0600)) << c.name;
        else
            ASSERT_EQ(0, symlink(victim.c_str(), c.at.c_str())) << c.name;
        hostplat_status st;
        ASSERT_TRUE(publish_and_load(make_snapshot(serial++, tests), &st)) << c.name;
        hostplat_status_free(&st);
        EXPECT_EQ("untouched", read_file(victim)) << c.name;
        struct stat sb;
        ASSERT_EQ(0, lstat(path.c_str(), &sb));
        EXPECT_TRUE(S_ISREG(sb.st_mode)) << c.name;
    }
}

TEST_F(StatusTest, AFailedWriteIsNoticedOnceAndTheNextGoodOneWrites)
{
    std::vector<hmon_status_test> tests = {make_test("psu", "psu1")};
    hmon_status_snapshot one = make_snapshot(1, tests), two = make_snapshot(2, tests),
                         three = make_snapshot(3, tests), four = make_snapshot(4, tests);
    /* A directory in the temporary's place cannot be created over or
     * removed, not even by root. */
    ASSERT_EQ(0, mkdir(tmp.c_str(), 0700));
    ASSERT_TRUE(write_file(tmp + "/keep", "x", 0600));
    std::string err;
    {
        StderrCapture cap;
        statsvc_publish(&one);
        statsvc_publish(&two);
        hostplat_status_flush();
        err = cap.text();
    }
    EXPECT_EQ(1, count_lines_with(err, HOSTPLAT_STATUS_FILE " not written")) << err;
    EXPECT_NE(0, access(path.c_str(), F_OK));
    unlink((tmp + "/keep").c_str());
    ASSERT_EQ(0, rmdir(tmp.c_str()));
    hostplat_status st;
    ASSERT_TRUE(publish_and_load(three, &st));
    EXPECT_EQ(3u, st.snap.serial);
    hostplat_status_free(&st);

    /* Failing again after a good write is told again. */
    ASSERT_EQ(0, mkdir(tmp.c_str(), 0700));
    ASSERT_TRUE(write_file(tmp + "/keep", "x", 0600));
    {
        StderrCapture cap;
        statsvc_publish(&four);
        hostplat_status_flush();
        err = cap.text();
    }
    EXPECT_EQ(1, count_lines_with(err, HOSTPLAT_STATUS_FILE " not written")) << err;
}

/* What is no snapshot is refused and never written: none at all, or tests
 * counted without any given. */
TEST_F(StatusTest, NoSnapshotOrTestsCountedButNotGivenAreRefused)
{
    std::vector<hmon_status_test> none;
    hmon_status_snapshot counted = make_snapshot(1, none);
    counted.count = 1;
    counted.tests = NULL;

    EXPECT_EQ(-1, statsvc_publish(NULL));
    EXPECT_EQ(-1, statsvc_publish(&counted));
    hostplat_status_flush();
    EXPECT_NE(0, access(path.c_str(), F_OK));
}

/* The ids of this process's threads, the caller's included. */
std::vector<long> task_ids(void)
{
    std::vector<long> ids;
    DIR *d = opendir("/proc/self/task");

    if (d == NULL)
        return ids;
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] != '.')
            ids.push_back(atol(e->d_name));
    }
    closedir(d);
    return ids;
}

/* The threads there before any test ran: none but the main one on a host;
 * under qemu-user also the emulator's own, which no test made. */
const std::vector<long> startup_tasks = task_ids();

/* Threads of this process, other than the caller and those it started
 * with, that block every one of `sigs`. */
int other_threads_blocking(const std::vector<int> &sigs)
{
    unsigned long long want = 0;
    int found = 0;
    long self = (long)syscall(SYS_gettid);

    for (int sig : sigs)
        want |= 1ULL << (sig - 1);
    for (long id : task_ids()) {
        if (id == self || std::find(startup_tasks.begin(), startup_tasks.end(), id) !=
                              startup_tasks.end())
            continue;
        std::string status = read_file("/proc/self/task/" + std::to_string(id) + "/status");
        size_t at = status.find("SigBlk:");
        unsigned long long mask = 0;
        if (at != std::string::npos && sscanf(status.c_str() + at, "SigBlk: %llx", &mask) == 1)
            found += (mask & want) == want;
    }
    return found;
}

/* The first text to outgrow the writer's buffer does so in a child of its
 * own (the buffer is kept for the process's life), at each byte of a
 * member in turn: every one comes back whole. The children are forked
 * before this process publishes anything, so each starts its own writer. */
TEST_F(StatusTest, TheFirstTextToOutgrowTheBufferComesBackWholeAtEachLength)
{
    std::vector<hmon_status_test> tests(12, make_test("psu", "psu1"));

    if (other_threads_blocking({}) != 0)
        GTEST_SKIP() << "this process has published already (ctest runs each test alone)";
    for (size_t len = 0; len < 24; len++) { /* longer than any one piece the writer adds */
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            hmon_status_snapshot s = make_snapshot(1, tests);
            std::string want(len, 'c');
            hostplat_status st;
            char err[HOSTPLAT_ERR_LEN];

            set_text(s.config_path, sizeof(s.config_path), want);
            if (statsvc_publish(&s) != 0)
                _exit(2);
            hostplat_status_flush();
            if (hostplat_status_load(path.c_str(), &st, err, sizeof(err)) != 0)
                _exit(3);
            _exit(want == st.snap.config_path && st.snap.count == 12 && st.len > 4096 ? 0 : 4);
        }
        EXPECT_EQ(0, wait_exit(pid)) << "config_path of " << len << " bytes";
    }
}

void *publish_many(void *arg);

pthread_mutex_t second_flow_gate = PTHREAD_MUTEX_INITIALIZER;

void *publish_after_gate(void *arg)
{
    pthread_mutex_lock(&second_flow_gate);
    pthread_mutex_unlock(&second_flow_gate);
    return publish_many(arg);
}

/* A file size limit met by the writer never reaches the daemon's flows:
 * with SIGXFSZ at its default (which ends the process), the publisher goes
 * on and the write fails with its reason. In a child that starts its own
 * writer, as above. */
TEST_F(StatusTest, AFileSizeLimitIsTheWritersAloneToMeet)
{
    std::vector<hmon_status_test> many(20, make_test("psu", "psu1"));

    if (other_threads_blocking({}) != 0)
        GTEST_SKIP() << "this process has published already (ctest runs each test alone)";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        struct rlimit small = {4096, 4096};
        hmon_status_snapshot big = make_snapshot(1, many);
        signal(SIGXFSZ, SIG_DFL);
        if (setrlimit(RLIMIT_FSIZE, &small) != 0 || statsvc_publish(&big) != 0)
            _exit(2);
        hostplat_status_flush();
        _exit(access(path.c_str(), F_OK) != 0 ? 0 : 3);
    }
    EXPECT_EQ(0, wait_exit(pid));
}

/* With no thread to be had (a limit on processes), snapshots are written
 * in place, each one, and that is said once. As user nobody, for whom the
 * limit holds, in a child that starts its own writer. */
TEST_F(StatusTest, WithoutAWriterThreadEachSnapshotIsWrittenInPlace)
{
    std::vector<hmon_status_test> tests = {make_test("psu", "psu1")};
    const uid_t nobody = 65534;

    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to become another user";
    if (other_threads_blocking({}) != 0)
        GTEST_SKIP() << "this process has published already (ctest runs each test alone)";
    ASSERT_EQ(0, chmod(rd.dir.c_str(), 0711));
    ASSERT_EQ(0, chown(rd.run.c_str(), nobody, nobody));
    std::string err_path = rd.dir + "/err";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        struct rlimit one = {1, 1};
        int fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || dup2(fd, STDERR_FILENO) < 0 || setgid(nobody) != 0 || setuid(nobody) != 0)
            _exit(2);
        /* The daemon's second flow, made before the limit, waits its turn. */
        uint32_t even = 4, odd = 5;
        pthread_t other;
#ifndef __SANITIZE_THREAD__ /* ThreadSanitizer starts threads of its own after a fork */
        int before = other_threads_blocking({});
#endif
        pthread_mutex_lock(&second_flow_gate);
        if (pthread_create(&other, NULL, publish_after_gate, &odd) != 0 ||
            setrlimit(RLIMIT_NPROC, &one) != 0)
            _exit(2);
        for (uint32_t serial = 1; serial <= 2; serial++) {
            hmon_status_snapshot s = make_snapshot(serial, tests);
            hostplat_status st;
            char err[HOSTPLAT_ERR_LEN];
            if (statsvc_publish(&s) != 0)
                _exit(3);
            /* Written before the call returned: no flush. */
            if (hostplat_status_load(path.c_str(), &st, err, sizeof(err)) != 0)
                _exit(4);
            bool same = st.snap.serial == serial;
            hostplat_status_free(&st);
            if (!same)
                _exit(5);
        }
#ifndef __SANITIZE_THREAD__
        if (other_threads_blocking({}) != before + 1)
            _exit(6); /* the second flow alone: no writer thread */
#endif
        /* Both flows publishing, each write in its own flow: the newest
         * ends up whole. */
        pthread_mutex_unlock(&second_flow_gate);
        publish_many(&even);
        pthread_join(other, NULL);
        hostplat_status st;
        char err[HOSTPLAT_ERR_LEN];
        if (hostplat_status_load(path.c_str(), &st, err, sizeof(err)) != 0)
            _exit(8);
        _exit(st.snap.serial == odd + 2 * 199 && st.snap.count == 2 ? 0 : 9);
    }
    EXPECT_EQ(0, wait_exit(pid));
    std::string err = read_file(err_path);
    EXPECT_EQ(1, count_lines_with(err, "no writer thread")) << err;
}

/* A write the file system cuts short (a full disk, a file size limit)
 * leaves the last good file as it was and no temporary, and says why. */
TEST_F(StatusTest, AWriteCutShortLeavesTheLastFileAndNoTemporary)
{
    std::vector<hmon_status_test> none, many(20, make_test("psu", "psu1"));
    hmon_status_snapshot big = make_snapshot(2, many);
    struct rlimit old, small;
    struct sigaction ignore, old_act;
    hostplat_status st;
    std::string err;

    ASSERT_TRUE(publish_and_load(make_snapshot(1, none), &st));
    hostplat_status_free(&st);
    std::string before = read_file(path);
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old));
    small = old;
    small.rlim_cur = 4096; /* the text of twenty tests is longer */
    memset(&ignore, 0, sizeof(ignore));
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(0, sigaction(SIGXFSZ, &ignore, &old_act));
    {
        StderrCapture cap;
        int limited = setrlimit(RLIMIT_FSIZE, &small);
        EXPECT_EQ(0, statsvc_publish(&big));
        hostplat_status_flush();
        setrlimit(RLIMIT_FSIZE, &old);
        err = cap.text();
        EXPECT_EQ(0, limited);
    }
    sigaction(SIGXFSZ, &old_act, NULL);
    EXPECT_EQ(1, count_lines_with(err, HOSTPLAT_STATUS_FILE " not written: File too large")) << err;
    EXPECT_EQ(before, read_file(path));
    EXPECT_NE(0, access(tmp.c_str(), F_OK));
}

/* The writer thread takes none of the daemon's signals, and starting it
 * leaves the caller's own mask as it was. */
TEST_F(StatusTest, TheWriterTakesNoSignalAndTheCallerKeepsItsMask)
{
    const std::vector<int> sigs = {SIGTERM, SIGHUP, SIGINT, SIGCHLD, SIGUSR1, SIGPIPE, SIGALRM};
    std::vector<hmon_status_test> none;
    sigset_t before, after;
    hostplat_status st;
    std::string err;

    ASSERT_EQ(0, pthread_sigmask(SIG_BLOCK, NULL, &before));
    {
        StderrCapture cap;
        ASSERT_TRUE(publish_and_load(make_snapshot(1, none), &st));
        err = cap.text();
    }
    hostplat_status_free(&st);
    ASSERT_EQ(0, pthread_sigmask(SIG_BLOCK, NULL, &after));
    for (int sig : sigs)
        EXPECT_EQ(sigismember(&before, sig), sigismember(&after, sig)) << sig;
    EXPECT_EQ(0, count_lines_with(err, "no writer thread")) << err;
    EXPECT_GE(other_threads_blocking(sigs), 1);
}

struct BadFile {
    const char *name;
    std::string text;
    const char *reason; /* part of the error */
};

/* Parses text held in a heap block of exactly its size, so that a read past
 * the end the reader is given is caught (under AddressSanitizer) even where
 * the file's own buffer would have ended in a NUL. */
int parse_exact(const std::string &text, hostplat_status *st, char *err, size_t errlen)
{
    char *block = (char *)malloc(text.size() > 0 ? text.size() : 1);
    if (block == NULL)
        return -2;
    memcpy(block, text.data(), text.size());
    memset(st, 0, sizeof(*st));
    int rc = hostplat_status_parse(block, text.size(), st, err, errlen);
    free(block);
    return rc;
}

std::string test_list(size_t n)
{
    std::string list = "[";
    for (size_t i = 0; i < n; i++)
        list += i == 0 ? "{}" : ", {}";
    return list + "]";
}

TEST_F(StatusTest, TheReaderRefusesWhatIsNotAGoodSnapshot)
{
    const std::string head = "{\"format\": 2, ";
    const BadFile cases[] = {
        {"empty", "", "expected '{'"},
        {"cut short", head + "\"tests\": [", "expected"},
        {"text after", head + "\"tests\": []} x", "text after"},
        {"no format", "{\"tests\": []}", "format 0"},
        {"the format before", "{\"format\": 1, \"tests\": []}", "format 1, not 2"},
        {"raw byte that is not UTF-8", head + "\"config_path\": \"a\xff\"}", "not UTF-8"},
        {"raw sequence cut by the quote", head + "\"config_path\": \"a\xe2\x82\"}", "not UTF-8"},
        {"raw overlong form", head + "\"config_path\": \"\xc0\xaf\"}", "not UTF-8"},
        {"fraction", head + "\"polltime\": 1.5}", "whole number"},
        {"huge number", head + "\"polltime\": 99999999999999999999}", "out of range"},
        {"int32 overflow", head + "\"polltime\": 2147483648}", "out of range"},
        {"unknown word", head + "\"why\": \"bored\"}", "unknown word"},
        {"bool as number", head + "\"monitoring\": 1}", "not true or false"},
        {"text too long", head + "\"config_path\": \"" + std::string(300, 'p') + "\"}", "longer"},
        {"raw control byte", head + "\"config_path\": \"a\tb\"}", "control byte"},
        {"escaped NUL", head + "\"config_path\": \"a\\u0000b\"}", "bad \\u"},
        {"lone surrogate", head + "\"config_path\": \"\\ud800\"}", "surrogate"},
        {"bad escape", head + "\"config_path\": \"\\q\"}", "bad escape"},
        {"unended string", head + "\"config_path\": \"abc", "unended"},
        {"cut after a backslash", head + "\"config_path\": \"ab\\", "unended"},
        {"word value missing at the end", head + "\"why\":", "whole number"},
        {"largest format", "{\"format\": 2147483647, \"tests\": []}", "format 2147483647"},
        {"nested too deep", head + "\"x\": " + std::string(20, '[') + std::string(20, ']') + "}", "deep"},
        {"tests twice", head + "\"tests\": [{}], \"tests\": [{}]}", "twice"},
        {"test not an object", head + "\"tests\": [1]}", "expected '{'"},
        {"cut after a \\u escape", head + "\"config_path\": \"\\u0041", "unended"},
        {"cut inside a \\u escape", head + "\"config_path\": \"\\u004", "short \\u"},
        {"not a hex digit", head + "\"config_path\": \"\\u00:0\"}", "bad \\u"},
        {"a letter past F", head + "\"config_path\": \"\\u00G0\"}", "bad \\u"},
        {"not a hex digit amid digits", head + "\"config_path\": \"\\u4:41\"}", "bad \\u"},
        {"first low surrogate alone", head + "\"config_path\": \"\\udc00\"}", "bad \\u"},
        {"last low surrogate alone", head + "\"config_path\": \"\\udfff\"}", "bad \\u"},
        {"high surrogate, then an escape", head + "\"config_path\": \"\\ud800\\n\"}", "lone surrogate"},
        {"high surrogate, then a high one", head + "\"config_path\": \"\\ud800\\udbff\"}", "surrogate pair"},
        {"high surrogate, then past the lows", head + "\"config_path\": \"\\udbff\\ue000\"}", "surrogate pair"},
        {"high surrogate, then a cut escape", head + "\"config_path\": \"\\ud800\\udc", "short \\u"},
        {"high surrogate, then a \\u at the end", head + "\"config_path\": \"\\ud800\\u", "short \\u"},
        {"high surrogate, then a backslash at the end", head + "\"config_path\": \"\\ud800\\", "lone surrogate"},
        {"backslash and a NUL byte", head + "\"config_path\": \"\\" + std::string(1, '\0') + "\"}", "bad escape"},
        {"unit separator", head + "\"config_path\": \"a\x1f\"}", "control byte"},
        {"text one byte too long", head + "\"config_path\": \"" + std::string(HMON_STATUS_PATH_LEN, 'p') + "\"}", "longer"},
        {"escape across the end", head + "\"config_path\": \"" + std::string(HMON_STATUS_PATH_LEN - 2, 'p') + "\\u00e9\"}", "longer"},
        {"member name too long", head + "\"" + std::string(64, 'k') + "\": 1}", "longer than 63"},
        {"word too long", head + "\"why\": \"" + std::string(32, 'w') + "\"}", "longer than 31"},
        {"longest word, unknown", head + "\"why\": \"" + std::string(31, 'w') + "\"}", "unknown word"},
        {"minus alone", head + "\"polltime\": -}", "whole number"},
        {"exponent", head + "\"polltime\": 1e3}", "whole number"},
        {"capital exponent", head + "\"polltime\": 1E3}", "whole number"},
        {"cut after a number", head + "\"polltime\": 12", "expected '}'"},
        {"past the largest number", head + "\"tests\": [{\"runs_took_ms\": 922337203685477581}]}", "number out of range"},
        {"int32 underflow", head + "\"polltime\": -2147483649}", "out of range"},
        {"uint32 overflow", head + "\"role_word\": 4294967296}", "out of range"},
        {"null for a duration", head + "\"tests\": [{\"runs_took_ms\": null}]}", "whole number"},
        {"cut after true", head + "\"monitoring\": true", "expected '}'"},
        {"cut inside true", head + "\"monitoring\": tru", "not true or false"},
        {"value missing", head + "\"x\":", "value missing"},
        {"one too deep", head + "\"x\": " + std::string(9, '[') + std::string(9, ']') + "}", "deep"},
        {"format 0", "{\"format\": 0, \"tests\": []}", "format 0"},
        {"format past int32, 1 modulo 2^32", "{\"format\": 4294967297, \"tests\": []}", "format -1"},
        {"one test too many", head + "\"tests\": " + test_list(HMON_STATUS_MAX_TESTS + 1) + "}", "more than"},
    };
    for (const BadFile &c : cases) {
        hostplat_status st;
        char err[HOSTPLAT_ERR_LEN] = "";
        ASSERT_TRUE(write_file(path, c.text, 0600)) << c.name;
        EXPECT_EQ(-1, hostplat_status_load(path.c_str(), &st, err, sizeof(err))) << c.name;
        EXPECT_NE(nullptr, strstr(err, c.reason)) << c.name << ": " << err;
        EXPECT_EQ(nullptr, st.text) << c.name;
        EXPECT_EQ(nullptr, st.tests) << c.name;
        err[0] = '\0';
        EXPECT_EQ(-1, parse_exact(c.text, &st, err, sizeof(err))) << c.name;
        EXPECT_NE(nullptr, strstr(err, c.reason)) << c.name << ": " << err;
        hostplat_status_free(&st);
    }

    /* Room for no more than the NUL: the reason is cut to the empty text,
     * never left as what the buffer held. */
    hostplat_status st;
    char room[2] = "x";
    EXPECT_EQ(-1, parse_exact("{", &st, room, 1));
    EXPECT_EQ('\0', room[0]);
    hostplat_status_free(&st);
}

/* Each escape the writer or another tool may use, at the edges of UTF-8's
 * one- to four-byte forms and of the surrogates, decodes to its bytes. */
TEST_F(StatusTest, EscapesDecodeToTheirUtf8AtEachEdge)
{
    const struct {
        const char *name;
        std::string json; /* between the quotes */
        std::string bytes;
    } cases[] = {
        {"every short escape", "\\\"\\\\\\/\\b\\f\\n\\r\\t", "\"\\/\b\f\n\r\t"},
        {"last one-byte", "\\u007f", "\x7f"},
        {"first two-byte", "\\u0080", "\xc2\x80"},
        {"last two-byte", "\\u07ff", "\xdf\xbf"},
        {"first three-byte", "\\u0800", "\xe0\xa0\x80"},
        {"just below the surrogates", "\\ud7ff", "\xed\x9f\xbf"},
        {"just above the surrogates", "\\ue000", "\xee\x80\x80"},
        {"last three-byte", "\\uffff", "\xef\xbf\xbf"},
        {"first pair", "\\ud800\\udc00", "\xf0\x90\x80\x80"},
        {"last pair", "\\udbff\\udfff", "\xf4\x8f\xbf\xbf"},
        {"hex digits of both cases", "\\uaf09\\uAF09", "\xea\xbc\x89\xea\xbc\x89"},
        {"blank, bang and tilde", " !~", " !~"},
        {"longest text", std::string(HMON_STATUS_PATH_LEN - 1, 'p'), std::string(HMON_STATUS_PATH_LEN - 1, 'p')},
        {"escape that just fits", std::string(HMON_STATUS_PATH_LEN - 3, 'p') + "\\u00e9",
         std::string(HMON_STATUS_PATH_LEN - 3, 'p') + "\xc3\xa9"},
    };
    for (const auto &c : cases) {
        std::string text = "{\"format\": 2, \"config_path\": \"" + c.json + "\", \"tests\": []}";
        hostplat_status st;
        char err[HOSTPLAT_ERR_LEN] = "";
        EXPECT_EQ(0, parse_exact(text, &st, err, sizeof(err))) << c.name << ": " << err;
        EXPECT_EQ(c.bytes, st.snap.config_path) << c.name;
        hostplat_status_free(&st);
    }
}

/* The edges of what the reader takes: each blank between tokens, the
 * ranges of each kind of number, a value of every kind skipped, nesting to
 * its limit, more tests than the first allocation holds, and a file that
 * ends right after its last brace. */
TEST_F(StatusTest, TheReaderTakesEachEdgeOfAGoodFile)
{
    std::string tests = "[{\"runs_took_ms\": 922337203685477580, \"pass_began\": null},"
                        " {\"runs_took_ms\": -922337203685477580, \"keep_output\": true}";
    for (int i = 2; i < 20; i++)
        tests += ", {\"runs\": " + std::to_string(i) + "}";
    tests += "]";
    std::string text = "{\t\"format\"\r:\n2 ,\"pid\": 2147483647, \"polltime\": -2147483648,"
                       " \"delay\": 2147483647, \"role_word\": 4294967295, \"monitoring\": false,"
                       " \"why\": 6, \"last_pass\": -5,"
                       " \"later\": [false, true, null, -1, \"s\", {}, [], {\"k\": {\"l\": 0}}],"
                       " \"deep\": " + std::string(8, '[') + std::string(8, ']') + ","
                       " \"tests\": " + tests + "}";
    hostplat_status st;
    char err[HOSTPLAT_ERR_LEN] = "";
    ASSERT_EQ(0, parse_exact(text, &st, err, sizeof(err))) << err;
    EXPECT_EQ(2147483647L, st.pid);
    EXPECT_EQ(INT32_MIN, st.snap.polltime);
    EXPECT_EQ(INT32_MAX, st.snap.delay);
    EXPECT_EQ(UINT32_MAX, st.snap.role_word);
    EXPECT_EQ(0, st.snap.monitoring);
    EXPECT_EQ(6, st.snap.why);
    EXPECT_EQ(-5, st.snap.last_pass);
    ASSERT_EQ(20u, st.snap.count);
    EXPECT_EQ(922337203685477580LL, st.snap.tests[0].runs_took_ms);
    EXPECT_EQ(0, st.snap.tests[0].pass_began);
    EXPECT_EQ(-922337203685477580LL, st.snap.tests[1].runs_took_ms);
    EXPECT_EQ(1, st.snap.tests[1].keep_output);
    for (uint32_t i = 2; i < 20; i++)
        EXPECT_EQ(i, st.snap.tests[i].runs) << i;
    /* What a test's object leaves out reads as zero, not as what the
     * memory held. */
    EXPECT_STREQ("", st.snap.tests[2].section);
    EXPECT_EQ(0, st.snap.tests[2].runs_took_ms);
    EXPECT_EQ(0, st.snap.tests[2].severity);
    hostplat_status_free(&st);

    /* A pid no process can have reads as -1. */
    const struct {
        const char *pid;
        long read;
    } pids[] = {{"-5", -1}, {"0", -1}, {"1", 1}};
    for (const auto &c : pids) {
        std::string other = std::string("{\"format\": 2, \"pid\": ") + c.pid + ", \"tests\": []}";
        ASSERT_EQ(0, parse_exact(other, &st, err, sizeof(err))) << err;
        EXPECT_EQ(c.read, st.pid) << c.pid;
        hostplat_status_free(&st);
    }

    std::string most = "{\"format\": 2, \"tests\": " + test_list(HMON_STATUS_MAX_TESTS) + "}";
    EXPECT_EQ(0, parse_exact(most, &st, err, sizeof(err))) << err;
    EXPECT_EQ((uint32_t)HMON_STATUS_MAX_TESTS, st.snap.count);
    hostplat_status_free(&st);
}

TEST_F(StatusTest, TheReaderSkipsWhatItDoesNotKnowAndDecodesEscapes)
{
    std::string text = "{\"format\": 2, \"later\": {\"a\": [1, true, null, \"x\"]},"
                       " \"config_path\": \"\\u00e9\\ud83d\\udd25\\n\\\"\\/\","
                       " \"tests\": [{\"device\": \"d\", \"severity\": 3, \"new\": {}}]}";
    ASSERT_TRUE(write_file(path, text, 0600));
    hostplat_status st;
    char err[HOSTPLAT_ERR_LEN] = "";
    ASSERT_EQ(0, hostplat_status_load(path.c_str(), &st, err, sizeof(err))) << err;
    EXPECT_STREQ("\xc3\xa9\xf0\x9f\x94\xa5\n\"/", st.snap.config_path);
    ASSERT_EQ(1u, st.snap.count);
    EXPECT_STREQ("d", st.snap.tests[0].device);
    EXPECT_EQ(HMON_SEV_MINOR, st.snap.tests[0].severity);
    EXPECT_EQ(text, std::string(st.text, st.len));
    hostplat_status_free(&st);
}

TEST_F(StatusTest, TheReaderOpensOnlyARegularFileOfBoundedSize)
{
    std::string target = rd.dir + "/real.json";
    ASSERT_TRUE(write_file(target, "{\"format\": 2, \"tests\": []}", 0600));
    const struct {
        const char *name;
        int kind; /* 0 link, 1 FIFO, 2 directory, 3 too large */
        const char *reason;
    } cases[] = {{"link", 0, "Too many levels"}, {"FIFO", 1, "not a regular file"},
                 {"directory", 2, "not a regular file"}, {"too large", 3, "larger than"}};
    for (const auto &c : cases) {
        unlink(path.c_str());
        rmdir(path.c_str());
        int made;
        if (c.kind == 0) {
            made = symlink(target.c_str(), path.c_str());
        } else if (c.kind == 1) {
            made = mkfifo(path.c_str(), 0600);
        } else if (c.kind == 2) {
            made = mkdir(path.c_str(), 0700);
        } else {
            made = truncate(target.c_str(), hostplat_status_max_bytes(HMON_STATUS_MAX_TESTS) + 1);
            made = made == 0 ? rename(target.c_str(), path.c_str()) : made;
        }
        ASSERT_EQ(0, made) << c.name;
        hostplat_status st;
        char err[HOSTPLAT_ERR_LEN] = "";
        memset(&st, 0xa5, sizeof(st)); /* whatever the caller's memory held */
        EXPECT_EQ(-1, hostplat_status_load(path.c_str(), &st, err, sizeof(err))) << c.name;
        EXPECT_NE(nullptr, strstr(err, c.reason)) << c.name << ": " << err;
        EXPECT_EQ(nullptr, st.text) << c.name; /* nothing to release */
        EXPECT_EQ(nullptr, st.tests) << c.name;
    }

    /* A good file of exactly the largest size, blanks after its object. */
    std::string text = "{\"format\": 2, \"tests\": []}";
    text.resize(hostplat_status_max_bytes(HMON_STATUS_MAX_TESTS), ' ');
    unlink(path.c_str());
    rmdir(path.c_str());
    ASSERT_TRUE(write_file(path, text, 0600));
    hostplat_status st;
    char err[HOSTPLAT_ERR_LEN] = "";
    EXPECT_EQ(0, hostplat_status_load(path.c_str(), &st, err, sizeof(err))) << err;
    EXPECT_EQ((size_t)hostplat_status_max_bytes(HMON_STATUS_MAX_TESTS), st.len);
    hostplat_status_free(&st);

    /* A regular file whose read fails. */
    EXPECT_EQ(-1, hostplat_status_load("/proc/self/mem", &st, err, sizeof(err)));
    EXPECT_NE(nullptr, strstr(err, "read: ")) << err;
    /* One that holds more than its size says, as a file that grew while it
     * was read does (here a /proc file, which says 0). */
    EXPECT_EQ(-1, hostplat_status_load("/proc/self/status", &st, err, sizeof(err)));
    EXPECT_NE(nullptr, strstr(err, "/proc/self/status: changed while it was read")) << err;
    EXPECT_EQ(nullptr, st.text);
}

/* hmonctl started with <&- opens the file as descriptor 0, and gives it
 * back. */
TEST_F(StatusTest, TheReaderWorksWithStandardInputClosed)
{
    ASSERT_TRUE(write_file(path, "{\"format\": 2, \"tests\": []}", 0600));
    hostplat_status st;
    char err[HOSTPLAT_ERR_LEN] = "";
    int saved = dup(STDIN_FILENO);

    ASSERT_GE(saved, 0);
    close(STDIN_FILENO);
    int rc = hostplat_status_load(path.c_str(), &st, err, sizeof(err));
    int next = open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(STDIN_FILENO, next) << "the file's descriptor was kept";
    if (next >= 0 && next != STDIN_FILENO)
        close(next);
    dup2(saved, STDIN_FILENO);
    close(saved);
    EXPECT_EQ(0, rc) << err;
    hostplat_status_free(&st);
}

void *publish_many(void *arg)
{
    uint32_t base = *(const uint32_t *)arg;
    std::vector<hmon_status_test> tests = {make_test("psu", "psu1"), make_test("fan", "f")};
    for (uint32_t i = 0; i < 200; i++) {
        hmon_status_snapshot s = make_snapshot(base + 2 * i, tests);
        statsvc_publish(&s);
    }
    return NULL;
}

/* Both of the daemon's flows publish; the file always ends as one whole
 * snapshot, the newest. Runs under ThreadSanitizer too. */
TEST_F(StatusTest, TwoFlowsPublishingLeaveTheNewestWhole)
{
    uint32_t even = 2, odd = 3;
    pthread_t a, b;
    ASSERT_EQ(0, pthread_create(&a, NULL, publish_many, &even));
    ASSERT_EQ(0, pthread_create(&b, NULL, publish_many, &odd));
    pthread_join(a, NULL);
    pthread_join(b, NULL);
    hostplat_status_flush();
    hostplat_status st;
    char err[HOSTPLAT_ERR_LEN];
    ASSERT_EQ(0, hostplat_status_load(path.c_str(), &st, err, sizeof(err))) << err;
    EXPECT_EQ(3u + 2 * 199, st.snap.serial);
    EXPECT_EQ(2u, st.snap.count);
    hostplat_status_free(&st);
}

} // namespace
