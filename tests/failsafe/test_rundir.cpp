/* test_rundir.cpp - what is planted in the run directory is refused with a
 * trace line and left as it is, never opened, followed or waited on: a FIFO,
 * a link or another type in place of hmond.sock, hamd.sock or ras.log, and a
 * run directory that is itself a symbolic link; a run directory found with
 * any mode or owner, used as it is or refused, never changed; and one lost
 * under a monitoring daemon, which then ends for another to take over. */
#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "host_platform.h"
#include "rig.h"

namespace {

/* Something planted at `at`: how to make it, and what the refusal says. */
struct Plant {
    const char *name;
    std::function<bool(const std::string &at, const std::string &dir)> make;
    const char *why;
};

void PrintTo(const Plant &p, std::ostream *os) { *os << p.name; }

/* A socket bound at path (kept open in *fd), for a link to point at. */
bool bound_socket(const std::string &path, int type, int *fd)
{
    struct sockaddr_un sa;

    memset(&sa, 0, sizeof(sa));
    sa.sun_family = AF_UNIX;
    snprintf(sa.sun_path, sizeof(sa.sun_path), "%s", path.c_str());
    *fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    return *fd >= 0 && bind(*fd, (struct sockaddr *)&sa, sizeof(sa)) == 0 &&
           (type == SOCK_DGRAM || listen(*fd, 4) == 0);
}

/* The type and link target of what stands at path, to see it untouched. */
std::string entry_of(const std::string &path)
{
    struct stat st;
    char target[256] = "";

    if (lstat(path.c_str(), &st) != 0)
        return "nothing";
    if (S_ISLNK(st.st_mode) && readlink(path.c_str(), target, sizeof(target) - 1) < 0)
        return "unreadable link";
    return std::to_string(st.st_mode & S_IFMT) + " " + target + " " +
           std::to_string(st.st_ino);
}

class Planted : public Rig, public ::testing::WithParamInterface<Plant> {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, hostplat_make_rundir());
        config(1, {script("fail", 1)});
        ASSERT_TRUE(write_file(outside, "outside\n", 0600));
    }
    /* Plants GetParam() at `name` in the run directory; remembers it. */
    void plant(const char *name)
    {
        at = rd.in_run(name);
        ASSERT_TRUE(GetParam().make(at, rd.dir)) << GetParam().name;
        before = entry_of(at);
    }
    /* Untouched: the planted entry, and the file outside that a link names. */
    void expect_untouched()
    {
        EXPECT_EQ(before, entry_of(at));
        EXPECT_EQ("outside\n", read_file(outside));
    }
    std::string outside = rd.dir + "/outside";
    std::string at, before;
    int target_fd = -1;
};

const Plant kFifo{"Fifo", [](const std::string &at, const std::string &) {
                      return mkfifo(at.c_str(), 0600) == 0;
                  }, "it is a FIFO"};
const Plant kLinkToFile{"LinkToAFileOutside", [](const std::string &at, const std::string &dir) {
                            return symlink((dir + "/outside").c_str(), at.c_str()) == 0;
                        }, "it is a symbolic link"};
const Plant kSecondName{"SecondNameOfAFileOutside",
                        [](const std::string &at, const std::string &dir) {
                            return link((dir + "/outside").c_str(), at.c_str()) == 0;
                        }, "it is a file with a second name"};
const Plant kDirectory{"Directory", [](const std::string &at, const std::string &) {
                           return mkdir(at.c_str(), 0700) == 0;
                       }, "it is a directory"};

/* ---- hmond.sock: the daemon does not start, and says why --------------- */

class PlantedEndpoint : public Planted {};

TEST_P(PlantedEndpoint, DaemonExitsOneAndLeavesItAsItIs)
{
    plant(HOSTPLAT_HMOND_SOCK);
    start(4);
    EXPECT_EQ(1, wait_exit(daemon));
    daemon = -1;
    EXPECT_EQ(1, traced(std::string(HOSTPLAT_HMOND_SOCK) + " refused: " + GetParam().why))
        << trace();
    expect_untouched();
}

INSTANTIATE_TEST_SUITE_P(Cases, PlantedEndpoint,
                         ::testing::Values(kFifo, kLinkToFile, kDirectory,
                                           Plant{"RegularFile",
                                                 [](const std::string &at, const std::string &) {
                                                     return write_file(at, "", 0600);
                                                 },
                                                 "it is a regular file"}),
                         [](const ::testing::TestParamInfo<Plant> &i) { return i.param.name; });

/* A link to a live endpoint elsewhere: neither followed nor removed. */
TEST_F(Planted, EndpointLinkToALiveSocketIsNotFollowed)
{
    std::string elsewhere = rd.dir + "/elsewhere.sock";
    ASSERT_TRUE(bound_socket(elsewhere, SOCK_SEQPACKET, &target_fd));
    at = rd.in_run(HOSTPLAT_HMOND_SOCK);
    ASSERT_EQ(0, symlink(elsewhere.c_str(), at.c_str()));
    before = entry_of(at);
    start(4);
    EXPECT_EQ(1, wait_exit(daemon));
    daemon = -1;
    EXPECT_EQ(1, traced("hmond.sock refused: it is a symbolic link")) << trace();
    expect_untouched();
    struct pollfd pfd = {target_fd, POLLIN, 0};
    EXPECT_EQ(0, poll(&pfd, 1, 0)); /* nobody connected to it */
    close(target_fd);
}

/* ---- hamd.sock: events are lost with a notice; hamd-sim refuses it ----- */

class PlantedEventSocket : public Planted {};

TEST_P(PlantedEventSocket, EventsAreLostAndTheStandInRefusesIt)
{
    plant(HOSTPLAT_HAMD_SOCK);
    start(4);
    ASSERT_TRUE(wait_ready());
    ASSERT_EQ(0, command(HMON_CMD_BEGIN_SCAN));
    std::string lost = std::string("event lost: hamd.sock refused: ") + GetParam().why;
    ASSERT_TRUE(wait_traced(lost, 2)) << trace(); /* the restart, the failure */
    EXPECT_EQ(1, alive(daemon));

    std::string sim_err = rd.dir + "/sim.err";
    int fd = open(sim_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_t sim = launch({HAMD_SIM_PATH}, fd, 0);
    close(fd);
    EXPECT_EQ(1, wait_exit(sim));
    EXPECT_EQ(1, count_lines_with(read_file(sim_err), GetParam().why)) << read_file(sim_err);
    expect_untouched();
}

INSTANTIATE_TEST_SUITE_P(Cases, PlantedEventSocket,
                         ::testing::Values(kFifo, kLinkToFile, kDirectory),
                         [](const ::testing::TestParamInfo<Plant> &i) { return i.param.name; });

/* A link to a live stand-in elsewhere gets no event. */
TEST_F(Planted, EventSocketLinkToALiveSocketGetsNothing)
{
    std::string elsewhere = rd.dir + "/elsewhere.sock";
    ASSERT_TRUE(bound_socket(elsewhere, SOCK_DGRAM, &target_fd));
    ASSERT_EQ(0, symlink(elsewhere.c_str(), rd.in_run(HOSTPLAT_HAMD_SOCK).c_str()));
    start(4);
    ASSERT_TRUE(wait_ready());
    ASSERT_EQ(0, command(HMON_CMD_BEGIN_SCAN));
    ASSERT_TRUE(wait_traced("event lost: hamd.sock refused: it is a symbolic link", 2))
        << trace();
    struct pollfd pfd = {target_fd, POLLIN, 0};
    EXPECT_EQ(0, poll(&pfd, 1, 0));
    close(target_fd);
}

/* ---- ras.log: a failed reload is answered at once, nothing appended ---- */

class PlantedRasLog : public Planted {};

TEST_P(PlantedRasLog, FailedReloadIsAnsweredAndNothingIsAppended)
{
    plant(HOSTPLAT_RAS_LOG);
    start(4);
    ASSERT_TRUE(wait_ready());
    int32_t answer = 99;
    ASSERT_EQ(0, command_within(HMON_CMD_REPARSE_CONFIG, kRigWait * 1000, &answer))
        << "the reload was not answered\n" << trace();
    EXPECT_EQ(-1, answer); /* its path field is empty: no such file */
    EXPECT_EQ(1, traced(std::string("ras.log refused: ") + GetParam().why)) << trace();
    expect_untouched();
    EXPECT_EQ(1, alive(daemon));
}

INSTANTIATE_TEST_SUITE_P(Cases, PlantedRasLog,
                         ::testing::Values(kFifo, kLinkToFile, kSecondName, kDirectory),
                         [](const ::testing::TestParamInfo<Plant> &i) { return i.param.name; });

/* ---- the run directory a link: nobody uses it -------------------------- */

TEST_F(Planted, RunDirectoryThatIsALinkIsRefusedByEveryone)
{
    /* As a shared sticky directory another user could plant the link in. */
    std::string shared = rd.dir + "/shared";
    ASSERT_EQ(0, mkdir(shared.c_str(), 0700));
    ASSERT_EQ(0, chmod(shared.c_str(), 01777));
    std::string real_run = rd.run + ".real";
    ASSERT_EQ(0, rename(rd.run.c_str(), real_run.c_str()));
    ASSERT_EQ(0, symlink(shared.c_str(), rd.run.c_str()));

    start(4);
    EXPECT_EQ(1, wait_exit(daemon));
    daemon = -1;
    EXPECT_EQ(1, traced("refused: it is a symbolic link")) << trace();

    std::string err = rd.dir + "/sim.err";
    for (const std::vector<std::string> &argv :
         {std::vector<std::string>{HAMD_SIM_PATH},
          std::vector<std::string>{HAMD_SIM_PATH, "role", "active"}}) {
        int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        pid_t sim = launch(argv, fd, 0);
        close(fd);
        EXPECT_EQ(1, wait_exit(sim)) << argv.size();
        EXPECT_EQ(1, count_lines_with(read_file(err), "it is a symbolic link")) << read_file(err);
    }
    struct stat st;
    ASSERT_EQ(0, stat(shared.c_str(), &st));
    EXPECT_EQ(01777u, st.st_mode & 07777);
    EXPECT_EQ(0, rmdir(shared.c_str())) << "something was made in the shared directory";
}

/* ---- a run directory found: used as it is, or refused; never changed --- */

/* A run directory as the daemon or the stand-in finds it. */
struct Found {
    const char *name;
    mode_t mode;     /* 0: missing, so made */
    bool theirs;     /* owned by user nobody */
    bool needs_root; /* used as it is only because root may write anywhere */
    const char *why; /* the refusal, "%u" the owner's uid; null: used */
};

void PrintTo(const Found &f, std::ostream *os) { *os << f.name; }

const uid_t kNobody = 65534;

class FoundRunDirectory : public Rig, public ::testing::WithParamInterface<Found> {
protected:
    /* Makes `run` as the case says; false when it cannot. */
    bool make(const std::string &run)
    {
        const Found &f = GetParam();
        if (f.mode == 0)
            return true;
        return mkdir(run.c_str(), 0700) == 0 && chmod(run.c_str(), f.mode) == 0 &&
               (!f.theirs || chown(run.c_str(), kNobody, kNobody) == 0);
    }
    /* The refusal line's words for this case, or "" for none. */
    std::string refusal(const std::string &run)
    {
        const Found &f = GetParam();
        char why[256];
        if (f.why == nullptr)
            return "";
        snprintf(why, sizeof(why), f.why, f.theirs ? (unsigned)kNobody : (unsigned)geteuid());
        return "run directory " + run + " refused: " + why;
    }
    /* What the directory's mode and owner must still be. */
    void expect_unchanged(const std::string &run, const char *who)
    {
        const Found &f = GetParam();
        struct stat st;
        ASSERT_EQ(0, lstat(run.c_str(), &st)) << who;
        EXPECT_EQ(f.mode != 0 ? f.mode : 0700u, st.st_mode & 07777) << who;
        EXPECT_EQ(f.theirs ? kNobody : geteuid(), st.st_uid) << who;
    }
};

/* hmond, the stand-in and its role command, each in a directory of its own
 * made as the case says: a refused one is told with its owner and mode
 * and left empty; a used one keeps its mode, its sticky bit included. */
TEST_P(FoundRunDirectory, UsedAsItIsOrRefusedNamingOwnerAndMode)
{
    const Found &f = GetParam();
    if ((f.theirs || f.needs_root) && geteuid() != 0)
        GTEST_SKIP() << "needs root";
    config(1, {script("pass", 0)});
    const struct {
        const char *who;
        std::string run;
        std::vector<std::string> argv;
        const char *up; /* the line that tells it runs; null: it ends at once */
    } runs[] = {{"hmond", rd.run, {HMOND_CWD_PATH}, "Send Restart status"},
                {"hamd-sim", rd.dir + "/sim", {HAMD_SIM_PATH}, "listening on"},
                {"hamd-sim role", rd.dir + "/role", {HAMD_SIM_PATH, "role", "active"}, nullptr}};
    for (const auto &r : runs) {
        std::string err = rd.dir + "/err";
        ASSERT_TRUE(make(r.run)) << r.who;
        setenv(HOSTPLAT_RUN_DIR_ENV, r.run.c_str(), 1);
        int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        pid_t pid = launch(r.argv, fd, 4);
        close(fd);
        setenv(HOSTPLAT_RUN_DIR_ENV, rd.run.c_str(), 1);
        if (f.why != nullptr) {
            EXPECT_EQ(1, wait_exit(pid)) << r.who;
            EXPECT_EQ(1, count_lines_with(read_file(err), refusal(r.run))) << r.who << "\n"
                                                                           << read_file(err);
            EXPECT_EQ(0, count_entries(r.run)) << r.who << ": something was made in it";
        } else if (r.up == nullptr) {
            EXPECT_EQ(0, wait_exit(pid)) << r.who << "\n" << read_file(err);
        } else {
            EXPECT_TRUE(wait_until([&] { return count_lines_with(read_file(err), r.up) > 0; },
                                   kRigWait)) << r.who << "\n" << read_file(err);
            kill(pid, SIGTERM);
            wait_exit(pid);
        }
        expect_unchanged(r.run, r.who);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FoundRunDirectory,
    ::testing::Values(Found{"Missing", 0, false, false, nullptr},
                      Found{"Private", 0700, false, false, nullptr},
                      Found{"PrivateSticky", 01700, false, false, nullptr},
                      Found{"PrivateSetGroup", 02700, false, false, nullptr},
                      Found{"Narrower", 0500, false, true, nullptr},
                      Found{"OthersMayEnter", 0701, false, false,
                            "its mode is wider than 0700 (owner uid %u, mode 0701)"},
                      Found{"GroupMayWrite", 0770, false, false,
                            "its mode is wider than 0700 (owner uid %u, mode 0770)"},
                      Found{"Shared", 0755, false, false,
                            "its mode is wider than 0700 (owner uid %u, mode 0755)"},
                      Found{"SharedSticky", 01777, false, false,
                            "its mode is wider than 0700 (owner uid %u, mode 1777)"},
                      Found{"AnotherUsers", 0700, true, false,
                            "another user owns it (owner uid %u, mode 0700)"},
                      Found{"AnotherUsersShared", 01777, true, false,
                            "another user owns it (owner uid %u, mode 1777)"}),
    [](const ::testing::TestParamInfo<Found> &i) { return i.param.name; });

/* ---- the run directory lost under a monitoring daemon ------------------ */

/* How the directory goes, and how the daemon tells it. */
struct Loss {
    const char *name;
    int how; /* 0 removed with all in it, 1 moved away, 2 moved away and made anew */
    const char *told;
    bool no_stdin; /* started with descriptor 0 closed: the directory is held there */
};

void PrintTo(const Loss &l, std::ostream *os) { *os << l.name; }

class LostRunDirectory : public Rig, public ::testing::WithParamInterface<Loss> {
protected:
    void lose()
    {
        std::string away = rd.run + ".away";
        if (GetParam().how == 0) {
            /* The daemon may write a file between rm's removals: again. */
            ASSERT_TRUE(wait_until([&] { return run_process({"/bin/rm", "-rf", rd.run}).status == 0 &&
                                                access(rd.run.c_str(), F_OK) != 0; },
                                   kRigWait));
            return;
        }
        ASSERT_EQ(0, rename(rd.run.c_str(), away.c_str()));
        if (GetParam().how == 2) {
            ASSERT_EQ(0, mkdir(rd.run.c_str(), 0700));
        }
    }
    /* True when `pid` ends within `seconds`; its exit status in *status. */
    static bool ended_within(pid_t pid, int seconds, int *status)
    {
        return wait_until([&] {
            int st;
            if (waitpid(pid, &st, WNOHANG) != pid)
                return false;
            *status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            return true;
        }, seconds);
    }
};

/* The daemon, which can no longer be reached where it is looked for, ends
 * before its next test with a line and exit status 1; a second one started
 * then takes the directory named now, and is the one reached. */
TEST_P(LostRunDirectory, DaemonEndsAndASecondTakesOver)
{
    config(1, {script("pass", 0)});
    if (GetParam().no_stdin)
        daemon = launch({"/bin/sh", "-c", "exec " HMOND_CWD_PATH " 0<&-"}, -1, 4);
    else
        start(4);
    ASSERT_TRUE(wait_ready());
    ASSERT_EQ(0, command(HMON_CMD_BEGIN_SCAN));
    ASSERT_TRUE(wait_until([&] { return runs("pass") > 0; }, kRigWait)) << trace();
    lose();
    int status = -1;
    ASSERT_TRUE(ended_within(daemon, kRigWait, &status)) << "still running\n" << trace();
    daemon = -1;
    EXPECT_EQ(1, status);
    EXPECT_EQ(1, traced("endpoint hmond: run directory " + rd.run + " " + GetParam().told +
                        ", and its lock and socket with it: ending with exit status 1"))
        << trace();

    start(4);
    ASSERT_TRUE(wait_ready()) << trace();
    EXPECT_EQ(0, command(HMON_CMD_BEGIN_SCAN));
    EXPECT_EQ(1, alive(daemon));
}

INSTANTIATE_TEST_SUITE_P(Cases, LostRunDirectory,
                         ::testing::Values(Loss{"Removed", 0, "has been removed", false},
                                           Loss{"MovedAway", 1, "has been moved away", false},
                                           Loss{"Replaced", 2, "has been replaced", false},
                                           Loss{"RemovedHeldAsDescriptorZero", 0,
                                                "has been removed", true}),
                         [](const ::testing::TestParamInfo<Loss> &i) { return i.param.name; });

} // namespace
