// test_fault_hung.cpp - fault injection: a test program that never exits
// while a stop and a reload arrive. The poll loop runs on a thread of its
// own, blocked in the hung test; the commands come from the test's thread as
// the IPC service would deliver them. A stop answers while the test still
// hangs; a reload answers after its settling wait, still while the test
// hangs, and the hung test's late result never reaches the new list.
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "daemon_test_support.h"

namespace {

const int kWaitTenths = 600; // a minute, in tenths of a second

class HungTest : public DaemonTest {
protected:
    void SetUp() override
    {
        DaemonTest::SetUp();
        hang = dir.script("hang", "echo $$ >" + dir.at("pid") + "\nexec sleep 1000");
        cfg = dir.write("hmon.cfg", "[general]\npolltime = 1\ndelay = 1\n"
                                    "[after]\nMethod = /bin/true\nDevice = after\n"
                                    "[hang]\nMethod = " + hang + "\nDevice = hung\n");
        ASSERT_EQ(0, hmon_parse_config(cfg.c_str()));
        hmon_scanning = 1;
        rec_clear_log();
    }
    void TearDown() override
    {
        if (loop.joinable())
            finish_hung_runs();
        DaemonTest::TearDown();
    }
    // Starts one poll cycle on its own thread and waits until the hung
    // test's process is up; returns its pid, or 0.
    pid_t start_hung_cycle()
    {
        loop = std::thread([this] {
            cycle_result = hmon_poll_cycle();
            cycle_done = true;
        });
        for (int i = 0; i < kWaitTenths; i++) {
            FILE *f = fopen(dir.at("pid").c_str(), "re");
            long pid = 0;
            if (f != nullptr) {
                int got = fscanf(f, "%ld", &pid);
                fclose(f);
                if (got == 1 && pid > 0)
                    return (pid_t)pid;
            }
            usleep(100000);
        }
        return 0;
    }
    static bool alive(pid_t pid) { return kill(pid, 0) == 0; }
    // Kills the hung test's runs, the first and each retry, until the
    // cycle is over; returns how many runs it killed.
    int finish_hung_runs()
    {
        pid_t last = 0;
        int killed = 0;
        for (int i = 0; i < kWaitTenths * 5 && !cycle_done; i++) {
            FILE *f = fopen(dir.at("pid").c_str(), "re");
            long pid = 0;
            if (f != nullptr) {
                if (fscanf(f, "%ld", &pid) == 1 && pid > 0 && (pid_t)pid != last) {
                    last = (pid_t)pid;
                    kill(last, SIGKILL);
                    killed++;
                }
                fclose(f);
            }
            usleep(20000);
        }
        loop.join();
        child = 0;
        return killed;
    }
    static double now()
    {
        struct timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
    }
    int events_for(const char *device)
    {
        int n = 0;
        for (const hmon_event &ev : sent_events())
            n += strcmp(ev.rec.device, device) == 0;
        return n;
    }
    std::string hang, cfg;
    std::thread loop;
    pid_t child = 0;
    int32_t cycle_result = -100;
    std::atomic<bool> cycle_done{false};
};

TEST_F(HungTest, StopAnswersWhileTheTestHangsAndThePassEndsAfterIt)
{
    child = start_hung_cycle();
    ASSERT_GT(child, 0);
    int32_t rc = 99;
    ASSERT_EQ(0, rec_deliver(HMON_CMD_STOP_SCAN, 1, 0, nullptr, 0, &rc));
    EXPECT_EQ(0, rc);
    EXPECT_TRUE(alive(child)) << "the stop waited for the test";
    EXPECT_EQ(0, hmon_scanning);

    // The hung test ends by a signal: a failed run, retried while the flag
    // is off, since a test under way always finishes with all its runs.
    EXPECT_EQ(HMON_TEST_RETRIES + 1, finish_hung_runs());
    EXPECT_EQ(1, cycle_result); // polltime: the pass ended early
    EXPECT_EQ(1, events_for("hung"));
    EXPECT_EQ(0, events_for("after")) << "the next test ran after the stop";
    ASSERT_EQ(2u, walk_list().size());
    EXPECT_EQ(-1, walk_list()[0]->rec.status);
}

TEST_F(HungTest, ReloadWaitsItsDelayAndDropsTheHungResult)
{
    std::string next_cfg = dir.write("next.cfg", "[general]\npolltime = 3\ndelay = 2\n"
                                                 "[n1]\nMethod = /bin/true\nDevice = n1\n");
    child = start_hung_cycle();
    ASSERT_GT(child, 0);
    double t0 = now();
    int32_t rc = 99;
    ASSERT_EQ(0, rec_deliver_reload(1, next_cfg.c_str(), &rc));
    double waited = now() - t0;
    EXPECT_EQ(0, rc);
    EXPECT_GE(waited, 1.0) << "the reload did not wait hmon_delay (1 s)";
    EXPECT_TRUE(alive(child)) << "the reload waited for the hung test";
    // The new list is in place, and monitoring is on again.
    std::vector<const hmon_test_entry *> list = walk_list();
    ASSERT_EQ(1u, list.size());
    EXPECT_STREQ("n1", list[0]->rec.device);
    EXPECT_EQ(1, hmon_scanning);
    EXPECT_EQ(3, hmon_polltime);

    // The hung test fails late; its entry is gone, so its result is dropped
    // and the pass over the old list ends there.
    EXPECT_GE(finish_hung_runs(), 1);
    EXPECT_EQ(0, events_for("hung"));
    EXPECT_EQ(0, events_for("after"));
    EXPECT_EQ(1, rec_count("getHAMStat")); // nothing more is asked for the old list
    list = walk_list();
    ASSERT_EQ(1u, list.size());
    EXPECT_EQ(0, list[0]->rec.status);

    // The next cycle runs the new test.
    EXPECT_EQ(3, hmon_poll_cycle());
    EXPECT_EQ(0, events_for("n1")); // it passes, as its status already says
    EXPECT_EQ(1u, walk_list().size());
}

} // namespace
