/* test_trace.cpp - the host trace facility's levels: the start level waits
 * for the first trace point, the first sixteen modules of a table follow a
 * change and the rest are left alone, and a reset forgets both. */
#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include "host_platform.h"
#include "host_test_support.h"
#include "platform.h"

namespace {

dbg_module_t mod_T = {"HMON", 0, 0, 0};
dbg_module_entry_t table_T[] = {{"HMON", &mod_T}, {"", NULL}};

TEST(TraceLevel, StartLevelWaitsForTheFirstTracePoint)
{
    /* Without the variable the start level is 4; with it, whatever it says. */
    const struct {
        const char *env;
        int32_t level;
    } cases[] = {{NULL, HOSTPLAT_TRACE_LEVEL_DEFAULT}, {"", HOSTPLAT_TRACE_LEVEL_DEFAULT},
                 {"0", 0}, {"7", 7}, {"9", 9}, {"12", 12}};
    ASSERT_EQ(4, HOSTPLAT_TRACE_LEVEL_DEFAULT);
    for (const auto &c : cases) {
        std::string shown = c.env != NULL ? c.env : "(unset)";
        mod_T.level = 3;
        if (c.env != NULL)
            setenv(HOSTPLAT_TRACE_LEVEL_ENV, c.env, 1);
        else
            unsetenv(HOSTPLAT_TRACE_LEVEL_ENV);
        EXPECT_EQ(0, dbgInit(0, table_T)) << shown;
        unsetenv(HOSTPLAT_TRACE_LEVEL_ENV);
        EXPECT_EQ(3, mod_T.level) << shown;
        int token = isDebugLevelChanged();
        ASSERT_NE(0, token) << shown;
        EXPECT_EQ(-1, processDebugLevelChange(0)) << shown; /* no token: nothing applied */
        EXPECT_EQ(3, mod_T.level) << shown;
        EXPECT_EQ(0, processDebugLevelChange(token)) << shown;
        EXPECT_EQ(c.level, mod_T.level) << shown;
        EXPECT_EQ(0, isDebugLevelChanged()) << shown;
        /* A token applied already applies nothing, and says so. */
        mod_T.level = 3;
        EXPECT_EQ(-1, processDebugLevelChange(token)) << shown;
        EXPECT_EQ(3, mod_T.level) << shown;
        hostplat_trace_reset();
    }
}

/* The first 16 modules of a longer table follow level changes; the rest
 * are left as they are, and nothing is written beyond the 16. */
TEST(TraceLevel, SixteenModulesFollowAChangeAndTheRestAreLeftAlone)
{
    dbg_module_t mods[18];
    dbg_module_entry_t table[19];
    std::string names[18];
    for (int i = 0; i < 18; i++) {
        names[i] = "M" + std::to_string(i);
        mods[i] = dbg_module_t{names[i].c_str(), 0, 3, 0};
        table[i] = dbg_module_entry_t{names[i].c_str(), &mods[i]};
    }
    table[18] = dbg_module_entry_t{"", NULL};
    unsetenv(HOSTPLAT_TRACE_LEVEL_ENV);
    dbgInit(0, table);
    EXPECT_EQ(0, processDebugLevelChange(isDebugLevelChanged()));
    for (int i = 0; i < 18; i++)
        EXPECT_EQ(i < 16 ? HOSTPLAT_TRACE_LEVEL_DEFAULT : 3, mods[i].level) << names[i];
    hostplat_trace_reset();
}

/* A reset forgets the modules and the change pending, so that each test
 * starts alone: nothing waits afterwards, and only a table registered
 * after it follows the next change. */
TEST(TraceLevel, AResetForgetsTheModulesAndThePendingChange)
{
    dbg_module_t other = {"OTHER", 0, 3, 0};
    dbg_module_entry_t other_table[] = {{"OTHER", &other}, {"", NULL}};
    unsetenv(HOSTPLAT_TRACE_LEVEL_ENV);
    mod_T.level = 3;
    dbgInit(0, table_T);
    hostplat_trace_reset();
    EXPECT_EQ(0, isDebugLevelChanged());
    EXPECT_EQ(-1, processDebugLevelChange(1));
    EXPECT_EQ(3, mod_T.level);
    dbgInit(0, other_table);
    EXPECT_EQ(0, processDebugLevelChange(isDebugLevelChanged()));
    EXPECT_EQ(HOSTPLAT_TRACE_LEVEL_DEFAULT, other.level);
    EXPECT_EQ(3, mod_T.level) << "a module forgotten still follows";
    hostplat_trace_reset();
}

} // namespace
