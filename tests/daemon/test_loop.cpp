// test_loop.cpp - the poll loop one cycle at a time (hmon_poll_cycle):
// order of tests, HA status before each test, retries, status events, the
// role change and stop commands during a pass.
#include "daemon_test_support.h"

#include <string.h>

namespace {

class LoopTest : public DaemonTest {
protected:
    // Loads a config with polltime 7, delay 3 and the tests given as
    // (section, script body); scripts append their section to `runs`.
    void load(const std::vector<std::pair<std::string, std::string>> &tests)
    {
        std::string cfg = "[general]\npolltime = 7\ndelay = 3\n";
        for (const auto &t : tests) {
            std::string prog = dir.script(t.first, "echo " + t.first + " >> " + dir.at("runs") + "\n" + t.second);
            cfg += "[" + t.first + "]\nMethod = " + prog + "\nDevice = dev_" + t.first + "\nSeverity = minor\n";
        }
        ASSERT_EQ(0, hmon_parse_config(dir.write("hmon.cfg", cfg).c_str()));
        rec_clear_log();
    }
    std::string runs() { return dir.read("runs"); }
    void clear_runs() { dir.write("runs", ""); }
};

// A script body that fails its first `n` runs and then passes.
std::string fail_first(const ScratchDir &dir, int n)
{
    std::string cnt = dir.at("count");
    return "c=$(cat " + cnt + " 2>/dev/null || echo 0); c=$((c+1)); echo $c > " + cnt +
           "; [ $c -gt " + std::to_string(n) + " ]";
}

TEST_F(LoopTest, IdleOnlySleepsDelay)
{
    load({{"t1", "exit 1"}});
    EXPECT_EQ(3, hmon_poll_cycle());
    EXPECT_EQ(0, rec_count("getHAMStat"));
    EXPECT_FALSE(dir.exists("runs"));
}

TEST_F(LoopTest, PassRunsLastSectionFirstWithStatusBeforeEach)
{
    load({{"t1", "exit 0"}, {"t2", "exit 0"}, {"t3", "exit 0"}});
    rec_set_level(9);
    hmon_scanning = 1;
    EXPECT_EQ(7, hmon_poll_cycle());
    EXPECT_EQ("t3\nt2\nt1\n", runs());
    std::vector<std::string> want = {"getHAMStat", "log_debug", "getHAMStat", "log_debug",
                                     "getHAMStat", "log_debug"};
    std::vector<std::string> got;
    for (const std::string &n : call_names())
        if (n == "getHAMStat" || n == "log_debug")
            got.push_back(n);
    EXPECT_EQ(want, got);
    EXPECT_EQ((std::vector<std::string>{"HMON:exec test dev_t3 sts:0\n", "HMON:exec test dev_t2 sts:0\n",
                                        "HMON:exec test dev_t1 sts:0\n"}),
              trace_texts());
    EXPECT_TRUE(sent_events().empty());
}

TEST_F(LoopTest, AlwaysFailingTestRunsFiveTimesAndReportsOnce)
{
    load({{"t1", "exit 1"}});
    hmon_scanning = 1;
    EXPECT_EQ(7, hmon_poll_cycle());
    EXPECT_EQ("t1\nt1\nt1\nt1\nt1\n", runs());
    std::vector<hmon_event> ev = sent_events();
    ASSERT_EQ(1u, ev.size());
    EXPECT_EQ(HMON_EVT_TEST_STATUS, ev[0].type);
    EXPECT_EQ(-1, ev[0].rec.status);
    EXPECT_STREQ("dev_t1", ev[0].rec.device);
    EXPECT_EQ(dir.at("t1"), std::string(ev[0].rec.method));
    EXPECT_EQ(HMON_SEV_MINOR, ev[0].rec.severity);
    EXPECT_EQ(HMON_TEST_RETRIES, ev[0].rec.retries);
    EXPECT_EQ(0, memcmp(&ev[0].rec, &scanlist.next->rec, sizeof(hmon_test_record)));

    clear_runs();
    rec_clear_log();
    EXPECT_EQ(7, hmon_poll_cycle());
    EXPECT_EQ("t1\nt1\nt1\nt1\nt1\n", runs());
    EXPECT_TRUE(sent_events().empty());
}

TEST_F(LoopTest, FailsTwiceThenPassesGivesPassWithoutEvent)
{
    load({{"t1", fail_first(dir, 2)}});
    hmon_scanning = 1;
    hmon_poll_cycle();
    EXPECT_EQ("t1\nt1\nt1\n", runs());
    EXPECT_EQ(0, scanlist.next->rec.status);
    EXPECT_TRUE(sent_events().empty());
}

TEST_F(LoopTest, RecoveryFromFailureIsReported)
{
    load({{"t1", fail_first(dir, 7)}});
    hmon_scanning = 1;
    hmon_poll_cycle(); // runs 1-5 fail: status -1
    ASSERT_EQ(-1, scanlist.next->rec.status);
    rec_clear_log();
    clear_runs();
    hmon_poll_cycle(); // runs 6, 7 fail, 8 passes
    EXPECT_EQ("t1\nt1\nt1\n", runs());
    std::vector<hmon_event> ev = sent_events();
    ASSERT_EQ(1u, ev.size());
    EXPECT_EQ(0, ev[0].rec.status);
}

// A run cuts its copy of the method at each token, so every retry must
// start from a fresh copy or it would run the program without arguments.
TEST_F(LoopTest, EveryRetryGetsTheWholeCommandLine)
{
    std::string prog = dir.script("t1", "echo \"$@\" >> " + dir.at("runs") + "\nexit 1");
    std::string cfg = "[general]\n[t1]\nMethod = " + prog + " psu1,-v\nDevice = d\nSeverity = minor\n";
    ASSERT_EQ(0, hmon_parse_config(dir.write("hmon.cfg", cfg).c_str()));
    hmon_scanning = 1;
    hmon_poll_cycle();
    EXPECT_EQ("psu1 -v\npsu1 -v\npsu1 -v\npsu1 -v\npsu1 -v\n", runs());
}

TEST_F(LoopTest, RetriesAreTakenFromTheEntry)
{
    load({{"t1", "exit 1"}});
    scanlist.next->rec.retries = 0;
    hmon_scanning = 1;
    hmon_poll_cycle();
    EXPECT_EQ("t1\n", runs());
}

TEST_F(LoopTest, ActiveCpStopsMonitoring)
{
    load({{"t1", "exit 0"}, {"t2", "exit 0"}});
    hmon_scanning = 1;
    rec_ham_push(1);
    EXPECT_EQ(7, hmon_poll_cycle());
    EXPECT_FALSE(dir.exists("runs"));
    EXPECT_EQ(0, hmon_scanning);
    EXPECT_EQ(1, rec_count("getHAMStat"));
    EXPECT_EQ(std::vector<std::string>{"CP role change to Active, stop monitoring\n"}, trace_texts());
    EXPECT_EQ(3, hmon_poll_cycle());
    EXPECT_EQ(1, rec_count("getHAMStat"));
}

TEST_F(LoopTest, ActiveCpMidPassEndsIt)
{
    load({{"t1", "exit 0"}, {"t2", "exit 0"}});
    hmon_scanning = 1;
    rec_ham_push(2); // bit 0 clear: t2 runs
    rec_ham_push(3); // bit 0 set: t1 does not
    EXPECT_EQ(7, hmon_poll_cycle());
    EXPECT_EQ("t2\n", runs());
    EXPECT_EQ(0, hmon_scanning);
}

TEST_F(LoopTest, EmptyListOnlySleepsPolltime)
{
    load({});
    hmon_scanning = 1;
    EXPECT_EQ(7, hmon_poll_cycle());
    EXPECT_EQ(0, rec_count("getHAMStat"));
}

int g_status_calls;

// Delivers stop-scan when the loop asks for the HA status the second time,
// that is right before the second test of the pass runs; the loop then does
// not look at the flag until that test has finished.
void stop_at_second_status(const rec_call *c)
{
    if (strcmp(c->name, "getHAMStat") != 0 || ++g_status_calls != 2)
        return;
    int32_t r;
    rec_deliver(HMON_CMD_STOP_SCAN, 0, 0, NULL, 0, &r);
}

TEST_F(LoopTest, StopDuringSecondTestLetsItFinishAndEndsThePass)
{
    load({{"t1", "exit 0"}, {"t2", "exit 1"}, {"t3", "exit 0"}});
    hmon_scanning = 1;
    g_status_calls = 0;
    rec_set_hook(stop_at_second_status);
    EXPECT_EQ(7, hmon_poll_cycle());
    rec_set_hook(NULL);
    EXPECT_EQ("t3\nt2\nt2\nt2\nt2\nt2\n", runs());
    std::vector<hmon_event> ev = sent_events();
    ASSERT_EQ(1u, ev.size());
    EXPECT_STREQ("dev_t2", ev[0].rec.device);
    EXPECT_EQ(-1, ev[0].rec.status);
    EXPECT_EQ(0, hmon_scanning);
    EXPECT_EQ(3, hmon_poll_cycle());
    EXPECT_EQ(2, rec_count("getHAMStat"));
}

} // namespace
