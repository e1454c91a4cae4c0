/* test_lock.cpp - one daemon and one stand-in per run directory: of two
 * started at the same moment, one stays and the other exits 1 naming the
 * first's pid, without touching its socket or role file, and a socket left
 * by a killed owner is taken over by the next. Twenty times each. */
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "host_platform.h"
#include "rig.h"

namespace {

const int kRounds = 20;

class OneOwner : public Rig {
protected:
    void TearDown() override
    {
        for (pid_t &p : pair) {
            if (p > 0) {
                kill(p, SIGKILL);
                wait_exit(p);
            }
            p = -1;
        }
        Rig::TearDown();
    }
    /* Starts two of argv at once, each with its standard error in a file of
     * its own for this round. */
    void start_pair(const std::vector<std::string> &argv, int round)
    {
        for (int i = 0; i < 2; i++) {
            err[i] = rd.dir + "/err" + std::to_string(round) + "." + std::to_string(i);
            int fd = open(err[i].c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0);
            pair[i] = launch(argv, fd, 4);
            close(fd);
        }
    }
    /* Waits until one of the pair has ended; returns its index, or -1 when
     * both still run after kRigWait s. Its status goes to *status. */
    int first_to_end(int *status)
    {
        int found = -1;
        wait_until([&] {
            for (int i = 0; i < 2 && found < 0; i++) {
                int st;
                if (waitpid(pair[i], &st, WNOHANG) == pair[i]) {
                    found = i;
                    *status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                }
            }
            return found >= 0;
        }, kRigWait);
        return found;
    }
    /* The loser exited 1 naming the winner's pid; the winner runs on. */
    void expect_one_left(const std::string &held_by, int round, int *winner)
    {
        int status = -1;
        int loser = first_to_end(&status);
        ASSERT_GE(loser, 0) << "both still run in round " << round;
        *winner = 1 - loser;
        std::string text = read_file(err[loser]);
        pid_t won = pair[*winner];
        pair[loser] = -1;
        EXPECT_EQ(1, status) << text;
        EXPECT_EQ(1, count_lines_with(text, held_by + std::to_string(won))) << text;
        EXPECT_EQ(1, alive(won)) << "round " << round;
    }
    pid_t pair[2] = {-1, -1};
    std::string err[2];
};

TEST_F(OneOwner, OfTwoDaemonsStartedTogetherOneServesAndOneExitsOne)
{
    config(1, {script("probe", 0)});
    for (int round = 0; round < kRounds; round++) {
        int winner = -1;
        start_pair({HMOND_CWD_PATH}, round);
        expect_one_left("is held by pid ", round, &winner);
        ASSERT_GE(winner, 0);
        EXPECT_TRUE(wait_ready()) << "round " << round; /* the winner answers */
        /* Killed, it leaves its socket and lock file for the next round. */
        kill(pair[winner], SIGKILL);
        wait_exit(pair[winner]);
        pair[winner] = -1;
    }
}

TEST_F(OneOwner, OfTwoStandInsStartedTogetherOneKeepsItsSocketAndRole)
{
    std::string sock = rd.in_run(HOSTPLAT_HAMD_SOCK), role = rd.in_run(HOSTPLAT_HAMD_ROLE);
    for (int round = 0; round < kRounds; round++) {
        int winner = -1;
        start_pair({HAMD_SIM_PATH, "--role", "active"}, round);
        expect_one_left("another stand-in, pid ", round, &winner);
        ASSERT_GE(winner, 0);
        ASSERT_TRUE(wait_until([&] { return read_file(role) == "active\n"; }, kRigWait));
        EXPECT_EQ(0, access(sock.c_str(), F_OK)) << "round " << round;
        /* Ended in turn: by SIGTERM it takes both away; killed, it leaves
         * its socket to the next round's stand-in. */
        int sig = round % 2 ? SIGKILL : SIGTERM;
        kill(pair[winner], sig);
        EXPECT_EQ(sig == SIGTERM ? 0 : 128 + SIGKILL, wait_exit(pair[winner]));
        pair[winner] = -1;
        if (sig == SIGTERM) {
            EXPECT_NE(0, access(sock.c_str(), F_OK));
            EXPECT_NE(0, access(role.c_str(), F_OK));
        }
    }
}

} // namespace
