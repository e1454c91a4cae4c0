/* test_diag.cpp - the console printers: the gate on
 * self_diagnostic_in_progress, the prefixes and the added line end. */
#include <gtest/gtest.h>

#include <string>

#include "cfgparser.h"
#include "cfgtest.h"
#include "diag.h"

class Diag : public ::testing::Test {
protected:
    void TearDown() override { self_diagnostic_in_progress = 0; }
};

/* Calls every printer once, with a format that reads its arguments. */
static std::string print_all(void)
{
    cfgtest_stderr_begin();
    e_warning("w %d", 1);
    e_error("e %s", "x");
    e_comment(3, "c %d", 2);
    return cfgtest_stderr_end();
}

TEST_F(Diag, FlagStartsAtZeroAndSilencesAll)
{
    EXPECT_EQ(0, self_diagnostic_in_progress);
    EXPECT_EQ("", print_all());
}

TEST_F(Diag, OnlyOneOpensTheGate)
{
    int closed[] = { 0, 2, -1, 1000 };

    for (int v : closed) {
        self_diagnostic_in_progress = v;
        EXPECT_EQ("", print_all()) << "flag " << v;
    }
    self_diagnostic_in_progress = 1;
    EXPECT_EQ("warning: w 1\n*** error: e x\nc 2\n", print_all());
}

TEST_F(Diag, ErrorKeepsFormatsOwnLineEnd)
{
    self_diagnostic_in_progress = 1;
    cfgtest_stderr_begin();
    e_error("cannot open file %s\n", "/no/such");
    EXPECT_EQ("*** error: cannot open file /no/such\n\n", cfgtest_stderr_end());
}

TEST_F(Diag, EmptyWarningAndAnyCommentLevel)
{
    const char *empty = "";

    self_diagnostic_in_progress = 1;
    cfgtest_stderr_begin();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security" /* an empty format, on purpose */
    e_warning(empty);
#pragma GCC diagnostic pop
    e_comment(-5, "%s", "note");
    e_comment(0, "%s", "note");
    EXPECT_EQ("warning: \nnote\nnote\n", cfgtest_stderr_end());
}

/* A directory is reported like a path that does not exist. */
TEST_F(Diag, LoaderReportsUnopenableFile)
{
    std::string paths[] = { "/nonexistent-dir/hmon.cfg", cfgtest_fixture("") };

    for (const std::string &path : paths) {
        self_diagnostic_in_progress = 1;
        cfgtest_stderr_begin();
        EXPECT_EQ(nullptr, cfgparser_load(path.c_str()));
        EXPECT_EQ("*** error: cannot open file " + path + "\n\n", cfgtest_stderr_end());

        self_diagnostic_in_progress = 0;
        cfgtest_stderr_begin();
        EXPECT_EQ(nullptr, cfgparser_load(path.c_str()));
        EXPECT_EQ("", cfgtest_stderr_end());
    }
}
