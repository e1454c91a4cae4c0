// test_commands.cpp - the three command callbacks delivered through the
// recording platform: begin, stop with status reset, and reload with its
// refusals, its failure event and the state it leaves.
#include "daemon_test_support.h"

#include <string.h>
#include <time.h>

namespace {

// Runs the daemon's code inside the test process: a test loads a list with hmon_parse_config,
// delivers a command, then looks for its effects in the shared globals, in the recorded calls and
// traces, and in the command's own result. The scripts named by the generated configurations pass,
// so a status of -1 is either planted by the test or earned by a separate failing script. The
// recorder's log accumulates, so it is cleared where earlier steps would blur a check. A reload
// waits hmon_delay seconds, and a load overwrites that value, so tests that want no wait zero it
// after loading.
class CommandTest : public DaemonTest {
protected:
    std::string ok_;
    void SetUp() override
    {
        DaemonTest::SetUp();
        ok_ = dir.script("ok", "exit 0");
    }
    // Each name serves as both section and device, so devices() can tell which file a list came
    // from. The polltime of 7 is a marker that later checks recognise.
    std::string config(const std::vector<std::string> &devices, int delay = 1)
    {
        std::string cfg = "[general]\npolltime = 7\ndelay = " + std::to_string(delay) + "\n";
        for (const std::string &d : devices)
            cfg += "[" + d + "]\nMethod = " + ok_ + "\nDevice = " + d + "\nSeverity = minor\n";
        return cfg;
    }
    int32_t deliver(int cmd)
    {
        // 99 is neither of the results the tests expect (0 and -1), so a callback whose result
        // never arrives cannot pass for one that answered. The recorder's own return value is
        // checked separately.
        int32_t r = 99;
        EXPECT_EQ(0, rec_deliver(cmd, 1, 0, NULL, 0, &r));
        return r;
    }
    int32_t reload(const std::string &path)
    {
        int32_t r = 99;
        EXPECT_EQ(0, rec_deliver_reload(1, path.c_str(), &r));
        return r;
    }
    // Keeps the list's own order, which is the reverse of the file's: sections b, c come back as
    // c, b.
    std::vector<std::string> devices()
    {
        std::vector<std::string> out;
        for (const hmon_test_entry *e : walk_list())
            out.push_back(e->rec.device);
        return out;
    }
};

TEST_F(CommandTest, BeginTwiceKeepsFlagOn)
{
    EXPECT_EQ(0, deliver(HMON_CMD_BEGIN_SCAN));
    EXPECT_EQ(0, deliver(HMON_CMD_BEGIN_SCAN));
    EXPECT_EQ(1, hmon_scanning);
    // The flag is simply set again, but each delivery leaves its own trace line.
    EXPECT_EQ((std::vector<std::string>{"HMON:Start monitoring\n", "HMON:Start monitoring\n"}), trace_texts());
}

TEST_F(CommandTest, StopOnEmptyList)
{
    // Set directly rather than by a begin command, so that the trace holds the stop line alone.
    hmon_scanning = 1;
    EXPECT_EQ(0, deliver(HMON_CMD_STOP_SCAN));
    EXPECT_EQ(0, hmon_scanning);
    EXPECT_EQ(std::vector<std::string>{"HMON:Stop monitoring\n"}, trace_texts());
}

TEST_F(CommandTest, StopResetsEveryStatusAndSendsNothing)
{
    ASSERT_EQ(0, hmon_parse_config(dir.write("c", config({"a", "b"})).c_str()));
    // Plants a failure in each entry; with the statuses still at 0, the check after the stop would
    // prove nothing. The cast is needed because walk_list hands out const entries.
    for (const hmon_test_entry *e : walk_list())
        const_cast<hmon_test_entry *>(e)->rec.status = -1;
    rec_clear_log();
    EXPECT_EQ(0, deliver(HMON_CMD_STOP_SCAN));
    for (const hmon_test_entry *e : walk_list())
        EXPECT_EQ(0, e->rec.status);
    EXPECT_TRUE(sent_events().empty());
}

TEST_F(CommandTest, FailingTestIsReportedAgainAfterStopAndBegin)
{
    std::string bad = dir.script("bad", "exit 1");
    std::string cfg = "[general]\npolltime = 7\ndelay = 1\n[t]\nMethod = " + bad + "\nDevice = d\n";
    ASSERT_EQ(0, hmon_parse_config(dir.write("c", cfg).c_str()));
    deliver(HMON_CMD_BEGIN_SCAN);
    hmon_poll_cycle();
    // An event marks a change of status: this first pass goes from 0 to -1. The stop puts the
    // status back to 0, so the second pass is a change again; without that reset it would stay at
    // -1 and send nothing.
    ASSERT_EQ(1u, sent_events().size());
    deliver(HMON_CMD_STOP_SCAN);
    deliver(HMON_CMD_BEGIN_SCAN);
    rec_clear_log();
    hmon_poll_cycle();
    std::vector<hmon_event> ev = sent_events();
    ASSERT_EQ(1u, ev.size());
    EXPECT_EQ(-1, ev[0].rec.status);
}

TEST_F(CommandTest, ReloadRefusalsChangeNothing)
{
    ASSERT_EQ(0, hmon_parse_config(dir.write("c", config({"a"})).c_str()));
    hmon_scanning = 1;
    unsigned char unterminated[HMON_MSG_SIZE];
    memset(unterminated, 'x', sizeof(unterminated));
    std::string other = dir.write("d", config({"b"}));
    // A well-formed message naming a loadable file, so the zero first word is the only ground for
    // refusing it. The zero fill also supplies the NUL that the memcpy leaves out.
    unsigned char good[HMON_MSG_SIZE] = {0};
    memcpy(good + HMON_MSG_PATH_OFFSET, other.c_str(), other.size());
    /* The field filled by the 80 bytes of a file's path, with the NUL just
     * past the field, at message byte 168: not a path, though the file is. */
    std::string p80 = dir.write(std::string(HMON_MSG_PATH_LEN - dir.path().size() - 1, 'p'),
                                config({"b"}));
    // The name's length makes up the difference: with a directory path of 20 characters it is 59,
    // and 20 + 1 + 59 = 80, leaving no room in the field for a NUL.
    ASSERT_EQ((size_t)HMON_MSG_PATH_LEN, p80.size());
    unsigned char nul_past[HMON_MSG_SIZE] = {0};
    memcpy(nul_past + HMON_MSG_PATH_OFFSET, p80.c_str(), p80.size());
    ASSERT_EQ(0, nul_past[168]);

    struct Refusal {
        const char *name;
        uint32_t arg;
        const unsigned char *msg;
    } cases[] = {{"null message", 1, NULL}, {"zero first word", 0, good},
                 {"path without NUL", 1, unterminated}, {"NUL just past the path", 1, nul_past}};
    for (const Refusal &c : cases) {
        SCOPED_TRACE(c.name);
        rec_clear_log();
        int32_t r = 99;
        ASSERT_EQ(0, rec_deliver(HMON_CMD_REPARSE_CONFIG, c.arg, 0, c.msg, HMON_MSG_SIZE, &r));
        EXPECT_EQ(-1, r);
        EXPECT_EQ(1, hmon_scanning);
        EXPECT_EQ(std::vector<std::string>{"a"}, devices());
        // A refused reload stops before the "reparse cfgFile" line that an accepted one traces,
        // and before monitoring is switched off or the list touched.
        EXPECT_EQ(std::vector<std::string>{"HMON:Reparse config file\n"}, trace_texts());
        EXPECT_EQ(0, rec_count("rasevt_log2"));
    }
}

TEST_F(CommandTest, ReloadWhileOnReplacesListAndRestoresFlag)
{
    ASSERT_EQ(0, hmon_parse_config(dir.write("c", config({"a"})).c_str()));
    // Marks the old entry as failed, so the zero statuses checked later must belong to fresh
    // entries.
    scanlist.next->rec.status = -1;
    hmon_delay = 0; // the old delay is the reload's wait; keep the test quick
    hmon_scanning = 1;
    // The new delay of 4 differs from both the configured 1 and the 0 set above, so finding 4
    // afterwards shows it was read from this file.
    std::string next = dir.write("d", config({"b", "c"}, 4));
    rec_clear_log();
    EXPECT_EQ(0, reload(next));
    EXPECT_EQ(1, hmon_scanning);
    EXPECT_EQ((std::vector<std::string>{"c", "b"}), devices());
    for (const hmon_test_entry *e : walk_list())
        EXPECT_EQ(0, e->rec.status);
    EXPECT_EQ(4, hmon_delay);
    EXPECT_EQ((std::vector<std::string>{"HMON:Reparse config file\n", "reparse cfgFile " + next + " \n"}),
              trace_texts());
    // Dropping an entry that stood at -1 is not reported as a recovery.
    EXPECT_EQ(0, rec_count("ham_hmon_events"));
}

TEST_F(CommandTest, ReloadWaitsTheDelayInForceBeforeIt)
{
    // Old delay 2, new file's delay 1: the wait comes before the load, so
    // it is at least the old 2 s (a lower bound that sleep guarantees).
    ASSERT_EQ(0, hmon_parse_config(dir.write("c", config({"a"}, 2)).c_str()));
    hmon_scanning = 1;
    std::string next = dir.write("d", config({"b"}, 1));
    struct timespec t0, t1;
    // The monotonic clock is not moved by someone setting the system time during the wait.
    clock_gettime(CLOCK_MONOTONIC, &t0);
    EXPECT_EQ(0, reload(next));
    clock_gettime(CLOCK_MONOTONIC, &t1);
    // The nanosecond part may be negative and still adds up: from 10.9 s to 13.0 s gives 3 - 0.9 =
    // 2.1.
    double waited = (double)(t1.tv_sec - t0.tv_sec) + (double)(t1.tv_nsec - t0.tv_nsec) / 1e9;
    EXPECT_GE(waited, 2.0);
    EXPECT_EQ(1, hmon_delay);
    EXPECT_EQ(1, hmon_scanning);
    EXPECT_EQ(std::vector<std::string>{"b"}, devices());
}

TEST_F(CommandTest, ReloadWhileOffKeepsMonitoringOff)
{
    ASSERT_EQ(0, hmon_parse_config(dir.write("c", config({"a"})).c_str()));
    hmon_delay = 0;
    EXPECT_EQ(0, reload(dir.write("d", config({"b"}))));
    // A reload puts back the flag's earlier value; it does not switch monitoring on by itself.
    EXPECT_EQ(0, hmon_scanning);
    EXPECT_EQ(std::vector<std::string>{"b"}, devices());
}

TEST_F(CommandTest, ReloadMissingFileLeavesDaemonIdleAndEmpty)
{
    ASSERT_EQ(0, hmon_parse_config(dir.write("c", config({"a"})).c_str()));
    hmon_delay = 0;
    hmon_scanning = 1;
    std::string missing = dir.at("missing.cfg");
    rec_clear_log();
    EXPECT_EQ(-1, reload(missing));
    // Unlike a successful reload, a failed one does not restore the flag, although it was 1
    // before.
    EXPECT_EQ(0, hmon_scanning);
    // The old list is gone before the new file proves readable, so a failure leaves no entries
    // rather than the previous ones.
    EXPECT_EQ(0u, scanlist.count);
    EXPECT_EQ(NULL, scanlist.next);
    // Both settings outlive the failed load: 7 from the first file, and the 0 set by this test
    // rather than the file's 1.
    EXPECT_EQ(7, hmon_polltime);
    EXPECT_EQ(0, hmon_delay);
    EXPECT_EQ((std::vector<std::string>{"HMON:Reparse config file\n", "reparse cfgFile " + missing + " \n",
                                        "HMON:config file " + missing + " not found\n",
                                        "HMON:Failed to read configuration file " + missing + "\n"}),
              trace_texts());
    ASSERT_EQ(1, rec_count("rasevt_log2"));
    EXPECT_EQ(1, rec_count("rasevt_gethndl_internal"));
    rec_call c;
    ASSERT_EQ(0, rec_get(rec_find("rasevt_log2", 0), &c));
    EXPECT_STREQ("healthmon", c.s[0]);
    EXPECT_STREQ("hmon_reparse_config", c.s[1]);
    EXPECT_STREQ("MRV", c.s[2]);
    EXPECT_EQ(0, c.i[1]);
    EXPECT_EQ(0, c.i[2]);
    EXPECT_EQ((int64_t)HMON_RAS_CONFIG_ERROR, c.i[3]);
    EXPECT_STREQ("configuration file error", c.text);
    rec_call h;
    ASSERT_EQ(0, rec_get(rec_find("rasevt_gethndl_internal", 0), &h));
    // The event must be logged with the very handle that was fetched for it, so the two recorded
    // copies are compared byte by byte.
    EXPECT_EQ(0, memcmp(h.blob, c.blob, sizeof(rasevt_handle_t)));

    // Monitoring back on: each cycle only sleeps polltime, nothing runs.
    deliver(HMON_CMD_BEGIN_SCAN);
    rec_clear_log();
    EXPECT_EQ(7, hmon_poll_cycle());
    // With an empty list the cycle does not even ask for the node's role, though monitoring is on.
    EXPECT_EQ(0, rec_count("getHAMStat"));
}

TEST_F(CommandTest, ReloadPathUsesAllSeventyNineBytes)
{
    // A path of exactly 79 characters fits the field with its NUL.
    std::string name(79 - dir.path().size() - 1, 'p');
    std::string path = dir.write(name, config({"long"}));
    // The longest path accepted: 79 characters and a NUL fill the 80-byte field exactly. One more
    // character gives the refused case in ReloadRefusalsChangeNothing.
    ASSERT_EQ(79u, path.size());
    hmon_delay = 0;
    EXPECT_EQ(0, reload(path));
    EXPECT_EQ(std::vector<std::string>{"long"}, devices());
}

} // namespace
