/* test_ham.cpp - the host HA-manager client: the role file (standby only
 * while it is missing or says so; one that cannot be read or looked at
 * counts as active; only a change of its state is told) and event datagrams
 * of their full size that never block, share one socket and say why one is
 * lost. */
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
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_platform.h"
#include "host_test_support.h"
#include "host_wire.h"
#include "platform.h"

namespace {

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

} // namespace
