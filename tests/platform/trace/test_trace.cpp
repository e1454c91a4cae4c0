/* test_trace.cpp - the host trace facility's levels: the start level waits
 * for the first trace point (and one that is no level is told and the
 * default kept), the first sixteen modules of a table follow a change and
 * the rest are left alone, a change for a module no table has is refused,
 * and a reset forgets both. */
#include <stdint.h>
#include <stdlib.h>

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "host_internal.h"
#include "host_platform.h"
#include "host_test_support.h"
#include "platform.h"

namespace {

dbg_module_t mod_T = {"HMON", 0, 0, 0};
dbg_module_entry_t table_T[] = {{"HMON", &mod_T}, {"", NULL}};

TEST(TraceLevel, StartLevelWaitsForTheFirstTracePoint)
{
    /* Without the variable the start level is 4; with it, whatever it says
     * when that is a level, and 4 with a line saying so when it is not. */
    const struct {
        const char *env;
        int32_t level;
        bool told;
    } cases[] = {{NULL, HOSTPLAT_TRACE_LEVEL_DEFAULT, false},
                 {"", HOSTPLAT_TRACE_LEVEL_DEFAULT, false},
                 {"0", 0, false}, {"7", 7, false}, {"9", 9, false}, {"12", 12, false},
                 {"-1", -1, false}, {"2147483647", INT32_MAX, false},
                 {"-2147483648", INT32_MIN, false},
                 {"abc", HOSTPLAT_TRACE_LEVEL_DEFAULT, true},
                 {"9x", HOSTPLAT_TRACE_LEVEL_DEFAULT, true},
                 {"2147483648", HOSTPLAT_TRACE_LEVEL_DEFAULT, true},
                 {"-2147483649", HOSTPLAT_TRACE_LEVEL_DEFAULT, true},
                 {"99999999999999999999", HOSTPLAT_TRACE_LEVEL_DEFAULT, true}};
    ASSERT_EQ(4, HOSTPLAT_TRACE_LEVEL_DEFAULT);
    for (const auto &c : cases) {
        std::string shown = c.env != NULL ? c.env : "(unset)";
        std::string said;
        mod_T.level = 3;
        if (c.env != NULL)
            setenv(HOSTPLAT_TRACE_LEVEL_ENV, c.env, 1);
        else
            unsetenv(HOSTPLAT_TRACE_LEVEL_ENV);
        {
            StderrCapture cap;
            EXPECT_EQ(0, dbgInit(0, table_T)) << shown;
            said = cap.text();
        }
        unsetenv(HOSTPLAT_TRACE_LEVEL_ENV);
        EXPECT_EQ(c.told ? 1 : 0,
                  count_lines_with(said, std::string(HOSTPLAT_TRACE_LEVEL_ENV "=") + shown +
                                             " is not a level: the level is 4"))
            << shown << ": " << said;
        EXPECT_EQ(c.told ? 1 : 0, std::count(said.begin(), said.end(), '\n')) << said;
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

/* A change for a module no table registered is refused with a line naming
 * it, and leaves nothing pending; one for every module is taken even
 * before any module is registered. */
TEST(TraceLevel, AChangeForAnUnknownModuleIsRefusedAndLeavesNothingPending)
{
    std::string said;
    hostplat_trace_reset();
    EXPECT_EQ(0, hostplat_trace_request("", 5)) << "no module yet";
    EXPECT_EQ(0, isDebugLevelChanged());
    unsetenv(HOSTPLAT_TRACE_LEVEL_ENV);
    dbgInit(0, table_T);
    ASSERT_EQ(0, processDebugLevelChange(isDebugLevelChanged()));
    for (const char *name : {"HMO", "X"}) { /* a name is matched whole, the shortest too */
        {
            StderrCapture cap;
            EXPECT_EQ(-1, hostplat_trace_request(name, 5)) << name;
            said = cap.text();
        }
        EXPECT_EQ(0, isDebugLevelChanged()) << name;
        EXPECT_EQ(1, count_lines_with(said, std::string("TRACE - platform trace level 5 "
                                                        "refused: no module named ") + name))
            << said;
    }
    EXPECT_EQ(HOSTPLAT_TRACE_LEVEL_DEFAULT, mod_T.level);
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
