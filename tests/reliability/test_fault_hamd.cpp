// test_fault_hamd.cpp - fault injection with real processes: hmond runs
// while the HA-manager stand-in is absent, is killed with SIGKILL (leaving
// its socket file behind) and is started again. hmond must keep running and
// answering, lose only the events sent while nobody listens, keep its
// descriptors steady, and deliver again once hamd-sim is back.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "healthmon.h"
#include "host_client.h"

namespace {

const int kWaitTenths = 300; // thirty seconds, in tenths

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

int count_of(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

int remove_one(const char *path, const struct stat *, int, struct FTW *)
{
    return remove(path);
}

class HamdFault : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/hmhXXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir = tmpl;
        std::ofstream(dir + "/hmon.cfg") << "[general]\npolltime = 1\ndelay = 1\n"
                                            "[f]\nMethod = /bin/false\nDevice = f1\n"
                                            "[p]\nMethod = /bin/true\nDevice = p1\n";
        chmod((dir + "/hmon.cfg").c_str(), 0644); // whatever the umask: the daemon refuses a group-writable file
        sock = dir + "/" HOSTPLAT_HMOND_SOCK;
    }
    void TearDown() override
    {
        stop(hamd);
        stop(hmond);
        nftw(dir.c_str(), remove_one, 16, FTW_DEPTH | FTW_PHYS);
    }
    // Starts `exe` in the run directory with its output in the files named.
    pid_t spawn(const char *exe, const char *arg, const std::string &out, const std::string &err)
    {
        pid_t pid = fork();
        if (pid == 0) {
            int o = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            int e = open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 || chdir(dir.c_str()) != 0)
                _exit(126);
            setenv(HOSTPLAT_RUN_DIR_ENV, dir.c_str(), 1);
            execl(exe, exe, arg, (char *)nullptr);
            _exit(127);
        }
        return pid;
    }
    static void stop(pid_t &pid, int sig = SIGTERM)
    {
        if (pid <= 0)
            return;
        kill(pid, sig);
        waitpid(pid, nullptr, 0);
        pid = 0;
    }
    bool wait_for_file(const std::string &path)
    {
        for (int i = 0; i < kWaitTenths; i++) {
            if (access(path.c_str(), F_OK) == 0)
                return true;
            usleep(100000);
        }
        return false;
    }
    // Waits until `file` holds `what` at least `times` times.
    bool wait_for_text(const std::string &file, const std::string &what, int times)
    {
        for (int i = 0; i < kWaitTenths; i++) {
            if (count_of(slurp(file), what) >= times)
                return true;
            usleep(100000);
        }
        return false;
    }
    int32_t command(uint32_t cmd)
    {
        char err[256];
        int32_t answer = -99;
        if (hostplat_ipc_request(sock.c_str(), cmd, 1, nullptr, 0, &answer, err, sizeof(err)) != 0)
            ADD_FAILURE() << "no answer: " << err;
        return answer;
    }
    // stop then begin: every status goes back to 0, so the failing test is
    // reported anew on the next pass.
    void rescan()
    {
        EXPECT_EQ(0, command(HMON_CMD_STOP_SCAN));
        EXPECT_EQ(0, command(HMON_CMD_BEGIN_SCAN));
    }
    int open_fds()
    {
        std::string path = "/proc/" + std::to_string(hmond) + "/fd";
        DIR *d = opendir(path.c_str());
        int n = 0;
        if (d == nullptr)
            return -1;
        while (struct dirent *e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
        return n;
    }
    bool hmond_alive() { return hmond > 0 && waitpid(hmond, nullptr, WNOHANG) == 0; }
    pid_t start_hamd(const std::string &events)
    {
        pid_t pid = spawn(HAMD_SIM_PATH, "--json", events, dir + "/hamd.err");
        return pid;
    }

    std::string dir, sock;
    pid_t hmond = 0, hamd = 0;
};

TEST_F(HamdFault, AbsentKilledAndRestartedStandInNeverStopsTheDaemon)
{
    const std::string log = dir + "/hmond.log";
    const std::string ev1 = dir + "/events1", ev2 = dir + "/events2";

    // Absent: the restart event and the first failure find nobody.
    hmond = spawn(HMOND_CWD_PATH, nullptr, dir + "/hmond.out", log);
    ASSERT_TRUE(wait_for_file(sock));
    ASSERT_TRUE(wait_for_text(log, "event lost", 1)) << slurp(log);
    EXPECT_EQ(0, command(HMON_CMD_BEGIN_SCAN));
    ASSERT_TRUE(wait_for_text(log, "event lost", 2)) << slurp(log);
    ASSERT_TRUE(hmond_alive());

    // Present: events arrive.
    hamd = start_hamd(ev1);
    ASSERT_TRUE(wait_for_file(dir + "/" HOSTPLAT_HAMD_SOCK));
    rescan();
    ASSERT_TRUE(wait_for_text(ev1, "\"device\":\"f1\"", 1));
    int fds_before = open_fds();

    // Killed: its socket file stays, events are lost, the daemon goes on.
    stop(hamd, SIGKILL);
    int lost = count_of(slurp(log), "event lost");
    rescan();
    ASSERT_TRUE(wait_for_text(log, "event lost", lost + 1)) << slurp(log);
    ASSERT_TRUE(hmond_alive());
    EXPECT_EQ(0, command(HMON_CMD_BEGIN_SCAN));

    // Restarted over the stale socket file: events arrive again.
    hamd = start_hamd(ev2);
    ASSERT_TRUE(wait_for_text(dir + "/hamd.err", "listening", 2)) << slurp(dir + "/hamd.err");
    rescan();
    ASSERT_TRUE(wait_for_text(ev2, "\"device\":\"f1\"", 1)) << slurp(log);
    ASSERT_TRUE(hmond_alive());
    EXPECT_EQ(fds_before, open_fds()) << "descriptors changed across the restart";
    // The passing test never changed from its initial status, and no event
    // carries a device that is not configured.
    std::string all = slurp(ev1) + slurp(ev2);
    EXPECT_EQ(0, count_of(all, "\"device\":\"p1\""));
    EXPECT_EQ(count_of(all, "\"event\":\"status\""), count_of(all, "\"device\":\"f1\""));
}

} // namespace
