// test_status.cpp - the status snapshot as the recording platform receives
// it: after begin, a failing pass, a flap, a time-out, a stop, a reload, a
// failed reload and a role change; how each run's end is told; once per
// pass and never while idle.
#include "daemon_test_support.h"

#include "clock_shim.h"

#include <errno.h>
#include <malloc.h>
#include <stddef.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

const int64_t kSlack = 5; // seconds a wall-clock stamp may be off "now"

class StatusTest : public DaemonTest {
protected:
    std::string load(const std::string &name, const std::string &tests)
    {
        std::string path = dir.write(name, "[general]\npolltime = 7\ndelay = 3\n" + tests);
        EXPECT_EQ(0, hmon_parse_config(path.c_str()));
        loaded = shim_wall_s();
        return path;
    }
    std::string test_section(const std::string &name, const std::string &body,
                             const std::string &extra = "")
    {
        return "[" + name + "]\nMethod = " + dir.script(name + ".sh", body) + "\nDevice = dev_" +
               name + "\nSeverity = major\n" + extra;
    }
    int32_t deliver(int cmd)
    {
        int32_t r = 99;
        EXPECT_EQ(0, rec_deliver(cmd, 1, 0, NULL, 0, &r));
        return r;
    }
    int32_t reload(const std::string &path)
    {
        int32_t r = 99;
        hmon_delay = 0; // the reload's wait; keeps the test quick
        EXPECT_EQ(0, rec_deliver_reload(1, path.c_str(), &r));
        return r;
    }
    // A pass with monitoring on; returns how many snapshots it published.
    int pass()
    {
        int before = rec_status_count();
        __atomic_store_n(&hmon_scanning, 1, __ATOMIC_SEQ_CST);
        hmon_poll_cycle();
        return rec_status_count() - before;
    }
    int64_t loaded = 0;
};

void expect_now(int64_t stamp, const char *what)
{
    int64_t now = shim_wall_s();
    EXPECT_LE(now - kSlack, stamp) << what;
    EXPECT_GE(now, stamp) << what;
}

TEST_F(StatusTest, BeginTellsTheLoadedFileAndEveryTestInPollOrder)
{
    std::string path = load("a.cfg", test_section("first", "exit 0", "Timeout = 9\n") +
                                         test_section("second", "exit 0", "Output = keep\n"));
    EXPECT_EQ(0, deliver(HMON_CMD_BEGIN_SCAN));
    ASSERT_EQ(1, rec_status_count());
    StatusView v = status_at(-1);
    EXPECT_EQ(1, v.snap.monitoring);
    EXPECT_EQ(HMON_WHY_BEGIN, v.snap.why);
    expect_now(v.snap.why_at, "why_at");
    EXPECT_EQ(path, v.snap.config_path);
    EXPECT_LE(v.snap.loaded_at, shim_wall_s());
    EXPECT_GE(v.snap.loaded_at, (int64_t)loaded - 1);
    EXPECT_EQ(7, v.snap.polltime);
    EXPECT_EQ(3, v.snap.delay);
    EXPECT_EQ(1u, v.snap.loads);
    EXPECT_EQ(0u, v.snap.left_out);
    EXPECT_EQ(0, v.snap.next_pass);
    expect_now(v.snap.taken_at, "taken_at");
    ASSERT_EQ(2u, v.snap.count);
    EXPECT_STREQ("second", v.tests[0].section); // the last section is polled first
    EXPECT_STREQ("dev_second", v.tests[0].device);
    EXPECT_EQ(dir.at("second.sh"), std::string(v.tests[0].method));
    EXPECT_EQ(1, v.tests[0].keep_output);
    EXPECT_EQ(0, v.tests[0].limit_s);
    EXPECT_STREQ("first", v.tests[1].section);
    EXPECT_EQ(0, v.tests[1].keep_output);
    EXPECT_EQ(9, v.tests[1].limit_s);
    for (const hmon_status_test &t : v.tests) {
        EXPECT_EQ(HMON_SEV_MAJOR, t.severity);
        EXPECT_EQ(HMON_TEST_PENDING, t.status); // not run yet: neither pass nor fail
        EXPECT_EQ(HMON_RUN_NONE, t.outcome);
        EXPECT_EQ(0u, t.runs);
        EXPECT_EQ(v.snap.loaded_at, t.status_since);
    }
}

// Which bytes of a T no field named covers: its padding.
struct Field {
    size_t at, size;
};
#define HMON_FIELD(T, m) Field{offsetof(T, m), sizeof(((T *)0)->m)}

template <typename T> std::vector<size_t> padding_of(std::initializer_list<Field> fields)
{
    std::vector<bool> covered(sizeof(T), false);
    std::vector<size_t> pad;
    for (const Field &f : fields)
        for (size_t i = f.at; i < f.at + f.size; i++)
            covered[i] = true;
    for (size_t i = 0; i < sizeof(T); i++)
        if (!covered[i])
            pad.push_back(i);
    return pad;
}

// Every byte at `pad` of the object at p is 0; says which are not.
void expect_zero_padding(const void *p, const std::vector<size_t> &pad, const char *what)
{
    const unsigned char *b = (const unsigned char *)p;
    for (size_t i : pad)
        EXPECT_EQ(0, b[i]) << what << " byte " << i;
}

// The snapshot and its tests leave the daemon with their padding zeroed,
// whatever its stack and its heap held before: a platform may copy them as
// bytes, and must not pass on what the daemon's memory held.
TEST_F(StatusTest, TheSnapshotAndItsTestsLeaveWithTheirPaddingZeroed)
{
    const std::vector<size_t> snap_pad = padding_of<hmon_status_snapshot>(
        {HMON_FIELD(hmon_status_snapshot, serial), HMON_FIELD(hmon_status_snapshot, monitoring),
         HMON_FIELD(hmon_status_snapshot, why), HMON_FIELD(hmon_status_snapshot, why_at),
         HMON_FIELD(hmon_status_snapshot, role_word), HMON_FIELD(hmon_status_snapshot, role_at),
         HMON_FIELD(hmon_status_snapshot, polltime), HMON_FIELD(hmon_status_snapshot, delay),
         HMON_FIELD(hmon_status_snapshot, config_path), HMON_FIELD(hmon_status_snapshot, loaded_at),
         HMON_FIELD(hmon_status_snapshot, loads), HMON_FIELD(hmon_status_snapshot, left_out),
         HMON_FIELD(hmon_status_snapshot, last_pass), HMON_FIELD(hmon_status_snapshot, pass_took_ms), HMON_FIELD(hmon_status_snapshot, next_pass),
         HMON_FIELD(hmon_status_snapshot, taken_at), HMON_FIELD(hmon_status_snapshot, count),
         HMON_FIELD(hmon_status_snapshot, tests)});
    const std::vector<size_t> test_pad = padding_of<hmon_status_test>(
        {HMON_FIELD(hmon_status_test, section), HMON_FIELD(hmon_status_test, device),
         HMON_FIELD(hmon_status_test, method), HMON_FIELD(hmon_status_test, severity),
         HMON_FIELD(hmon_status_test, limit_s), HMON_FIELD(hmon_status_test, status),
         HMON_FIELD(hmon_status_test, outcome), HMON_FIELD(hmon_status_test, outcome_code),
         HMON_FIELD(hmon_status_test, keep_output), HMON_FIELD(hmon_status_test, pass_began),
         HMON_FIELD(hmon_status_test, runs_took_ms), HMON_FIELD(hmon_status_test, runs),
         HMON_FIELD(hmon_status_test, failed_runs), HMON_FIELD(hmon_status_test, same_passes),
         HMON_FIELD(hmon_status_test, status_since), HMON_FIELD(hmon_status_test, output)});
    ASSERT_FALSE(snap_pad.empty()) << "no padding to look at on this target";

    load("a.cfg", test_section("first", "exit 0") + test_section("second", "exit 0"));
    mallopt(M_PERTURB, 0x5a); // every block malloc gives is filled with set bits
    dirty_the_stack();
    EXPECT_EQ(0, deliver(HMON_CMD_BEGIN_SCAN));
    mallopt(M_PERTURB, 0);
    StatusView v = status_at(-1);
    ASSERT_EQ(2u, v.snap.count);
    expect_zero_padding(&v.snap, snap_pad, "snapshot");
    for (const hmon_status_test &t : v.tests)
        expect_zero_padding(&t, test_pad, t.section);
}

TEST_F(StatusTest, AFailingPassTellsItsRunsOnceAtItsEnd)
{
    load("a.cfg", test_section("t", "exit 3"));
    EXPECT_EQ(1, pass());
    EXPECT_EQ(1, rec_count("statsvc_publish"));
    // The snapshot comes after the event, at the end of the pass.
    EXPECT_GT(rec_find("statsvc_publish", 0), rec_find("ham_hmon_events", 0));
    StatusView v = status_at(-1);
    ASSERT_EQ(1u, v.snap.count);
    const hmon_status_test &t = v.tests[0];
    EXPECT_EQ(-1, t.status);
    EXPECT_EQ(HMON_RUN_EXITED, t.outcome);
    EXPECT_EQ(3, t.outcome_code);
    EXPECT_EQ(1u + HMON_TEST_RETRIES, t.runs);
    EXPECT_EQ(1u + HMON_TEST_RETRIES, t.failed_runs);
    EXPECT_EQ(1u, t.same_passes);
    expect_now(t.status_since, "status_since");
    expect_now(t.pass_began, "pass_began");
    EXPECT_GE(t.runs_took_ms, 0);
    EXPECT_LT(t.runs_took_ms, 10000);
    expect_now(v.snap.last_pass, "last_pass");
    EXPECT_EQ(v.snap.last_pass + 7, v.snap.next_pass);
    EXPECT_EQ(0u, v.snap.role_word);
    expect_now(v.snap.role_at, "role_at");

    int64_t since = t.status_since;
    EXPECT_EQ(1, pass());
    v = status_at(-1);
    EXPECT_EQ(2u * (1 + HMON_TEST_RETRIES), v.tests[0].runs);
    EXPECT_EQ(2u, v.tests[0].same_passes);
    EXPECT_EQ(since, v.tests[0].status_since);
}

// Every time in the snapshot is the wall clock's, past 2038 too; where the
// clock cannot be read each is HMON_TIME_UNKNOWN, and so is the next pass,
// never a time made from it. One clock per test: a test's list is kept.
class StatusClockTest : public StatusTest {
protected:
    void expect_times(const std::string &clock, int64_t low, int64_t high)
    {
        setenv(HMON_TEST_CLOCK_ENV, clock.c_str(), 1);
        load("a.cfg", test_section("t", "exit 3"));
        EXPECT_EQ(0, deliver(HMON_CMD_BEGIN_SCAN));
        EXPECT_EQ(1, pass());
        unsetenv(HMON_TEST_CLOCK_ENV);
        StatusView v = status_at(-1);
        ASSERT_EQ(1u, v.snap.count);
        const struct {
            const char *name;
            int64_t at;
        } times[] = {
            {"why_at", v.snap.why_at},           {"role_at", v.snap.role_at},
            {"loaded_at", v.snap.loaded_at},     {"last_pass", v.snap.last_pass},
            {"taken_at", v.snap.taken_at},       {"status_since", v.tests[0].status_since},
            {"pass_began", v.tests[0].pass_began},
        };
        for (const auto &t : times) {
            EXPECT_LE(low, t.at) << t.name;
            EXPECT_GE(high, t.at) << t.name;
        }
        EXPECT_EQ(low == HMON_TIME_UNKNOWN ? HMON_TIME_UNKNOWN : v.snap.last_pass + 7,
                  v.snap.next_pass);
    }
};

TEST_F(StatusClockTest, TimesPast2038AreKept)
{
    struct timespec real;
    ASSERT_EQ(0, clock_gettime(CLOCK_REALTIME, &real));
    expect_times("+" + std::to_string(HMON_TEST_PAST_2038 - (long long)real.tv_sec),
                 HMON_TEST_PAST_2038, HMON_TEST_PAST_2038 + kSlack);
}

TEST_F(StatusClockTest, AClockThatCannotBeReadIsToldAsUnknown)
{
    expect_times(HMON_TEST_CLOCK_FAIL, HMON_TIME_UNKNOWN, HMON_TIME_UNKNOWN);
}

TEST_F(StatusTest, AFlapRestartsTheCountOfPassesWithTheSameStatus)
{
    // Passes on odd runs, fails on even ones: the first pass passes (1
    // run), the second fails four times and then passes, the third fails.
    std::string cnt = dir.at("count");
    load("a.cfg", test_section("flap", "c=$(cat " + cnt + " 2>/dev/null || echo 0); c=$((c+1)); echo $c > " +
                                           cnt + "; [ $c -eq 1 ] || [ $c -eq 6 ]"));
    pass();
    StatusView v = status_at(-1);
    EXPECT_EQ(0, v.tests[0].status);
    EXPECT_EQ(1u, v.tests[0].same_passes);
    EXPECT_EQ(1u, v.tests[0].runs);
    pass();
    v = status_at(-1);
    EXPECT_EQ(0, v.tests[0].status);
    EXPECT_EQ(2u, v.tests[0].same_passes);
    EXPECT_EQ(6u, v.tests[0].runs);
    EXPECT_EQ(4u, v.tests[0].failed_runs);
    pass();
    v = status_at(-1);
    EXPECT_EQ(-1, v.tests[0].status);
    EXPECT_EQ(1u, v.tests[0].same_passes);
    EXPECT_EQ(11u, v.tests[0].runs);
    EXPECT_EQ(9u, v.tests[0].failed_runs);
    expect_now(v.tests[0].status_since, "status_since");
}

TEST_F(StatusTest, ATimeOutIsToldWithItsLimit)
{
    // Four quick failures, then a fifth run that outlives its limit.
    std::string cnt = dir.at("count");
    load("a.cfg", test_section("slow", "c=$(cat " + cnt + " 2>/dev/null || echo 0); c=$((c+1)); echo $c > " +
                                           cnt + "; [ $c -lt 5 ] && exit 1; exec sleep 30",
                               "Timeout = 1\n"));
    pass();
    StatusView v = status_at(-1);
    EXPECT_EQ(HMON_RUN_TIMED_OUT, v.tests[0].outcome);
    EXPECT_EQ(1, v.tests[0].outcome_code);
    EXPECT_EQ(5u, v.tests[0].failed_runs);
    EXPECT_GE(v.tests[0].runs_took_ms, 1000);
}

struct EndCase {
    const char *name;
    const char *body;
    int32_t outcome;
    int32_t code;
};

TEST_F(StatusTest, EachWayARunEndsIsToldAsSuch)
{
    const EndCase cases[] = {
        {"exit 0", "exit 0", HMON_RUN_EXITED, 0},
        {"exit 255", "exit 255", HMON_RUN_EXITED, 255},
        {"killed", "kill -TERM $$", HMON_RUN_SIGNALLED, SIGTERM},
        {"gone after load", NULL, HMON_RUN_NO_START, ENOENT},
        {"no longer executable", "", HMON_RUN_NO_START, EACCES},
        {"runs after one that could not start", "exit 0", HMON_RUN_EXITED, 0},
    };
    for (const EndCase &c : cases) {
        reset_daemon(4);
        load("a.cfg", test_section("t", c.body != NULL ? c.body : "exit 0"));
        if (c.body == NULL)
            unlink(dir.at("t.sh").c_str());
        else if (c.body[0] == '\0')
            chmod(dir.at("t.sh").c_str(), 0644);
        pass();
        StatusView v = status_at(-1);
        ASSERT_EQ(1u, v.snap.count) << c.name;
        EXPECT_EQ(c.outcome, v.tests[0].outcome) << c.name;
        EXPECT_EQ(c.code, v.tests[0].outcome_code) << c.name;
        EXPECT_EQ(c.code == 0 && c.outcome == HMON_RUN_EXITED ? 0 : -1, v.tests[0].status)
            << c.name;
    }
}

// A stop sets every status to a pass; only a test it changes starts a new
// run of passes, one that was passing keeps counting its own.
TEST_F(StatusTest, StopTellsMonitoringOffAndTheStatusesReset)
{
    load("a.cfg", test_section("t", "exit 1") + test_section("ok", "exit 0"));
    pass();
    StatusView before = status_at(-1);
    ASSERT_EQ(2u, before.snap.count);
    int failing = strcmp(before.tests[0].device, "dev_t") == 0 ? 0 : 1;
    int passing = 1 - failing;
    EXPECT_EQ(-1, before.tests[failing].status);
    EXPECT_EQ(1u, before.tests[passing].same_passes);
    EXPECT_EQ(0, deliver(HMON_CMD_STOP_SCAN));
    StatusView v = status_at(-1);
    EXPECT_EQ(0, v.snap.monitoring);
    EXPECT_EQ(HMON_WHY_STOP, v.snap.why);
    EXPECT_EQ(0, v.snap.next_pass);
    EXPECT_EQ(0, v.tests[failing].status);
    EXPECT_EQ(0u, v.tests[failing].same_passes);
    EXPECT_EQ(5u, v.tests[failing].runs); // what ran stays counted
    EXPECT_EQ(0, v.tests[passing].status);
    EXPECT_EQ(1u, v.tests[passing].same_passes);
    EXPECT_EQ(before.tests[passing].status_since, v.tests[passing].status_since);
}

TEST_F(StatusTest, AReloadTellsItsWorkThenTheNewList)
{
    load("first.cfg", test_section("old", "exit 1")); // a longer path than the next one
    pass();
    // Two sections of the new file are no tests: one without a Method, one
    // whose program is missing.
    std::string next = dir.write("b.cfg", "[general]\npolltime = 4\ndelay = 2\n" +
                                              test_section("new1", "exit 0") +
                                              "[nomethod]\nDevice = d\n" +
                                              "[missing]\nMethod = /nonexistent/t.sh\n" +
                                              test_section("new2", "exit 0"));
    int before = rec_status_count();
    EXPECT_EQ(0, reload(next));
    ASSERT_EQ(before + 2, rec_status_count());
    StatusView working = status_at(before);
    EXPECT_EQ(0, working.snap.monitoring);
    EXPECT_EQ(HMON_WHY_RELOADING, working.snap.why);
    StatusView done = status_at(-1);
    EXPECT_EQ(1, done.snap.monitoring); // as it was before the reload
    EXPECT_EQ(HMON_WHY_RELOAD, done.snap.why);
    EXPECT_EQ(next, done.snap.config_path);
    EXPECT_EQ(4, done.snap.polltime);
    ASSERT_EQ(2u, done.snap.count);
    EXPECT_STREQ("new2", done.tests[0].section);
    EXPECT_EQ(0u, done.tests[0].runs);
    EXPECT_EQ(HMON_RUN_NONE, done.tests[0].outcome);
    EXPECT_EQ(HMON_TEST_PENDING, done.tests[0].status);
    EXPECT_EQ(2u, done.snap.loads);
    EXPECT_EQ(2u, done.snap.left_out);
    EXPECT_EQ(1u, working.snap.loads); // before the new file: the first load alone
}

// A path as long as the snapshot's field or longer is cut to fit, and ends.
TEST_F(StatusTest, ALongPathIsCutToTheField)
{
    for (size_t total : {(size_t)HMON_STATUS_PATH_LEN - 1, (size_t)HMON_STATUS_PATH_LEN,
                         (size_t)HMON_STATUS_PATH_LEN + 1}) {
        std::string name = std::string(total - dir.path().size() - 5, 'p') + ".cfg";
        std::string path = load(name, test_section("t", "exit 0"));
        ASSERT_EQ(total, path.size());
        EXPECT_EQ(0, deliver(HMON_CMD_BEGIN_SCAN));
        StatusView v = status_at(-1);
        EXPECT_EQ(path.substr(0, HMON_STATUS_PATH_LEN - 1),
                  std::string(v.snap.config_path, strnlen(v.snap.config_path, HMON_STATUS_PATH_LEN)))
            << total;
    }
}

TEST_F(StatusTest, AFailedReloadTellsMonitoringOffAndNoTests)
{
    std::string path = load("a.cfg", test_section("t", "exit 0"));
    pass();
    EXPECT_EQ(-1, reload(dir.at("missing.cfg")));
    StatusView v = status_at(-1);
    EXPECT_EQ(0, v.snap.monitoring);
    EXPECT_EQ(HMON_WHY_RELOAD_FAILED, v.snap.why);
    EXPECT_EQ(0u, v.snap.count);
    EXPECT_EQ(path, v.snap.config_path); // the file last loaded, which still holds
}

TEST_F(StatusTest, TheCPBecomingActiveIsToldWithItsWordAndOneSnapshot)
{
    load("a.cfg", test_section("t", "exit 0"));
    rec_ham_push(HAM_STAT_ACTIVE | 0x40);
    EXPECT_EQ(1, pass());
    StatusView v = status_at(-1);
    EXPECT_EQ(0, v.snap.monitoring);
    EXPECT_EQ(HMON_WHY_CP_ACTIVE, v.snap.why);
    EXPECT_EQ(HAM_STAT_ACTIVE | 0x40u, v.snap.role_word);
    EXPECT_EQ(0, v.snap.next_pass);
    EXPECT_EQ(HMON_RUN_NONE, v.tests[0].outcome);
}

// Every way a section can fail to become a test counts it as left out.
TEST_F(StatusTest, EachSectionLeftOutIsCounted)
{
    std::string wide = dir.script("wide.sh", "exit 0");
    ASSERT_EQ(0, chmod(wide.c_str(), 0777)); // anyone may change it: not trusted
    const struct {
        const char *name;
        std::string section;
    } cases[] = {
        {"no Method", "[bad]\nDevice = d\n"},
        {"a Method too long", "[bad]\nMethod = /" + std::string(HMON_NAME_LEN, 'm') + "\n"},
        {"not executable", "[bad]\nMethod = " + dir.write("plain.txt", "x") + "\n"},
        {"not trusted", "[bad]\nMethod = " + wide + "\n"},
    };
    load("a.cfg", test_section("ok", "exit 0"));
    for (const auto &c : cases) {
        std::string path = dir.write("b.cfg", "[general]\n" + test_section("ok", "exit 0") + c.section);
        EXPECT_EQ(0, reload(path)) << c.name;
        StatusView v = status_at(-1);
        EXPECT_EQ(1u, v.snap.count) << c.name;
        EXPECT_EQ(1u, v.snap.left_out) << c.name;
    }
}

// A pass tells how long it took whole, its runs and what lies between them.
TEST_F(StatusTest, APassTellsHowLongItTook)
{
    load("a.cfg", test_section("a", "sleep 0.2") + test_section("b", "sleep 0.2"));
    EXPECT_EQ(1, pass());
    StatusView v = status_at(-1);
    ASSERT_EQ(2u, v.snap.count);
    EXPECT_GE(v.snap.pass_took_ms, v.tests[0].runs_took_ms + v.tests[1].runs_took_ms);
    EXPECT_GE(v.snap.pass_took_ms, 400);
    EXPECT_LT(v.snap.pass_took_ms, 10000);
}

TEST_F(StatusTest, AnIdleCyclePublishesNothingAndEachPassOnce)
{
    load("a.cfg", test_section("a", "exit 0") + test_section("b", "exit 1") +
                      test_section("c", "exit 0"));
    __atomic_store_n(&hmon_scanning, 0, __ATOMIC_SEQ_CST);
    hmon_poll_cycle();
    EXPECT_EQ(0, rec_status_count());
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(1, pass());
    // Serials grow from one snapshot to the next.
    EXPECT_LT(status_at(0).snap.serial, status_at(1).snap.serial);
    EXPECT_LT(status_at(1).snap.serial, status_at(2).snap.serial);
}

} // namespace
