// test_list.cpp - the scan list and the records: layouts, insertion order,
// hmon_clean_scanlist (also on a list too long for recursion) and
// hmon_cleanup.
#include "daemon_test_support.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

namespace {

// The record is two 80-byte text fields followed by three 4-byte numbers, 80 + 80 + 3 * 4 = 172,
// and the event puts a 4-byte type in front, giving 176 without padding. A field added, moved or
// resized shifts these numbers and fails here.
TEST(RecordLayout, SizesAndOffsets)
{
    EXPECT_EQ(172u, sizeof(hmon_test_record));
    EXPECT_EQ(176u, sizeof(hmon_event));
    EXPECT_EQ(0u, offsetof(hmon_event, type));
    // Each sum is a field's place within the event: rec starts at 4 and method lies 80 bytes into
    // the record, so 4 + 80 = 84.
    EXPECT_EQ(4u, offsetof(hmon_event, rec) + offsetof(hmon_test_record, device));
    EXPECT_EQ(84u, offsetof(hmon_event, rec) + offsetof(hmon_test_record, method));
    EXPECT_EQ(164u, offsetof(hmon_event, rec) + offsetof(hmon_test_record, status));
    EXPECT_EQ(168u, offsetof(hmon_event, rec) + offsetof(hmon_test_record, severity));
    EXPECT_EQ(172u, offsetof(hmon_event, rec) + offsetof(hmon_test_record, retries));
}

TEST(ExportedGlobals, ZeroAtStart)
{
    EXPECT_EQ(0u, cfg_time);
    EXPECT_EQ(0u, eFICU_IPC_TIME_STATS);
    EXPECT_EQ(0u, ep_auth_e);
    EXPECT_EQ(0u, eFICU_API_TIME_STATS);
    EXPECT_EQ(0u, ep_mgmt_e);
    for (uint8_t b : sa_td)
        EXPECT_EQ(0, b);
    EXPECT_EQ(0, self_diagnostic_in_progress);
    EXPECT_STREQ("HMON", mod_HMON.name);
    EXPECT_STREQ("HMON", hmon_trace_modules[0].name);
    EXPECT_EQ(&mod_HMON, hmon_trace_modules[0].module);
    EXPECT_STREQ("", hmon_trace_modules[1].name);
    EXPECT_EQ(NULL, hmon_trace_modules[1].module);
}

// Builds a list of `n` entries by head insertion, as the loader does.
void build_list(int n)
{
    for (int i = 0; i < n; i++) {
        // calloc leaves prev null, as the first entry of the list must have it, and gives a heap
        // block that hmon_clean_scanlist can free.
        hmon_test_entry *e = (hmon_test_entry *)calloc(1, sizeof(*e));
        ASSERT_NE(nullptr, e);
        e->next = scanlist.next;
        // The old first entry must be linked back before scanlist.next moves to the new one; an
        // empty list has none to link.
        if (scanlist.next != NULL)
            scanlist.next->prev = e;
        scanlist.next = e;
        scanlist.count++;
        snprintf(e->rec.device, sizeof(e->rec.device), "T%d", i + 1);
    }
}

TEST_F(DaemonTest, InsertionGivesReverseWalkOrder)
{
    build_list(3);
    std::vector<const hmon_test_entry *> list = walk_list();
    ASSERT_EQ(3u, list.size());
    EXPECT_STREQ("T3", list[0]->rec.device);
    EXPECT_STREQ("T2", list[1]->rec.device);
    EXPECT_STREQ("T1", list[2]->rec.device);
    EXPECT_EQ(NULL, list[0]->prev);
    EXPECT_EQ(NULL, list[2]->next);
    EXPECT_EQ(3u, scanlist.count);
}

TEST_F(DaemonTest, CleanEmptyListReturnsAtOnce)
{
    hmon_clean_scanlist(&scanlist);
    EXPECT_EQ(NULL, scanlist.next);
    EXPECT_EQ(0u, scanlist.count);
}

TEST_F(DaemonTest, CleanEmptiesTheList)
{
    build_list(3);
    hmon_clean_scanlist(&scanlist);
    EXPECT_EQ(NULL, scanlist.next);
    EXPECT_EQ(0u, scanlist.count);
}

// Given an entry instead of the list's own head, the clean keeps that entry and frees what follows
// it: of T3, T2, T1 only T3 stays, and the count drops from 3 to 1.
TEST_F(DaemonTest, CleanFromAnEntryKeepsEntriesUpToIt)
{
    build_list(3);
    hmon_test_entry *head = scanlist.next;
    hmon_clean_scanlist(head);
    EXPECT_EQ(head, scanlist.next);
    EXPECT_EQ(NULL, head->next);
    EXPECT_EQ(1u, scanlist.count);
}

TEST_F(DaemonTest, CleanLongListNeedsNoStackPerEntry)
{
    // Far more entries than a stack frame per entry would allow.
    build_list(300000);
    hmon_clean_scanlist(&scanlist);
    EXPECT_EQ(NULL, scanlist.next);
    EXPECT_EQ(0u, scanlist.count);
}

TEST_F(DaemonTest, CleanupTurnsMonitoringOffAndFreesTheList)
{
    build_list(2);
    // Set by hand, so that the 0 found later can only come from hmon_cleanup.
    hmon_scanning = 1;
    hmon_cleanup(0);
    EXPECT_EQ(0, hmon_scanning);
    EXPECT_EQ(NULL, scanlist.next);
    EXPECT_EQ(0u, scanlist.count);
}

} // namespace
