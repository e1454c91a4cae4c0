// test_reload_retry.cpp - a failing test under way when a command comes:
// after a reload has replaced the list its retries stop and its result is
// dropped; after a stop it still gets all its runs. The loop runs on its own
// thread, the command comes from the test's, as from the IPC service.
#include "daemon_test_support.h"

#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace {

struct RetryCase {
    const char *name;
    bool reload;      // else a stop
    const char *nap;  // how long each failing run takes
    int runs;         // runs of the failing test in the pass
    size_t events;    // events for it
};

void PrintTo(const RetryCase &c, std::ostream *os) { *os << c.name; }

class RetryAfterCommand : public DaemonTest, public ::testing::WithParamInterface<RetryCase> {
protected:
    int runs(const std::string &name)
    {
        std::string log = dir.read(name);
        return (int)std::count(log.begin(), log.end(), '\n');
    }
};

TEST_P(RetryAfterCommand, FailingTestUnderWay)
{
    const RetryCase &c = GetParam();
    std::string slow = dir.script("slow", "echo run >> " + dir.at("old.runs") + "\nsleep " + c.nap + "\nexit 1");
    std::string pass = dir.script("pass", "echo run >> " + dir.at("new.runs") + "\nexit 0");
    ASSERT_EQ(0, hmon_parse_config(
                     dir.write("a.cfg", "[general]\npolltime = 1\n[old]\nMethod = " + slow + "\nDevice = old\n").c_str()));
    std::string next = dir.write("b.cfg", "[general]\npolltime = 1\n[new]\nMethod = " + pass + "\nDevice = new\n");
    hmon_delay = 0; // the reload's settling wait: none, so it lands in the first run
    hmon_scanning = 1;

    std::thread loop([] { hmon_poll_cycle(); });
    for (int i = 0; i < 1000 && runs("old.runs") == 0; i++)
        usleep(10000);
    ASSERT_EQ(1, runs("old.runs"));
    int32_t r = 99;
    if (c.reload)
        EXPECT_EQ(0, rec_deliver_reload(1, next.c_str(), &r));
    else
        EXPECT_EQ(0, rec_deliver(HMON_CMD_STOP_SCAN, 1, 0, NULL, 0, &r));
    EXPECT_EQ(0, r);
    loop.join();

    EXPECT_EQ(c.runs, runs("old.runs"));
    size_t old_events = 0;
    for (const hmon_event &ev : sent_events())
        old_events += strcmp(ev.rec.device, "old") == 0;
    EXPECT_EQ(c.events, old_events);
    if (c.reload) { // the new list runs at the next pass, not after old retries
        hmon_scanning = 1;
        hmon_poll_cycle();
        EXPECT_EQ(1, runs("new.runs"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, RetryAfterCommand,
    ::testing::Values(RetryCase{"ReloadStopsTheRetries", true, "1", 1, 0},
                      RetryCase{"StopLetsEveryRunFinish", false, "0.2", 1 + HMON_TEST_RETRIES, 1}),
    [](const ::testing::TestParamInfo<RetryCase> &i) { return std::string(i.param.name); });

} // namespace
