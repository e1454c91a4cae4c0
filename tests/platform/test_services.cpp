/* test_services.cpp - the host trace facility, RAS log and HA-manager client:
 * one stderr line per trace call, pending levels, ras.log lines (and the
 * notice of one that cannot be appended), the role file and event datagrams
 * that never block; and the severity names that every platform shares. */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_platform.h"
#include "clock_shim.h"
#include "host_test_support.h"
#include "host_wire.h"
#include "platform.h"

namespace {

dbg_module_t mod_T = {"HMON", 0, 0, 0};

/* "/", not /dev/null: a child with a /dev of its own has no /dev/null. */
int lowest_free_fd()
{
    int fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (fd >= 0)
        close(fd);
    return fd;
}
dbg_module_entry_t table_T[] = {{"HMON", &mod_T}, {"", NULL}};

struct TraceCase {
    const char *name;
    const char *text;
    const char *expect; /* the line's text part */
};

void PrintTo(const TraceCase &c, std::ostream *os) { *os << c.name; }

class TraceLineTest : public ::testing::TestWithParam<TraceCase> {};

TEST_P(TraceLineTest, WritesExactlyOneLine)
{
    const TraceCase &c = GetParam();
    std::string out;
    {
        StderrCapture cap;
        EXPECT_EQ(0, log_debug("healthmon", 123, &mod_T, 4, "%s", c.text));
        out = cap.text();
    }
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(1, std::count(out.begin(), out.end(), '\n')) << out;
    EXPECT_EQ('\n', out.back());
    std::string tail = std::string(" HMON 4 healthmon:123 ") + c.expect + "\n";
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(tail, out.substr(out.size() - tail.size())) << out;
    /* UTC time first: 2024-05-01T12:00:00.123Z */
    EXPECT_EQ('T', out[10]);
    EXPECT_EQ('Z', out[23]);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TraceLineTest,
    ::testing::Values(TraceCase{"TrailingNewline", "HMON:Start monitoring\n", "HMON:Start monitoring"},
                      TraceCase{"NoNewline", "reparse", "reparse"},
                      TraceCase{"SeveralTrailing", "a\n\n\n", "a"},
                      TraceCase{"InnerNewline", "a\nb\n", "a b"},
                      TraceCase{"CarriageReturns", "a\rb\r\n\r", "a b"},
                      TraceCase{"Empty", "", ""},
                      TraceCase{"OnlyANewline", "\n", ""},
                      TraceCase{"LeadingNewline", "\na", " a"}),
    [](const ::testing::TestParamInfo<TraceCase> &info) { return info.param.name; });

TEST(TraceLine, OverlongTextIsCutButStillOneLine)
{
    std::string big(5000, 'x');
    std::string out;
    {
        StderrCapture cap;
        log_debug("healthmon", 1, &mod_T, 9, "%s\n", big.c_str());
        out = cap.text();
    }
    EXPECT_EQ(1, std::count(out.begin(), out.end(), '\n'));
    EXPECT_EQ('\n', out.back());
}

TEST(TraceLevel, StartLevelWaitsForTheFirstTracePoint)
{
    /* Without the variable the start level is 4; with it, whatever it says. */
    const struct {
        const char *env;
        int32_t level;
    } cases[] = {{NULL, HOSTPLAT_TRACE_LEVEL_DEFAULT}, {"", HOSTPLAT_TRACE_LEVEL_DEFAULT},
                 {"0", 0}, {"7", 7}, {"9", 9}, {"12", 12}};
    ASSERT_EQ(4, HOSTPLAT_TRACE_LEVEL_DEFAULT);
    for (const auto &c : cases) {
        std::string shown = c.env != NULL ? c.env : "(unset)";
        mod_T.level = 3;
        if (c.env != NULL)
            setenv(HOSTPLAT_TRACE_LEVEL_ENV, c.env, 1);
        else
            unsetenv(HOSTPLAT_TRACE_LEVEL_ENV);
        EXPECT_EQ(0, dbgInit(0, table_T)) << shown;
        unsetenv(HOSTPLAT_TRACE_LEVEL_ENV);
        EXPECT_EQ(3, mod_T.level) << shown;
        int token = isDebugLevelChanged();
        ASSERT_NE(0, token) << shown;
        EXPECT_EQ(-1, processDebugLevelChange(0)) << shown; /* no token: nothing applied */
        EXPECT_EQ(3, mod_T.level) << shown;
        EXPECT_EQ(0, processDebugLevelChange(token)) << shown;
        EXPECT_EQ(c.level, mod_T.level) << shown;
        EXPECT_EQ(0, isDebugLevelChanged()) << shown;
        /* A token applied already applies nothing, and says so. */
        mod_T.level = 3;
        EXPECT_EQ(-1, processDebugLevelChange(token)) << shown;
        EXPECT_EQ(3, mod_T.level) << shown;
        hostplat_trace_reset();
    }
}

/* The first 16 modules of a longer table follow level changes; the rest
 * are left as they are, and nothing is written beyond the 16. */
TEST(TraceLevel, SixteenModulesFollowAChangeAndTheRestAreLeftAlone)
{
    dbg_module_t mods[18];
    dbg_module_entry_t table[19];
    std::string names[18];
    for (int i = 0; i < 18; i++) {
        names[i] = "M" + std::to_string(i);
        mods[i] = dbg_module_t{names[i].c_str(), 0, 3, 0};
        table[i] = dbg_module_entry_t{names[i].c_str(), &mods[i]};
    }
    table[18] = dbg_module_entry_t{"", NULL};
    unsetenv(HOSTPLAT_TRACE_LEVEL_ENV);
    dbgInit(0, table);
    EXPECT_EQ(0, processDebugLevelChange(isDebugLevelChanged()));
    for (int i = 0; i < 18; i++)
        EXPECT_EQ(i < 16 ? HOSTPLAT_TRACE_LEVEL_DEFAULT : 3, mods[i].level) << names[i];
    hostplat_trace_reset();
}

/* A reset forgets the modules and the change pending, so that each test
 * starts alone: nothing waits afterwards, and only a table registered
 * after it follows the next change. */
TEST(TraceLevel, AResetForgetsTheModulesAndThePendingChange)
{
    dbg_module_t other = {"OTHER", 0, 3, 0};
    dbg_module_entry_t other_table[] = {{"OTHER", &other}, {"", NULL}};
    unsetenv(HOSTPLAT_TRACE_LEVEL_ENV);
    mod_T.level = 3;
    dbgInit(0, table_T);
    hostplat_trace_reset();
    EXPECT_EQ(0, isDebugLevelChanged());
    EXPECT_EQ(-1, processDebugLevelChange(1));
    EXPECT_EQ(3, mod_T.level);
    dbgInit(0, other_table);
    EXPECT_EQ(0, processDebugLevelChange(isDebugLevelChanged()));
    EXPECT_EQ(HOSTPLAT_TRACE_LEVEL_DEFAULT, other.level);
    EXPECT_EQ(3, mod_T.level) << "a module forgotten still follows";
    hostplat_trace_reset();
}

/* Each event is one line of ras.log, said nowhere else, with no descriptor
 * kept; the text is formatted, and a caller with standard input closed (the
 * log then opened as descriptor 0) gets its line too. */
TEST(Ras, EachEventIsOneLineOfRasLog)
{
    TempRunDir rd;
    std::string said;
    {
        StderrCapture cap;
        EXPECT_EQ(0, rasevt_init("chassis", 0, "hmond"));
        EXPECT_EQ(0, rasevt_log2("healthmon", "hmond_main", 636, "MRV", rasevt_gethndl_internal(),
                                 0, 0, 0x2F0001u, "configuration file error"));
        int free_fd = lowest_free_fd();
        EXPECT_EQ(0, rasevt_log2("healthmon", "hmon_reparse_config", 451, "MRV",
                                 rasevt_gethndl_internal(), 0, 0, 0x2F0001u,
                                 "configuration file error in %s at line %d", "hmon.cfg", 12));
        EXPECT_EQ(free_fd, lowest_free_fd()) << "an event kept a descriptor";
        int saved = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
        close(STDIN_FILENO);
        rasevt_log2("healthmon", "hmon_loop", 7, "MRV", rasevt_gethndl_internal(), 0, 0,
                    0x2F0002u, "through descriptor 0");
        if (saved >= 0) {
            dup2(saved, STDIN_FILENO);
            close(saved);
        }
        EXPECT_EQ(0, rasevt_exit());
        said = cap.text();
    }
    EXPECT_EQ("", said);

    std::string log = read_file(rd.in_run(HOSTPLAT_RAS_LOG));
    EXPECT_EQ(3, std::count(log.begin(), log.end(), '\n')) << log;
    EXPECT_EQ(1, count_lines_with(
                     log, "Z MRV 0x2F0001 hmond_main healthmon:636 configuration file error"))
        << log;
    EXPECT_EQ(1, count_lines_with(log, " hmon_reparse_config healthmon:451 configuration file "
                                       "error in hmon.cfg at line 12"))
        << log;
    EXPECT_EQ(1, count_lines_with(log, " 0x2F0002 hmon_loop healthmon:7 through descriptor 0"));
}

/* A line longer than 1022 bytes is cut there, still ending in its newline
 * (a long source file name, say); the text alone is cut at 511 bytes. */
/* A line's stamp is the wall clock's time in UTC, past 2038 too; where the
 * clock cannot be read the stamp says so, and the line is still taken. */
TEST(Ras, EachLineIsStampedWithTheWallClockPast2038OrSaysItHasNone)
{
    struct timespec real;
    ASSERT_EQ(0, clock_gettime(CLOCK_REALTIME, &real));
    const struct {
        std::string clock;
        const char *line_start;
    } cases[] = {
        {"+" + std::to_string(HMON_TEST_PAST_2038 - (long long)real.tv_sec), "2040-01-01T00:0"},
        {HMON_TEST_CLOCK_FAIL, HOSTPLAT_STAMP_UNKNOWN " MRV 0x2F0001 f s:1 t\n"},
    };
    for (const auto &c : cases) {
        TempRunDir rd;
        setenv(HMON_TEST_CLOCK_ENV, c.clock.c_str(), 1);
        int rc = rasevt_log2("s", "f", 1, "MRV", rasevt_gethndl_internal(), 0, 0, 0x2F0001u, "t");
        unsetenv(HMON_TEST_CLOCK_ENV);
        EXPECT_EQ(0, rc) << c.clock;
        std::string log = read_file(rd.in_run(HOSTPLAT_RAS_LOG));
        EXPECT_EQ(0u, log.find(c.line_start)) << c.clock << ": " << log;
    }
}

/* The platform's clock for waits is the monotonic one, never the wall
 * clock (one set back would hold every wait off), but the wall clock where
 * the monotonic one cannot be read (so that waits still end). The two are
 * decades apart, so either is told from the other. */
TEST(Clocks, WaitsGoByTheMonotonicClockAndByTheWallClockOnlyWithoutIt)
{
    const struct {
        const char *clock;
        clockid_t like;
    } cases[] = {{"", CLOCK_MONOTONIC}, {HMON_TEST_CLOCK_FAIL_MONOTONIC, CLOCK_REALTIME}};
    for (const auto &c : cases) {
        setenv(HMON_TEST_CLOCK_ENV, c.clock, 1);
        int64_t got = hostplat_mono_ms();
        unsetenv(HMON_TEST_CLOCK_ENV);
        struct timespec ts;
        ASSERT_EQ(0, clock_gettime(c.like, &ts));
        int64_t want = (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
        EXPECT_LE(want - 1000, got) << c.clock;
        EXPECT_GE(want, got) << c.clock;
    }
}

/* A ras.log past 2 GiB (sparse here) still takes lines, at its end. */
TEST(Ras, ALogPast2GiBStillTakesLines)
{
    TempRunDir rd;
    const off_t had = ((off_t)1 << 31) + 52;
    const std::string path = rd.in_run(HOSTPLAT_RAS_LOG);

    ASSERT_EQ(0, hostplat_make_rundir());
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << strerror(errno);
    ASSERT_EQ(0, ftruncate(fd, had)) << strerror(errno);
    close(fd);
    ASSERT_EQ(0, rasevt_log2("s", "f", 1, "MRV", rasevt_gethndl_internal(), 0, 0, 0x2F0001u,
                             "past 2 GiB"));
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    ASSERT_GT(st.st_size, had) << "the line was not appended";
    std::string tail((size_t)(st.st_size - had), '\0');
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ((ssize_t)tail.size(), pread(fd, &tail[0], tail.size(), had));
    close(fd);
    EXPECT_EQ(" MRV 0x2F0001 f s:1 past 2 GiB\n", tail.substr(tail.find(' '))) << tail;
}

TEST(Ras, ALineIsCutTo1022BytesAndItsNewline)
{
    /* "<stamp> MRV 0x2F0001 f <file>:1 t": the stamp is 20 bytes. */
    const size_t fixed = 20 + 1 + 3 + 1 + 8 + 1 + 1 + 1 + 2 + 1 + 1;
    const size_t lengths[] = {1020, 1021, 1022, 1023, 1024, 2000};

    for (size_t total : lengths) {
        TempRunDir rd;
        std::string file(total - fixed, 'f');
        rasevt_log2(file.c_str(), "f", 1, "MRV", rasevt_gethndl_internal(), 0, 0, 0x2F0001u, "t");
        std::string log = read_file(rd.in_run(HOSTPLAT_RAS_LOG));
        size_t want = std::min(total, (size_t)1022);
        ASSERT_EQ(want + 1, log.size()) << total;
        EXPECT_EQ('\n', log.back()) << total;
        EXPECT_EQ(std::string::npos, log.find('\0')) << total;
        EXPECT_EQ(" MRV 0x2F0001 f " + (file + ":1 t").substr(0, want - 36) + "\n",
                  log.substr(20))
            << total;
    }
    TempRunDir rd;
    std::string text(600, 'x');
    rasevt_log2("s", "f", 1, "MRV", rasevt_gethndl_internal(), 0, 0, 0x2F0001u, "%s", text.c_str());
    std::string log = read_file(rd.in_run(HOSTPLAT_RAS_LOG));
    EXPECT_EQ(" MRV 0x2F0001 f s:1 " + std::string(511, 'x') + "\n", log.substr(20));
}

/* A ras.log that cannot grow (here at the file size limit, as when its
 * disk is full) loses the event's line, keeps what it had, and one notice
 * says so. */
TEST(Ras, ALineThatCannotBeAppendedIsToldOnce)
{
    TempRunDir rd;
    std::string had = std::string(4095, 'o') + "\n";
    struct sigaction ignore, old_act;
    struct rlimit old, limit;
    std::string said;

    ASSERT_EQ(0, hostplat_make_rundir());
    ASSERT_TRUE(write_file(rd.in_run(HOSTPLAT_RAS_LOG), had, 0600));
    memset(&ignore, 0, sizeof(ignore));
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(0, sigaction(SIGXFSZ, &ignore, &old_act));
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old));
    limit = old;
    limit.rlim_cur = had.size();
    {
        StderrCapture cap;
        ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &limit));
        rasevt_log2("healthmon", "hmond_main", 636, "MRV", rasevt_gethndl_internal(), 0, 0,
                    0x2F0001u, "configuration file error");
        setrlimit(RLIMIT_FSIZE, &old);
        said = cap.text();
    }
    sigaction(SIGXFSZ, &old_act, NULL);
    EXPECT_EQ(1, count_lines_with(said, std::string("cannot append to ") + rd.run + "/" +
                                            HOSTPLAT_RAS_LOG))
        << said;
    EXPECT_EQ(1, std::count(said.begin(), said.end(), '\n')) << said;
    EXPECT_EQ(had, read_file(rd.in_run(HOSTPLAT_RAS_LOG)));
}

/* Takes the datagram syslog sent to `fd`, if any, and writes it as one
 * line to out_fd. */
void relay_datagram(int fd, int out_fd)
{
    char buf[2048];
    ssize_t n = recv(fd, buf, sizeof(buf) - 1, MSG_DONTWAIT);

    if (n < 0)
        n = 0;
    buf[n++] = '\n';
    if (write(out_fd, buf, (size_t)n) != n)
        _exit(4);
}

/* In a child with a /dev of its own (a private mount namespace) that binds
 * /dev/log: logs one event after rasevt_init with each name in turn, then
 * one whose line is cut (from a 2000-byte file name), and writes what
 * syslog received, one datagram a line, to out_fd. Exits 2 when no private
 * /dev and /dev/log can be had. */
void syslog_child(int out_fd, const char *const *names, size_t count)
{
    struct sockaddr_un sa;
    std::string long_file(2000, 'f');
    int fd;

    if (unshare(CLONE_NEWNS) != 0 || mount(NULL, "/", NULL, MS_REC | MS_PRIVATE, NULL) != 0 ||
        mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755") != 0)
        _exit(2);
    fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    memset(&sa, 0, sizeof(sa));
    sa.sun_family = AF_UNIX;
    strcpy(sa.sun_path, "/dev/log");
    if (fd < 0 || bind(fd, (struct sockaddr *)&sa, sizeof(sa)) != 0)
        _exit(2);
    int fds_before = lowest_free_fd();
    if (fds_before < 0)
        _exit(3);
    for (size_t i = 0; i < count; i++) {
        rasevt_init("chassis", 0, names[i]);
        rasevt_log2("healthmon", "hmond_main", 636, "MRV", rasevt_gethndl_internal(), 0, 0,
                    0x2F0001u, "configuration file error");
        rasevt_exit();
        relay_datagram(fd, out_fd);
    }
    rasevt_init("chassis", 0, "hmond");
    rasevt_log2(long_file.c_str(), "f", 1, "MRV", rasevt_gethndl_internal(), 0, 0, 0x2F0001u, "t");
    rasevt_exit();
    relay_datagram(fd, out_fd);
    if (lowest_free_fd() != fds_before)
        _exit(5); /* the log's socket outlived rasevt_exit */
    _exit(0);
}

/* syslog gets the same line, without the log's time stamp (it adds its
 * own), as an error of the daemon facility under the daemon's name (cut to
 * 31 bytes); a name left empty keeps the one given before, a long line is
 * cut where ras.log's is, and rasevt_exit lets go of syslog's socket. */
TEST(Ras, EachEventGoesToSyslogUnderTheDaemonsName)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for a /dev of its own";
    TempRunDir rd;
    /* The name is kept to 31 bytes. */
    std::string longest(31, 'n'), longer(40, 'n');
    const char *const names[] = {"hmond-ras", "", longest.c_str(), longer.c_str()};
    int out[2];
    ASSERT_EQ(0, pipe2(out, O_CLOEXEC));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
        syslog_child(out[1], names, 4);
    close(out[1]);
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof(buf))) > 0)
        got.append(buf, (size_t)n);
    close(out[0]);
    int status = wait_exit(pid);
    if (status == 2)
        GTEST_SKIP() << "no private /dev/log here";
    ASSERT_EQ(0, status);
    /* <27> is LOG_DAEMON | LOG_ERR */
    std::string line = "hmond-ras[" + std::to_string(pid) +
                       "]: MRV 0x2F0001 hmond_main healthmon:636 configuration file error";
    EXPECT_EQ(2, count_lines_with(got, line)) << got;
    EXPECT_EQ(2, count_lines_with(got, " " + longest + "[" + std::to_string(pid) + "]: MRV "))
        << got;
    EXPECT_EQ(5, count_lines_with(got, "<27>")) << got;
    /* The last line of ras.log, after its stamp: the long one, cut. */
    std::string log = read_file(rd.in_run(HOSTPLAT_RAS_LOG));
    ASSERT_GT(log.size(), 1022u) << log;
    std::string last = log.substr(log.size() - 1023);
    ASSERT_EQ(" MRV 0x2F0001 f " + std::string(1022 - 36, 'f') + "\n", last.substr(20));
    EXPECT_NE(std::string::npos,
              got.find("hmond[" + std::to_string(pid) + "]: " + last.substr(21)))
        << got;
}

/* Only "standby" and a missing file mean standby: a role that cannot be
 * known counts as active, so that no test runs on a CP that might be. */
TEST(Ham, StatusIsStandbyOnlyWhileTheRoleFileIsMissingOrSaysStandby)
{
    TempRunDir rd;
    EXPECT_EQ(0u, getHAMStat()); /* no run directory at all */
    ASSERT_EQ(0, hostplat_make_rundir());
    EXPECT_EQ(0u, getHAMStat());
    int free_fd = lowest_free_fd(); /* the run directory's is held from here on */
    const struct {
        const char *content;
        uint32_t stat;
    } cases[] = {{"active\n", HAM_STAT_ACTIVE}, {"standby\n", 0}, {"active", HAM_STAT_ACTIVE},
                 {"standby", 0}, {"standby since 12:00\n", 0}, {"", HAM_STAT_ACTIVE},
                 {"activ\n", HAM_STAT_ACTIVE}, {"actively\n", HAM_STAT_ACTIVE},
                 {"standbyandmore\n", HAM_STAT_ACTIVE}};
    for (const auto &c : cases) {
        ASSERT_TRUE(write_file(rd.in_run(HOSTPLAT_HAMD_ROLE), c.content, 0600));
        EXPECT_EQ(c.stat, getHAMStat()) << "role file: " << c.content;
    }
    /* The role is read on every poll: a descriptor kept per reading would
     * use them all up within hours. */
    EXPECT_EQ(free_fd, lowest_free_fd());
    /* Standard input closed, the role file is read through descriptor 0. */
    ASSERT_TRUE(write_file(rd.in_run(HOSTPLAT_HAMD_ROLE), "standby\n", 0600));
    int saved = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    close(STDIN_FILENO);
    EXPECT_EQ(0u, getHAMStat()) << "role file read through descriptor 0";
    if (saved >= 0) {
        dup2(saved, STDIN_FILENO);
        close(saved);
    }
}

/* getHAMStat in a child that first sets up a fault with `fault` (false
 * when it cannot here): the child's exit status (0: counted as active, 1:
 * not, 2: no fault) and all it wrote to standard error. */
struct RoleChild {
    int status;
    std::string err;
};

RoleChild role_in_child(bool (*fault)(const TempRunDir &rd), const TempRunDir &rd)
{
    RoleChild got = {-1, ""};
    int err[2];
    if (pipe2(err, O_CLOEXEC) != 0)
        return got;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(err[1], STDERR_FILENO);
        if (!fault(rd))
            _exit(2);
        _exit(getHAMStat() == HAM_STAT_ACTIVE ? 0 : 1);
    }
    close(err[1]);
    char buf[4096];
    ssize_t n;
    while (pid > 0 && (n = read(err[0], buf, sizeof(buf))) > 0)
        got.err.append(buf, (size_t)n);
    close(err[0]);
    got.status = wait_exit(pid);
    return got;
}

/* /proc's page map, which takes no read of that size, bound over the role
 * file in the child's own mount namespace. */
bool role_file_unreadable(const TempRunDir &rd)
{
    std::string role = rd.in_run(HOSTPLAT_HAMD_ROLE);

    if (unshare(CLONE_NEWNS) != 0 || mount(NULL, "/", NULL, MS_REC | MS_PRIVATE, NULL) != 0 ||
        mount("/proc/self/pagemap", role.c_str(), NULL, MS_BIND, NULL) != 0)
        return false;
    /* The directory held was opened before the bind: named anew, it is
     * opened again, in this namespace. */
    setenv(HOSTPLAT_RUN_DIR_ENV, (rd.run + "/").c_str(), 1);
    return true;
}

/* Looking at an entry of the run directory (a stat that follows no link)
 * fails with an I/O error, as on a failing disk, while the directory
 * itself can still be opened and checked. */
bool run_dir_entries_fail(const TempRunDir &)
{
    return fail_entry_lookups_with_eio();
}

/* A role file that cannot be read, or cannot even be looked at, counts as
 * active, told with its own reason: the run directory, which is fine, is
 * not the one blamed. */
TEST(Ham, RoleFileThatCannotBeReadOrLookedAtCountsAsActiveWithTheReason)
{
    const struct {
        const char *content;
        bool (*fault)(const TempRunDir &rd);
        bool needs_root; /* to bind a file over the role file */
        const char *missing; /* why the fault cannot be made here */
        const char *line;
    } cases[] = {
        {"", role_file_unreadable, true, "no mount namespace of its own",
         "hamd.role: cannot read it: Invalid argument: counted as active"},
        {"standby\n", run_dir_entries_fail, false, "no system call filter",
         "hamd.role: cannot look at it: Input/output error: counted as active"},
    };
    int tried = 0;
    for (const auto &c : cases) {
        if (c.needs_root && geteuid() != 0)
            continue;
        TempRunDir rd;
        ASSERT_EQ(0, hostplat_make_rundir());
        ASSERT_TRUE(write_file(rd.in_run(HOSTPLAT_HAMD_ROLE), c.content, 0600));
        RoleChild got = role_in_child(c.fault, rd);
        if (got.status == 2) {
            std::cout << "not tried: " << c.missing << " here\n";
            continue;
        }
        tried++;
        EXPECT_EQ(0, got.status) << c.line << ": the role was not counted as active";
        EXPECT_EQ(1, count_lines_with(got.err, c.line)) << got.err;
    }
    if (tried == 0)
        GTEST_SKIP() << "neither fault can be made here";
}

/* Only a change of the role file's state is told, once, in words that fit
 * it: nothing while it reads as it did (a missing file and one that says
 * standby read alike), and no error text of a call that was never made. */
TEST(Ham, RoleFileTellsOnlyAChangeOfItsState)
{
    TempRunDir rd;
    ASSERT_EQ(0, hostplat_make_rundir());
    std::string quiet, too_long;
    {
        StderrCapture earlier; /* whatever an earlier reading left is told here */
        EXPECT_EQ(0u, getHAMStat()); /* no role file yet */
    }
    ASSERT_TRUE(write_file(rd.in_run(HOSTPLAT_HAMD_ROLE), "standby\n", 0600));
    {
        StderrCapture cap;
        EXPECT_EQ(0u, getHAMStat());
        EXPECT_EQ(0u, getHAMStat());
        quiet = cap.text();
    }
    EXPECT_EQ("", quiet);
    setenv(HOSTPLAT_RUN_DIR_ENV, (rd.dir + "/" + std::string(5000, 'd')).c_str(), 1);
    {
        StderrCapture cap;
        EXPECT_EQ(HAM_STAT_ACTIVE, getHAMStat());
        too_long = cap.text();
    }
    EXPECT_EQ(1, count_lines_with(too_long, "hamd.role: run directory refused: File name too "
                                            "long: counted as active"))
        << too_long;
    EXPECT_EQ(std::string::npos, too_long.find("Operation not permitted")) << too_long;
}

int bind_dgram(const std::string &path)
{
    struct sockaddr_un sa;
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);

    memset(&sa, 0, sizeof(sa));
    sa.sun_family = AF_UNIX;
    strcpy(sa.sun_path, path.c_str());
    if (bind(fd, (struct sockaddr *)&sa, sizeof(sa)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

/* Out of descriptors the event socket cannot be made: the event is lost
 * with the reason, and the next one, with descriptors to spare, goes. The
 * first of this file's tests to send one, as the socket is made only once. */
TEST(Ham, EventWithNoDescriptorLeftIsLostAndTheNextGoes)
{
    TempRunDir rd;
    ASSERT_EQ(0, hostplat_make_rundir());
    int fd = bind_dgram(rd.in_run(HOSTPLAT_HAMD_SOCK));
    ASSERT_GE(fd, 0);
    unsigned char ev[HOSTPLAT_EVENT_SIZE] = {0};
    unsigned char got[HOSTPLAT_EVENT_SIZE];
    struct rlimit old, none;
    std::vector<int> held;
    int spare, rc;
    std::string out;

    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &old));
    none = old;
    {
        StderrCapture cap;
        none.rlim_cur = (rlim_t)lowest_free_fd() + 8;
        ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &none));
        while ((spare = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0)
            held.push_back(spare);
        rc = ham_hmon_events((const struct hmon_event *)ev);
        for (int h : held)
            close(h);
        setrlimit(RLIMIT_NOFILE, &old);
        out = cap.text();
    }
    if (rc == 0 && out.empty())
        GTEST_SKIP() << "the event socket was made by an earlier test in this process";
    EXPECT_EQ(-1, rc);
    EXPECT_EQ(1, count_lines_with(out, "event lost: socket: Too many open files")) << out;
    EXPECT_EQ(-1, recv(fd, got, sizeof(got), MSG_DONTWAIT)) << "the lost event went";
    EXPECT_EQ(0, ham_hmon_events((const struct hmon_event *)ev));
    EXPECT_EQ((ssize_t)sizeof(got), recv(fd, got, sizeof(got), MSG_DONTWAIT));
    close(fd);
}

TEST(Ham, EventGoesAsOneDatagramOfItsFullSize)
{
    TempRunDir rd;
    ASSERT_EQ(0, hostplat_make_rundir());
    int fd = bind_dgram(rd.in_run(HOSTPLAT_HAMD_SOCK));
    ASSERT_GE(fd, 0);
    unsigned char ev[HOSTPLAT_EVENT_SIZE];
    for (size_t i = 0; i < sizeof(ev); i++)
        ev[i] = (unsigned char)i;

    EXPECT_EQ(0, ham_hmon_events((const struct hmon_event *)ev));
    unsigned char got[HOSTPLAT_EVENT_SIZE + 8];
    ssize_t n = recv(fd, got, sizeof(got), MSG_DONTWAIT);
    ASSERT_EQ((ssize_t)HOSTPLAT_EVENT_SIZE, n);
    EXPECT_EQ(0, memcmp(ev, got, sizeof(ev)));
    EXPECT_EQ(-1, ham_hmon_events(NULL)); /* no event: nothing sent, the caller told */
    EXPECT_EQ(-1, recv(fd, got, sizeof(got), MSG_DONTWAIT));
    close(fd);
}

/* A daemon started with standard input closed gets descriptor 0 for its
 * event socket: that one is kept and used for every event, not taken for
 * none and replaced by a new socket each time. */
TEST(Ham, EventsShareOneSocketEvenWhenItIsDescriptorZero)
{
    TempRunDir rd;
    ASSERT_EQ(0, hostplat_make_rundir());
    int fd = bind_dgram(rd.in_run(HOSTPLAT_HAMD_SOCK));
    ASSERT_GE(fd, 0);
    unsigned char ev[HOSTPLAT_EVENT_SIZE] = {0};
    unsigned char got[HOSTPLAT_EVENT_SIZE];
    int saved = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);

    close(STDIN_FILENO);
    EXPECT_EQ(0, ham_hmon_events((const struct hmon_event *)ev));
    int free_fd = lowest_free_fd();
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(0, ham_hmon_events((const struct hmon_event *)ev)) << i;
    EXPECT_EQ(free_fd, lowest_free_fd()) << "an event took a socket of its own";
    if (saved >= 0) {
        if (fcntl(STDIN_FILENO, F_GETFD) < 0)
            dup2(saved, STDIN_FILENO);
        close(saved);
    }
    for (int i = 0; i < 4; i++)
        EXPECT_EQ((ssize_t)sizeof(got), recv(fd, got, sizeof(got), MSG_DONTWAIT)) << i;
    close(fd);
}

/* An event that cannot go is lost with one line that says why: the
 * stand-in missing, or something else in its socket's place or the run
 * directory's, refused before anything is sent to it. */
TEST(Ham, LostEventIsOneLineWithItsReason)
{
    const struct {
        const char *name;
        bool (*plant)(const TempRunDir &rd);
        const char *reason; /* after the socket's path or name */
    } cases[] = {
        {"no receiver", [](const TempRunDir &) { return hostplat_make_rundir() == 0; },
         ": No such file or directory"},
        {"a file in the socket's place",
         [](const TempRunDir &rd) {
             return hostplat_make_rundir() == 0 &&
                    write_file(rd.in_run(HOSTPLAT_HAMD_SOCK), "", 0600);
         },
         " refused: it is a regular file"},
        {"a file in the run directory's place",
         [](const TempRunDir &rd) { return write_file(rd.run, "", 0600); },
         " refused: it is not a directory"}};
    unsigned char ev[HOSTPLAT_EVENT_SIZE] = {0};

    for (const auto &c : cases) {
        TempRunDir rd;
        ASSERT_TRUE(c.plant(rd)) << c.name;
        std::string out;
        {
            StderrCapture cap;
            EXPECT_EQ(-1, ham_hmon_events((const struct hmon_event *)ev)) << c.name;
            out = cap.text();
        }
        std::string path = c.reason[0] == ':' ? rd.in_run(HOSTPLAT_HAMD_SOCK) : HOSTPLAT_HAMD_SOCK;
        EXPECT_EQ(1, std::count(out.begin(), out.end(), '\n')) << c.name << ": " << out;
        EXPECT_EQ(1, count_lines_with(out, "event lost: " + path + c.reason)) << c.name << ": " << out;
    }
}

/* A run directory too long for a socket address: the event is lost, with
 * one line that says why, and the caller is told. */
TEST(Ham, EventWhoseSocketPathDoesNotFitIsLostWithOneLine)
{
    TempRunDir rd;
    std::string deep = rd.dir + "/" + std::string(120, 'd');
    setenv(HOSTPLAT_RUN_DIR_ENV, deep.c_str(), 1);
    unsigned char ev[HOSTPLAT_EVENT_SIZE] = {0};
    std::string out;
    {
        StderrCapture cap;
        EXPECT_EQ(-1, ham_hmon_events((const struct hmon_event *)ev));
        out = cap.text();
    }
    EXPECT_EQ(1, std::count(out.begin(), out.end(), '\n')) << out;
    EXPECT_EQ(1, count_lines_with(out, "event lost: socket path too long"));
}

TEST(Ham, FullReceiverQueueDropsEventsInsteadOfBlocking)
{
    TempRunDir rd;
    ASSERT_EQ(0, hostplat_make_rundir());
    int fd = bind_dgram(rd.in_run(HOSTPLAT_HAMD_SOCK)); /* bound, never read */
    ASSERT_GE(fd, 0);
    unsigned char ev[HOSTPLAT_EVENT_SIZE] = {0};
    int lost = 0;
    {
        StderrCapture cap;
        /* A blocking send would hang here once the queue is full. */
        for (int i = 0; i < 5000 && lost == 0; i++)
            lost += ham_hmon_events((const struct hmon_event *)ev) != 0;
    }
    EXPECT_EQ(1, lost);
    close(fd);
}

TEST(Libraries, InitialisersSucceed)
{
    EXPECT_EQ(0, ficulibInit());
    EXPECT_EQ(0, nslibInit());
    EXPECT_EQ(0, esslibInit());
    EXPECT_EQ(0, zonelibInit());
}

/* The severity names: lower case as printed, lower or upper case as read,
 * and nothing in between. */
TEST(SeverityNames, EachCodeHasOneName)
{
    const struct {
        int32_t code;
        const char *lower;
        const char *upper;
    } rows[] = {{HMON_SEV_CRITICAL, "critical", "CRITICAL"},
                {HMON_SEV_MAJOR, "major", "MAJOR"},
                {HMON_SEV_MINOR, "minor", "MINOR"}};

    for (const auto &r : rows) {
        EXPECT_STREQ(r.lower, hmon_severity_name(r.code));
        EXPECT_EQ(r.code, hmon_severity_code(r.lower));
        EXPECT_EQ(r.code, hmon_severity_code(r.upper));
    }
    EXPECT_EQ(nullptr, hmon_severity_name(0));
    EXPECT_EQ(nullptr, hmon_severity_name(HMON_SEV_MINOR + 1));
}

TEST(SeverityNames, OtherTextsNameNoSeverity)
{
    const char *texts[] = {"Minor", "mINOR", "minor ", " minor", "mino", "minors",
                           "", "crit", "none"};

    for (const char *t : texts)
        EXPECT_EQ(0, hmon_severity_code(t)) << "\"" << t << "\"";
    EXPECT_EQ(0, hmon_severity_code(NULL));
}

} // namespace
