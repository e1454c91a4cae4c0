// test_timeout_concurrency.cpp - a command on another thread is answered
// while the poll loop waits for a program under a time limit.
#include "daemon_test_support.h"

#include <unistd.h>

#include <atomic>
#include <thread>

namespace {

TEST_F(DaemonTest, CommandsAreAnsweredWhileALimitedProgramRuns)
{
    // The stop command takes the daemon's lock; it must not wait for the
    // program, which marks that it has started and hangs until its limit.
    std::string prog = dir.script("t1", "touch " + dir.at("started") + "\nsleep 300");
    std::string cfg = "[general]\npolltime = 7\ndelay = 3\n[t1]\nMethod = " + prog +
                      "\nDevice = d1\nTimeout = 1\n";
    ASSERT_EQ(0, hmon_parse_config(dir.write("hmon.cfg", cfg).c_str()));
    scanlist.next->rec.retries = 0;
    rec_clear_log();
    hmon_scanning = 1;

    std::atomic<bool> cycle_done(false);
    std::thread loop([&] {
        hmon_poll_cycle();
        cycle_done.store(true);
    });
    while (!dir.exists("started"))
        usleep(10000);
    int32_t r = 1;
    ASSERT_EQ(0, rec_deliver(HMON_CMD_STOP_SCAN, 1, 0, NULL, 0, &r));
    bool answered_during_run = !cycle_done.load();
    loop.join();
    EXPECT_EQ(0, r);
    EXPECT_TRUE(answered_during_run);
    EXPECT_EQ(1, rec_count_trace("HMON:test %s timed out after %d s\n"));
}

} // namespace
