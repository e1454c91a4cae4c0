/* test_ras.cpp - the host RAS log: each event one line of ras.log and of
 * syslog under the daemon's name, cut to fit, with no descriptor kept, and
 * a line that cannot be appended told once. */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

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

} // namespace
