/* test_names.cpp - the severity names that every platform shares, and the
 * text every tool shows made safe for a terminal. */
#include <string.h>

#include <gtest/gtest.h>

#include "platform.h"
#include "platform_text.h"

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

/* Text shown into a short buffer is cut at a whole escape or character
 * and always terminated inside the buffer. */
TEST(TextShown, CutAtAWholeEscapeAndTerminatedInside)
{
    const struct {
        size_t outlen;
        const char *text;
        const char *shown;
    } cases[] = {{1, "\x1b", ""}, {4, "\x1b", ""}, {5, "\x1b", "\\x1b"}, {8, "\x1bq\x1b", "\\x1bq"},
                 {3, "\xc3\xa9x", "\xc3\xa9"}, {2, "\xc3\xa9", ""}, {3, "\"", "\\\""}, {2, "\"", ""}};
    for (const auto &c : cases) {
        char out[16];
        memset(out, 'Z', sizeof(out));
        EXPECT_STREQ(c.shown, hmon_text_shown(out, c.outlen, c.text, strlen(c.text), 1))
            << c.outlen << " " << c.text;
        for (size_t i = c.outlen; i < sizeof(out); i++)
            EXPECT_EQ('Z', out[i]) << "written past the buffer at " << i;
    }
}

} // namespace
