// test_fault_alloc.cpp - fault injection: an allocation fails while the
// daemon loads its configuration, at start-up and in a reload: the n-th
// allocation after arming fails (alloc_fault.h), for every n up to the
// load's last allocation.
// Leaks are left to LeakSanitizer (the ASan build), broken memory to ASan.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "alloc_fault.h"
#include "daemon_test_support.h"

namespace {

const char kConfig[] =
    "[general]\npolltime = 4\ndelay = 1\n"
    "[t1]\nMethod = /bin/true\nDevice = d1\nSeverity = minor\n"
    "[t2]\nMethod = /bin/false\nDevice = d2\n"
    "[t3]\nMethod = /bin/true -x\nDevice = d3\nSeverity = MAJOR\n";

class AllocFault : public DaemonTest {
protected:
    void TearDown() override
    {
        alloc_fault_disarm();
        DaemonTest::TearDown();
    }
};

// Whatever the loader kept is whole: a walk that agrees with the count,
// only tests of the file, in the file's reverse order, each complete.
void expect_whole_list()
{
    static const char *const order[] = {"d3", "d2", "d1"};
    std::vector<const hmon_test_entry *> list = walk_list();
    size_t k = 0;

    ASSERT_EQ(list.size(), scanlist.count);
    ASSERT_LE(list.size(), 3u);
    for (const hmon_test_entry *e : list) {
        while (k < 3 && strcmp(order[k], e->rec.device) != 0)
            k++;
        ASSERT_LT(k, 3u) << "unexpected or out-of-order entry " << e->rec.device;
        EXPECT_EQ(0, e->rec.status);
        EXPECT_EQ(HMON_TEST_RETRIES, e->rec.retries);
        EXPECT_NE('\0', e->rec.method[0]);
        k++;
    }
}

// How a load is made: of the file, of its bytes read before, or as a reload.
enum class Through { file, text, reload };

// The one trace line of a load that ran out of memory.
std::string out_of_memory_line(const std::string &cfg)
{
    return "HMON:config file " + cfg + " cannot be loaded: " + strerror(ENOMEM) + "\n";
}

// Loads with the n-th allocation failing, for n = 1, 2, ... until a load
// runs without reaching its n-th allocation. Returns how many loads failed
// an allocation. A load refused names the lack of memory, once.
long fail_each_allocation(const std::string &cfg, Through through)
{
    size_t len = 0;
    char *text = through == Through::text ? hmon_config_slurp(cfg.c_str(), &len) : nullptr;
    long n;

    if (through == Through::text && text == nullptr) {
        ADD_FAILURE() << "cannot read " << cfg;
        return 0;
    }
    for (n = 1;; n++) {
        int32_t rc;

        hmon_clean_scanlist(&scanlist);
        hmon_polltime = 9;
        hmon_delay = 0; // the reload's settling wait, none here
        hmon_scanning = 1;
        rec_clear_log();
        alloc_fault_arm(n);
        if (through == Through::reload) {
            EXPECT_EQ(0, rec_deliver_reload(1, cfg.c_str(), &rc));
        } else if (through == Through::text) {
            rc = hmon_parse_config_text(cfg.c_str(), text, len);
        } else {
            rc = hmon_parse_config(cfg.c_str());
        }
        alloc_fault_disarm();
        std::vector<std::string> traces = trace_texts();
        long refusals = std::count(traces.begin(), traces.end(), out_of_memory_line(cfg));
        if (alloc_fault_failed() == 0) {
            EXPECT_EQ(0, rc) << "load without a failed allocation";
            EXPECT_EQ(3u, scanlist.count);
            break;
        }
        SCOPED_TRACE("allocation " + std::to_string(n) + " failed");
        EXPECT_TRUE(rc == 0 || rc == -1);
        if (rc == -1) {
            // Nothing loaded: the intervals stay, the list is empty.
            EXPECT_EQ(9, hmon_polltime);
            EXPECT_EQ(0u, scanlist.count);
            EXPECT_EQ(1, refusals);
            if (through == Through::reload) {
                EXPECT_EQ(1, rec_count("rasevt_log2"));
                EXPECT_EQ(0, hmon_scanning);
            }
        } else {
            EXPECT_EQ(4, hmon_polltime);
            EXPECT_EQ(0, refusals);
            if (through == Through::reload) {
                EXPECT_EQ(0, rec_count("rasevt_log2"));
                EXPECT_EQ(1, hmon_scanning);
            }
            // A section that found no room for its test is told as left out.
            int32_t stopped = 99;
            EXPECT_EQ(0, rec_deliver(HMON_CMD_STOP_SCAN, 1, 0, NULL, 0, &stopped));
            StatusView v = status_at(-1);
            EXPECT_EQ(3u, v.snap.count + v.snap.left_out);
        }
        expect_whole_list();
    }
    free(text);
    return n - 1;
}

// Of the file, and of its bytes that the caller read before (hmond-check's
// way), every allocation failing in turn.
TEST_F(AllocFault, LoadSurvivesEveryFailedAllocation)
{
    std::string cfg = dir.write("hmon.cfg", kConfig);
    const struct {
        const char *name;
        Through through;
    } cases[] = {{"file", Through::file}, {"text", Through::text}};

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        long loads = fail_each_allocation(cfg, c.through);
        printf("load of the %s: each of its %ld allocations failed in turn\n", c.name, loads);
        // The dictionary and one entry per test at least.
        EXPECT_GE(loads, 4);
    }
}

TEST_F(AllocFault, ReloadSurvivesEveryFailedAllocation)
{
    std::string cfg = dir.write("hmon.cfg", kConfig);

    long loads = fail_each_allocation(cfg, Through::reload);
    printf("reload: each of its %ld allocations failed in turn\n", loads);
    EXPECT_GE(loads, 4);
    EXPECT_EQ(1, hmon_scanning); // the last reload succeeded and restored it
}

TEST_F(AllocFault, LoadAfterFailuresMatchesACleanLoad)
{
    std::string cfg = dir.write("hmon.cfg", kConfig);

    fail_each_allocation(cfg, Through::file);
    std::vector<const hmon_test_entry *> list = walk_list();
    ASSERT_EQ(3u, list.size());
    EXPECT_STREQ("d3", list[0]->rec.device);
    EXPECT_STREQ("/bin/true -x", list[0]->rec.method);
    EXPECT_EQ(HMON_SEV_MAJOR, list[0]->rec.severity);
    EXPECT_STREQ("d1", list[2]->rec.device);
    EXPECT_EQ(HMON_SEV_MINOR, list[2]->rec.severity);
}

// No room for the file's bytes: it is refused as out of memory, once, and
// no descriptor is opened or left.
TEST_F(AllocFault, AReadWithNoRoomForTheFileIsRefusedAsOutOfMemory)
{
    std::string cfg = dir.write("hmon.cfg", kConfig);
    int before = open_descriptors();
    rec_clear_log();
    size_t len = 7;
    alloc_fault_arm(1);
    char *text = hmon_config_slurp(cfg.c_str(), &len);
    alloc_fault_disarm();
    EXPECT_EQ(1, alloc_fault_failed());
    EXPECT_EQ(nullptr, text);
    EXPECT_EQ(0u, len);
    EXPECT_EQ(before, open_descriptors());
    EXPECT_EQ(std::vector<std::string>{out_of_memory_line(cfg)}, trace_texts());
    free(text);
}

} // namespace
