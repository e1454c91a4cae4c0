// test_concurrency.cpp - commands on another thread while the poll loop
// runs: a stress of begin, stop and reload against passing and failing
// tests, and commands answered while a test program hangs.
#include "daemon_test_support.h"
#include "hmon_internal.h"

#include <string.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

namespace {

class ConcurrencyTest : public DaemonTest {
protected:
    std::string config(const std::string &tag)
    {
        std::string pass = dir.script("pass", "exit 0");
        std::string fail = dir.script("fail", "exit 1");
        std::string cfg = "[general]\npolltime = 1\ndelay = 1\n";
        for (int i = 0; i < 3; i++) {
            cfg += "[p" + std::to_string(i) + "]\nMethod = " + pass + "\nDevice = " + tag + "p\n";
            cfg += "[f" + std::to_string(i) + "]\nMethod = " + fail + "\nDevice = " + tag + "f\n";
        }
        return dir.write(tag + ".cfg", cfg);
    }
};

TEST_F(ConcurrencyTest, CommandsFromAnotherThreadWhileLoopRuns)
{
    std::string a = config("a");
    std::string b = config("b");
    std::string missing = dir.at("missing.cfg");
    ASSERT_EQ(0, hmon_parse_config(a.c_str()));
    hmon_delay = 0; // the first reload's wait; later ones wait the loaded 1 s
    rec_set_level(9);
    rec_clear_log();

    std::atomic<bool> done(false);
    std::thread loop([&] {
        while (!done.load())
            hmon_poll_cycle(); // the seam: cycles back to back, no sleeping
    });
    const std::string *reloads[] = {&b, &a, &missing, &b};
    int32_t r;
    const int rounds = 400;
    for (int i = 0; i < rounds; i++) {
        rec_deliver(HMON_CMD_BEGIN_SCAN, 1, 0, NULL, 0, &r);
        if (i % 3 == 0)
            rec_deliver(HMON_CMD_STOP_SCAN, 1, 0, NULL, 0, &r);
        if (i % 100 == 50) {
            rec_deliver_reload(1, reloads[i / 100]->c_str(), &r);
        }
        if (i % 7 == 0)
            usleep(1000);
    }
    rec_deliver_reload(1, a.c_str(), &r);
    EXPECT_EQ(0, r);
    rec_deliver(HMON_CMD_BEGIN_SCAN, 1, 0, NULL, 0, &r);
    usleep(20000);
    done.store(true);
    loop.join();

    // The list is whole and holds config a; every status is a result.
    std::vector<const hmon_test_entry *> list = walk_list();
    EXPECT_EQ(6u, list.size());
    EXPECT_EQ(6u, scanlist.count);
    for (const hmon_test_entry *e : list) {
        EXPECT_TRUE(e->rec.status == 0 || e->rec.status == -1);
        EXPECT_EQ('a', e->rec.device[0]);
    }
    EXPECT_GT(rec_count_trace("HMON:exec test %s sts:%d\n"), 0);
    for (const hmon_event &ev : sent_events()) {
        EXPECT_EQ(HMON_EVT_TEST_STATUS, ev.type);
        EXPECT_TRUE(ev.rec.status == 0 || ev.rec.status == -1);
        // Only failing tests ever change status: passes start and stay at 0.
        EXPECT_EQ('f', ev.rec.device[1]);
    }
}

bool wait_for(const ScratchDir &dir, const char *name)
{
    for (int i = 0; i < 3000 && !dir.exists(name); i++)
        usleep(10000);
    return dir.exists(name);
}

TEST_F(ConcurrencyTest, CommandsAreAnsweredWhileATestHangs)
{
    // The test holds until the file go appears (or 30 s pass), then fails.
    std::string hang = dir.script("hang", "touch " + dir.at("started") + "\ni=0\nwhile [ ! -e " + dir.at("go") +
                                              " ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done\ntouch " +
                                              dir.at("ended") + "\nexit 1");
    std::string cfg = "[general]\npolltime = 2\ndelay = 1\n[h]\nMethod = " + hang + "\nDevice = hang\n";
    ASSERT_EQ(0, hmon_parse_config(dir.write("h.cfg", cfg).c_str()));
    std::string next = config("n");
    hmon_scanning = 1;
    rec_clear_log();

    int32_t slept = -1;
    std::thread loop([&] { slept = hmon_poll_cycle(); });
    ASSERT_TRUE(wait_for(dir, "started"));

    int32_t r = 99;
    ASSERT_EQ(0, rec_deliver(HMON_CMD_STOP_SCAN, 1, 0, NULL, 0, &r));
    EXPECT_EQ(0, r);
    EXPECT_FALSE(dir.exists("ended")); // answered while the test still runs
    ASSERT_EQ(0, rec_deliver_reload(1, next.c_str(), &r));
    EXPECT_EQ(0, r);
    EXPECT_FALSE(dir.exists("ended"));

    dir.write("go", "");
    loop.join();
    EXPECT_TRUE(dir.exists("ended"));
    // The hung test's entry was replaced: its failure is dropped, the pass
    // ends and the new tests keep their fresh status.
    EXPECT_EQ(1, slept); // the polltime in force after the pass: the new file's
    EXPECT_TRUE(sent_events().empty());
    std::vector<const hmon_test_entry *> list = walk_list();
    ASSERT_EQ(6u, list.size());
    for (const hmon_test_entry *e : list)
        EXPECT_EQ(0, e->rec.status);
    EXPECT_EQ(0, hmon_scanning);
}

// Stop, clean-ups and a load touch the list only under hmon_lock, which the
// loop takes to hand over a result (and a command may come during the
// start-up load): while someone else holds it, none of them changes a thing.
TEST_F(ConcurrencyTest, CommandsWaitForTheListsLock)
{
    std::string a = config("a");
    std::string b = config("b");
    struct {
        const char *name;
        std::function<void()> op;
        size_t count_after;
        char device_after;
        int32_t status_after;
    } cases[] = {
        {"stop", [] { int32_t r; rec_deliver(HMON_CMD_STOP_SCAN, 1, 0, NULL, 0, &r); }, 6, 'a', 0},
        {"cleanup", [] { hmon_cleanup(0); }, 0, 0, 0},
        {"list clean-up", [] { hmon_clean_scanlist(&scanlist); }, 0, 0, 0},
        {"load", [&] { hmon_parse_config(b.c_str()); }, 12, 'b', 0},
    };

    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        hmon_cleanup(0);
        ASSERT_EQ(0, hmon_parse_config(a.c_str()));
        scanlist.next->rec.status = -1;
        pthread_mutex_lock(&hmon_lock); /* as the loop holds it to store a result */
        std::thread t(c.op);
        usleep(200 * 1000);
        EXPECT_EQ(6u, scanlist.count);
        EXPECT_EQ('a', scanlist.next->rec.device[0]);
        EXPECT_EQ(-1, scanlist.next->rec.status);
        pthread_mutex_unlock(&hmon_lock);
        t.join();
        EXPECT_EQ(c.count_after, scanlist.count);
        if (c.count_after != 0) {
            EXPECT_EQ(c.device_after, scanlist.next->rec.device[0]);
            EXPECT_EQ(c.status_after, scanlist.next->rec.status);
        }
    }
}

// A reload at the end of its wait takes the lock before it replaces the
// list; so does the loop when it stores a result.
TEST_F(ConcurrencyTest, ReloadAndResultWaitForTheListsLock)
{
    std::string a = config("a");
    std::string b = config("b");
    ASSERT_EQ(0, hmon_parse_config(a.c_str()));
    int32_t reloaded = 99;

    hmon_scanning = 1;
    std::thread reload([&] { rec_deliver_reload(1, b.c_str(), &reloaded); });
    while (__atomic_load_n(&hmon_scanning, __ATOMIC_SEQ_CST) != 0)
        usleep(1000);
    usleep(200 * 1000); /* its 1 s wait has begun */
    pthread_mutex_lock(&hmon_lock);
    usleep(1200 * 1000); /* and has ended */
    EXPECT_EQ('a', scanlist.next->rec.device[0]);
    pthread_mutex_unlock(&hmon_lock);
    reload.join();
    EXPECT_EQ(0, reloaded);
    EXPECT_EQ('b', scanlist.next->rec.device[0]);

    // A test that fails once the file go appears.
    std::string slow = dir.script("slow", "touch " + dir.at("started") + "\ni=0\nwhile [ ! -e " +
                                              dir.at("go") + " ] && [ $i -lt 600 ]; do sleep 0.05; "
                                              "i=$((i+1)); done\nexit 1");
    std::string cfg = "[general]\npolltime = 1\ndelay = 1\n[s]\nMethod = " + slow + "\nDevice = slow\n";
    hmon_cleanup(0);
    ASSERT_EQ(0, hmon_parse_config(dir.write("s.cfg", cfg).c_str()));
    scanlist.next->rec.retries = 0;
    hmon_scanning = 1;
    rec_clear_log();
    std::thread loop([] { hmon_poll_cycle(); });
    ASSERT_TRUE(wait_for(dir, "started"));
    pthread_mutex_lock(&hmon_lock);
    dir.write("go", "");
    usleep(300 * 1000); /* the run has ended; its result waits */
    EXPECT_EQ(0, scanlist.next->rec.status);
    pthread_mutex_unlock(&hmon_lock);
    loop.join();
    EXPECT_EQ(-1, scanlist.next->rec.status);
    EXPECT_EQ(1u, sent_events().size());
}

std::atomic<int> role_asked{0}, lock_taken{0};

// Holds the loop right after its role query until the test has the lock.
void hold_after_role_query(const rec_call *call)
{
    if (strcmp(call->name, "getHAMStat") != 0)
        return;
    role_asked = 1;
    while (lock_taken == 0)
        usleep(1000);
}

// The loop reads the list only under hmon_lock: the start of a pass, the
// copy of each entry before its run and the look between its retries wait
// while someone else holds it.
TEST_F(ConcurrencyTest, LoopReadsTheListOnlyUnderItsLock)
{
    std::string prog = dir.script("t", "touch " + dir.at("started"));
    std::string cfg = "[general]\npolltime = 1\ndelay = 1\n[t]\nMethod = " + prog + "\nDevice = t\n";
    ASSERT_EQ(0, hmon_parse_config(dir.write("t.cfg", cfg).c_str()));
    hmon_scanning = 1;
    rec_clear_log();

    pthread_mutex_lock(&hmon_lock);
    std::thread first([] { hmon_poll_cycle(); });
    usleep(200 * 1000);
    EXPECT_EQ(0, rec_count("getHAMStat")); /* the pass has not begun */
    pthread_mutex_unlock(&hmon_lock);
    first.join();
    ASSERT_TRUE(dir.exists("started"));

    unlink(dir.at("started").c_str());
    role_asked = 0;
    lock_taken = 0;
    rec_set_hook(hold_after_role_query);
    std::thread second([] { hmon_poll_cycle(); });
    while (role_asked == 0)
        usleep(1000);
    pthread_mutex_lock(&hmon_lock);
    lock_taken = 1;
    usleep(300 * 1000);
    EXPECT_FALSE(dir.exists("started")); /* the entry is not copied, so not run */
    pthread_mutex_unlock(&hmon_lock);
    second.join();
    rec_set_hook(NULL);
    EXPECT_TRUE(dir.exists("started"));

    // Between the runs of a failing test it asks, under the lock, whether
    // its list is still there.
    std::string fail = dir.script("f", "echo r >> " + dir.at("runs") + "\ni=0\nwhile [ ! -e " +
                                           dir.at("go") + " ] && [ $i -lt 600 ]; do sleep 0.05; "
                                           "i=$((i+1)); done\nexit 1");
    cfg = "[general]\npolltime = 1\ndelay = 1\n[f]\nMethod = " + fail + "\nDevice = f\n";
    hmon_cleanup(0);
    ASSERT_EQ(0, hmon_parse_config(dir.write("f.cfg", cfg).c_str()));
    hmon_scanning = 1;
    std::thread third([] { hmon_poll_cycle(); });
    for (int i = 0; i < 600 && !dir.exists("runs"); i++)
        usleep(10000);
    pthread_mutex_lock(&hmon_lock);
    dir.write("go", "");
    usleep(300 * 1000); /* the first run has ended */
    EXPECT_EQ("r\n", dir.read("runs"));
    pthread_mutex_unlock(&hmon_lock);
    third.join();
    EXPECT_EQ("r\nr\nr\nr\nr\n", dir.read("runs"));
}

// The reload's wait holds no lock: a test that ends while a reload waits
// its delay has its result stored and reported before the list goes.
TEST_F(ConcurrencyTest, ResultInDuringTheReloadsWaitIsReported)
{
    // Fails as soon as the file go appears (or after 30 s).
    std::string slow = dir.script("slow", "touch " + dir.at("started") + "\ni=0\nwhile [ ! -e " +
                                              dir.at("go") + " ] && [ $i -lt 600 ]; do sleep 0.05; "
                                              "i=$((i+1)); done\nexit 1");
    std::string cfg = "[general]\npolltime = 1\ndelay = 2\n[s]\nMethod = " + slow + "\nDevice = slow\n";
    ASSERT_EQ(0, hmon_parse_config(dir.write("s.cfg", cfg).c_str()));
    std::string next = config("n");
    hmon_scanning = 1;
    rec_clear_log();

    std::thread loop([] { hmon_poll_cycle(); });
    ASSERT_TRUE(wait_for(dir, "started"));
    int32_t r = 99;
    std::thread reload([&] { rec_deliver_reload(1, next.c_str(), &r); });
    while (__atomic_load_n(&hmon_scanning, __ATOMIC_SEQ_CST) != 0)
        usleep(1000); /* the reload has begun its 2 s wait */
    dir.write("go", "");
    loop.join();
    std::vector<hmon_event> ev = sent_events();
    reload.join();
    EXPECT_EQ(0, r);
    ASSERT_EQ(1u, ev.size());
    EXPECT_STREQ("slow", ev[0].rec.device);
    EXPECT_EQ(-1, ev[0].rec.status);
}

} // namespace
