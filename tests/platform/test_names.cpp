/* test_names.cpp - the severity names that every platform shares. */
#include <gtest/gtest.h>

#include "platform.h"

namespace {

/* The severity names: lower case as printed, lower or upper case as read,
 * and nothing in between. */
TEST(SeverityNames, EachCodeHasOneName)
{
    const struct {
        int32_t code;
        const char *lower;
        const char *upper;
    } rows[] = {{HMON_SEV_CRITICAL, "critical", "CRITICAL"},
                {HMON_SEV_MAJOR, "major", "MAJOR"},
                {HMON_SEV_MINOR, "minor", "MINOR"}};

    for (const auto &r : rows) {
        EXPECT_STREQ(r.lower, hmon_severity_name(r.code));
        EXPECT_EQ(r.code, hmon_severity_code(r.lower));
        EXPECT_EQ(r.code, hmon_severity_code(r.upper));
    }
    EXPECT_EQ(nullptr, hmon_severity_name(0));
    EXPECT_EQ(nullptr, hmon_severity_name(HMON_SEV_MINOR + 1));
}

TEST(SeverityNames, OtherTextsNameNoSeverity)
{
    const char *texts[] = {"Minor", "mINOR", "minor ", " minor", "mino", "minors",
                           "", "crit", "none"};

    for (const char *t : texts)
        EXPECT_EQ(0, hmon_severity_code(t)) << "\"" << t << "\"";
    EXPECT_EQ(0, hmon_severity_code(NULL));
}

} // namespace
