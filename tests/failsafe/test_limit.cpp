/* test_limit.cpp - a test's time limit holds when the daemon can open no
 * descriptor at all (neither a pidfd nor the self-pipe): the program is
 * still ended when its limit passes, and the spell is traced once. */
#include <time.h>
#include <unistd.h>

#include <iostream>
#include <string>

#include "rig.h"

namespace {

const int kLimit = 2;
const char kTimedOut[] = "HMON:test d0 timed out after 2 s";
const char kTicks[] = "HMON:test d0 has no descriptor to wait with";

int64_t now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

class StarvedLimit : public Rig {};

TEST_F(StarvedLimit, ThePollOfTheChildKeepsTheLimit)
{
    /* No role file: standby, known without a descriptor. The gate runs
     * first (the last section) and holds the pass until the descriptors are
     * gone; then the slow test, which would sleep far beyond its limit (not
     * a script: the shell cannot start under so low a limit). */
    play_ham();
    std::string go = rd.dir + "/go";
    std::string gate = script("gate", 0, "while [ ! -e " + go + " ]; do sleep 0.05; done");
    config(1, {RigTest("/bin/sleep 300", kLimit), RigTest(gate)});
    start(4);
    ASSERT_TRUE(wait_ready());
    ASSERT_EQ(0, command(HMON_CMD_BEGIN_SCAN));
    ASSERT_TRUE(wait_until([&] { return runs("gate") == 1; }, kRigWait));

    starve();
    int64_t t0 = now_ms();
    ASSERT_TRUE(write_file(go, "", 0600));
    ASSERT_TRUE(wait_traced(kTimedOut, 1)) << trace();
    int64_t ended_ms = now_ms() - t0;
    std::cout << "limited test ended " << ended_ms << " ms after the gate opened, with "
              << "descriptors exhausted (limit " << kLimit << " s)\n";
    ASSERT_TRUE(wait_traced(kTimedOut, 2)) << trace(); /* its first retry */
    EXPECT_EQ(1, traced(kTicks)) << trace();
    unstarve();

    /* After a stop the pass ends with the retries; every child is reaped. */
    ASSERT_EQ(0, command(HMON_CMD_STOP_SCAN));
    std::string children =
        "/proc/" + std::to_string(daemon) + "/task/" + std::to_string(daemon) + "/children";
    EXPECT_TRUE(wait_until([&] { return read_file(children).empty(); }, kRigWait))
        << read_file(children);
    EXPECT_EQ(1, alive(daemon));
}

} // namespace
