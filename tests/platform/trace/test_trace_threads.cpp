/* test_trace_threads.cpp - the host trace facility's levels with the
 * daemon's two flows at once: the command service asks for changes (and a
 * module's table may be registered meanwhile) while the loop's trace points
 * apply them. Every change asked takes effect, the last one stays, and the
 * modules and pending changes are under the facility's guard, which
 * ThreadSanitizer checks. */
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>

#include <atomic>

#include <gtest/gtest.h>

#include "host_internal.h"
#include "host_platform.h"
#include "platform.h"

namespace {

const int kChanges = 500;

dbg_module_t mod_cmd = {"HMON", 0, 3, 0};
dbg_module_entry_t table_cmd[] = {{"HMON", &mod_cmd}, {"", NULL}};
dbg_module_t mod_late = {"LATE", 0, 3, 0};
dbg_module_entry_t table_late[] = {{"LATE", &mod_late}, {"", NULL}};

std::atomic<bool> asking_done;
/* How far the asking is; read and written relaxed, so that it orders
 * nothing else between the flows (ThreadSanitizer sees no guard in it). */
std::atomic<int> asked;
std::atomic<bool> registered;

/* The command service: levels 1 to kChanges for HMON, in turn; the second
 * half once the other table is registered. */
void *ask_flow(void *)
{
    for (int32_t level = 1; level <= kChanges; level++) {
        hostplat_trace_request("HMON", level);
        asked.store(level, std::memory_order_relaxed);
        while (level == kChanges / 2 && !registered.load(std::memory_order_relaxed)) {
        }
    }
    asking_done.store(true);
    return NULL;
}

/* A second module's table, registered once the asking is under way. */
void *register_flow(void *)
{
    while (asked.load(std::memory_order_relaxed) < kChanges / 4) {
    }
    dbgInit(0, table_late);
    registered.store(true, std::memory_order_relaxed);
    return NULL;
}

/* The loop's trace points, until the asking is over. */
void *apply_flow(void *)
{
    while (!asking_done.load()) {
        int token = isDebugLevelChanged();
        if (token != 0)
            processDebugLevelChange(token);
    }
    return NULL;
}

/* While one flow asks for a level after level and another registers a
 * table, the trace points of a third apply them: a level once applied is
 * one that was asked, the last one asked stays, and the table registered
 * meanwhile follows later changes. */
TEST(TraceThreads, ChangesAskedWhileTracePointsApplyThemAllTakeEffect)
{
    unsetenv(HOSTPLAT_TRACE_LEVEL_ENV);
    hostplat_trace_reset();
    asking_done.store(false);
    asked.store(0);
    registered.store(false);
    dbgInit(0, table_cmd);
    pthread_t ask, reg, apply;
    ASSERT_EQ(0, pthread_create(&apply, NULL, apply_flow, NULL));
    ASSERT_EQ(0, pthread_create(&reg, NULL, register_flow, NULL));
    ASSERT_EQ(0, pthread_create(&ask, NULL, ask_flow, NULL));
    pthread_join(ask, NULL);
    pthread_join(reg, NULL);
    pthread_join(apply, NULL);
    /* What is still pending goes at the next trace point. */
    int token = isDebugLevelChanged();
    if (token != 0) {
        EXPECT_EQ(0, processDebugLevelChange(token));
    }
    EXPECT_EQ(0, isDebugLevelChanged());
    /* The table registered during the asking made the start level pending
     * for every module, and the later changes asked for HMON win. */
    EXPECT_EQ(kChanges, mod_cmd.level);
    EXPECT_EQ(HOSTPLAT_TRACE_LEVEL_DEFAULT, mod_late.level);
    EXPECT_EQ(0, hostplat_trace_request("LATE", 7));
    EXPECT_EQ(0, hostplat_trace_request("HMON", 8));
    ASSERT_EQ(0, processDebugLevelChange(isDebugLevelChanged()));
    EXPECT_EQ(7, mod_late.level);
    EXPECT_EQ(8, mod_cmd.level);
    hostplat_trace_reset();
}

} // namespace
