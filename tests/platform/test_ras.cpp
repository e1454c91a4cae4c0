/* test_ras.cpp - the host RAS log: each event one line of ras.log and of
 * syslog under the daemon's name, stamped with the wall clock (past 2038
 * too, or said to be unknown), cut to fit, with no descriptor kept, taken
 * past 2 GiB, a line that cannot be appended told once, and a logger that
 * reads nothing, goes or comes back holding up no event. */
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
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "clock_shim.h"
#include "host_platform.h"
#include "host_test_support.h"
#include "host_wire.h"
#include "platform.h"

namespace {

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

/* A line's stamp is the wall clock's time in UTC, past 2038 too; where the
 * clock cannot be read, or gives a time past the years a date holds, the
 * stamp says so, and the line is still taken. */
TEST(Ras, EachLineIsStampedWithTheWallClockPast2038OrSaysItHasNone)
{
    const long long past_dates = 67768036191676800LL; /* the year 2147485548 */
    struct timespec real;
    ASSERT_EQ(0, clock_gettime(CLOCK_REALTIME, &real));
    const struct {
        std::string clock;
        const char *line_start;
    } cases[] = {
        {"+" + std::to_string(HMON_TEST_PAST_2038 - (long long)real.tv_sec), "2040-01-01T00:0"},
        {HMON_TEST_CLOCK_FAIL, HOSTPLAT_STAMP_UNKNOWN " MRV 0x2F0001 f s:1 t\n"},
        {"+" + std::to_string(past_dates - (long long)real.tv_sec),
         HOSTPLAT_STAMP_UNKNOWN " MRV 0x2F0001 f s:1 t\n"},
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

/* A line longer than 1022 bytes is cut there, still ending in its newline
 * (a long source file name, say); the text alone is cut at 511 bytes. */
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

/* A /dev of its own for this child, or exit 2 when it cannot be had. */
void private_dev()
{
    if (unshare(CLONE_NEWNS) != 0 || mount(NULL, "/", NULL, MS_REC | MS_PRIVATE, NULL) != 0 ||
        mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755") != 0)
        _exit(2);
}

/* /dev/log bound by a socket nobody reads yet; returns that socket, or
 * exits 2. */
int bind_dev_log()
{
    struct sockaddr_un sa;
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);

    memset(&sa, 0, sizeof(sa));
    sa.sun_family = AF_UNIX;
    strcpy(sa.sun_path, "/dev/log");
    if (fd < 0 || bind(fd, (struct sockaddr *)&sa, sizeof(sa)) != 0)
        _exit(2);
    return fd;
}

int private_dev_log()
{
    private_dev();
    return bind_dev_log();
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
    std::string long_file(2000, 'f');
    int fd = private_dev_log();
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

void log_event(int i)
{
    rasevt_log2("healthmon", "hmon_reparse_config", 111, "MRV", rasevt_gethndl_internal(), 0, 0,
                0x2F0001u, "event %d", i);
}

/* How many copies the logger on fd holds; takes them. */
int drain_log(int fd)
{
    char buf[2048];
    int n = 0;

    while (recv(fd, buf, sizeof(buf), MSG_DONTWAIT) > 0)
        n++;
    return n;
}

/* Fills the queue of the logger at /dev/log from a writer of the test's. */
void fill_log()
{
    struct sockaddr_un sa;
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);

    memset(&sa, 0, sizeof(sa));
    sa.sun_family = AF_UNIX;
    strcpy(sa.sun_path, "/dev/log");
    if (fd < 0 || connect(fd, (struct sockaddr *)&sa, sizeof(sa)) != 0)
        _exit(3);
    while (send(fd, "x", 1, MSG_DONTWAIT) == 1) {
    }
    close(fd);
}

/* bind_dev_log's socket moved off descriptor 0, which stays free for the
 * platform's own. */
int logger_above_zero()
{
    int fd = bind_dev_log();
    int high = fcntl(fd, F_DUPFD_CLOEXEC, 10);

    close(fd);
    if (high < 0)
        _exit(3);
    return high;
}

/* In a /dev of its own, with standard input closed so that the platform's
 * socket to the logger is descriptor 0, and its standard error to err_path:
 * one event with no logger at all; then `count` into a logger that reads
 * none, a drain and one more; `count` more, a drain, the logger gone, two
 * events, one after the logger was started again; `count` more, a drain and
 * one after it was started once more; one after it was started with its
 * queue full, and one more; then one with no descriptor to be had. Writes
 * how many copies the five drains found to out_fd; exits 7 when the copy
 * after the full queue did not come. Exits 6 when a descriptor outlived an event with
 * no logger, 5 when one outlived rasevt_exit. */
void stalled_logger_child(int out_fd, const char *err_path, int count)
{
    int err = -1;
    int drained[5] = {0, 0, 0, 0, 0};
    struct rlimit lim, none;

    private_dev();
    err = open(err_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    /* The run directory the platform holds is open before descriptor 0 is
     * let go. */
    if (err < 0 || dup2(err, STDERR_FILENO) < 0 || getrlimit(RLIMIT_NOFILE, &lim) != 0 ||
        hostplat_make_rundir() != 0)
        _exit(3);
    close(STDIN_FILENO);
    if (lowest_free_fd() != STDIN_FILENO)
        _exit(3);
    rasevt_init("chassis", 0, "hmond");
    log_event(-1); /* no logger: dropped unsaid, nothing kept */
    if (lowest_free_fd() != STDIN_FILENO)
        _exit(6);
    int log_fd = logger_above_zero();
    for (int i = 0; i < count; i++)
        log_event(i);
    drained[0] = drain_log(log_fd);
    log_event(count);
    drained[1] = drain_log(log_fd);
    /* A second spell, then the logger gone while it lasts: copies that find
     * no logger end no spell. Then the logger started again, on a new
     * socket at /dev/log, takes the next copy, and the spell's count comes. */
    for (int i = 0; i < count; i++)
        log_event(i);
    drained[2] = drain_log(log_fd);
    close(log_fd);
    unlink("/dev/log");
    log_event(count + 1); /* refused on the socket held, and none to connect to */
    log_event(count + 1); /* none to connect to */
    hostplat_notice("T", "the logger is gone");
    log_fd = logger_above_zero();
    log_event(count + 1);
    drain_log(log_fd);
    /* A third spell, and the logger started again while it lasts, between
     * two copies: the socket the platform holds is refused, and connected
     * anew for the same copy, which ends the spell. */
    for (int i = 0; i < count; i++)
        log_event(i);
    drained[3] = drain_log(log_fd);
    close(log_fd);
    unlink("/dev/log");
    log_fd = logger_above_zero();
    hostplat_notice("T", "the logger is back");
    log_event(count + 1);
    drained[4] = drain_log(log_fd);
    /* Started again with its queue already full (another writer was
     * quicker): the copy sent on the new connection is lost and told. */
    close(log_fd);
    unlink("/dev/log");
    log_fd = logger_above_zero();
    fill_log();
    log_event(count + 2);
    drain_log(log_fd);
    log_event(count + 2);
    if (drain_log(log_fd) != 1)
        _exit(7);
    rasevt_exit();
    if (lowest_free_fd() != STDIN_FILENO)
        _exit(5);
    /* No descriptor to be had: 0 held and the limit at 1 (poll of
     * standard error still allowed one). */
    int hold = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    none = lim;
    none.rlim_cur = 1;
    if (hold != STDIN_FILENO || setrlimit(RLIMIT_NOFILE, &none) != 0)
        _exit(3);
    log_event(count + 2); /* ras.log's notice, nothing of the logger */
    setrlimit(RLIMIT_NOFILE, &lim);
    close(hold);
    std::string said = std::to_string(drained[0]) + " " + std::to_string(drained[1]) + " " +
                       std::to_string(drained[2]) + " " + std::to_string(drained[3]) + " " +
                       std::to_string(drained[4]);
    if (write(out_fd, said.c_str(), said.size()) != (ssize_t)said.size())
        _exit(4);
    _exit(0);
}

/* A logger that takes no more (its queue full, nobody reading) holds up no
 * event: each is still one line of ras.log, the first copy lost is told
 * once, and the count of those lost once the logger takes one again. The
 * logger's one socket, on descriptor 0 here, is kept across events and let
 * go at rasevt_exit; none is kept while there is no logger, whose copies
 * are dropped unsaid; a logger started again gets the next copy; without a
 * descriptor only ras.log's line is told. */
TEST(Ras, ALoggerThatReadsNothingHoldsUpNoEvent)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for a /dev of its own";
    const int count = 40;
    TempRunDir rd;
    std::string err_path = rd.dir + "/stderr";
    int out[2];
    ASSERT_EQ(0, pipe2(out, O_CLOEXEC));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
        stalled_logger_child(out[1], err_path.c_str(), count);
    close(out[1]);
    /* A child whose logging blocked would never write: the read would wait
     * for ever, so the exit is waited for first, with a bound. */
    int status = -1;
    bool ended = wait_until([&] { return waitpid(pid, &status, WNOHANG) != 0; }, 30);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, NULL, 0);
    }
    ASSERT_TRUE(ended) << "logging into a full logger queue blocked";
    char buf[64] = "";
    ssize_t n = read(out[0], buf, sizeof(buf) - 1);
    close(out[0]);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 2)
        GTEST_SKIP() << "no private /dev/log here";
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "3: no descriptor 0 to be had; 5: a descriptor outlived rasevt_exit; 6: one was "
           "kept with no logger; 7: the copy after a full queue did not come; status " << status;
    ASSERT_GT(n, 0);
    buf[n] = '\0';
    int first = 0, second = 0, third = 0, fourth = 0, fifth = 0;
    ASSERT_EQ(5, sscanf(buf, "%d %d %d %d %d", &first, &second, &third, &fourth, &fifth)) << buf;
    ASSERT_GT(first, 0) << "the logger took no copy at all";
    ASSERT_LT(first, count) << "the logger's queue never filled";
    EXPECT_EQ(1, second) << "the copy after the spell did not reach the logger";
    ASSERT_LT(third, count) << "the logger's queue never filled again";
    ASSERT_LT(fourth, count) << "the logger's queue never filled a third time";
    EXPECT_EQ(1, fifth) << "the logger started again got no copy";

    std::string log = read_file(rd.in_run(HOSTPLAT_RAS_LOG));
    EXPECT_EQ(3 * count + 8, std::count(log.begin(), log.end(), '\n')) << log;
    std::string said = read_file(err_path);
    const std::string counted = "RAS - platform copies the system logger did not take: ";
    std::string one = counted + std::to_string(count - first) + " lost\n";
    std::string two = counted + std::to_string(count - third) + " lost\n";
    std::string three = counted + std::to_string(count - fourth) + " lost\n";
    EXPECT_EQ(4, count_lines_with(said, "RAS - platform copy to the system logger at /dev/log "
                                        "lost: "))
        << said;
    EXPECT_NE(std::string::npos, said.find(one)) << said;
    /* The second spell's count comes once the logger is back, not while it
     * is gone; the third's with the copy the logger started again took. */
    size_t gone = said.find("T - platform the logger is gone\n");
    size_t back = said.find("T - platform the logger is back\n");
    ASSERT_NE(std::string::npos, gone) << said;
    ASSERT_NE(std::string::npos, back) << said;
    size_t second_count = said.find(two, gone);
    EXPECT_LT(second_count, back) << said;
    EXPECT_NE(std::string::npos, said.find(three, back)) << said;
    /* The copy lost on the new connection to a full queue is a spell. */
    EXPECT_NE(std::string::npos, said.find(counted + "1 lost\n", back)) << said;
    EXPECT_EQ(1, count_lines_with(said, "RAS - platform line not appended: ")) << said;
    EXPECT_EQ(11, std::count(said.begin(), said.end(), '\n')) << said;
}

} // namespace
