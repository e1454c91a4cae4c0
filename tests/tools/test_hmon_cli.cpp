// test_hmon_cli.cpp - hmon_cli_getopt on argument lists no program started
// from a shell gets: none at all (a caller's own list, or a kernel older
// than 5.18 given an empty one), where argv[0] is the list's end.
#include <getopt.h>

#include <gtest/gtest.h>

#include "hmon_cli.h"

namespace {

void no_usage(FILE *to)
{
    (void)to;
}

const hmon_cli cli = {"tool", no_usage};
const struct option longopts[] = {HMON_CLI_STD_OPTIONS, {NULL, 0, NULL, 0}};

// The tool's name goes into argv[0] only when there is an argv[0]: an
// empty list keeps its terminator, and either way there is no option.
TEST(CliGetopt, TheNameReplacesOnlyAnArgumentThatIsThere)
{
    char path[] = "/usr/bin/tool";
    const struct {
        int argc;
        const char *argv0; // what argv[0] holds after the call
    } cases[] = {{0, nullptr}, {1, "tool"}};
    for (const auto &c : cases) {
        char *argv[] = {c.argc > 0 ? path : nullptr, nullptr};
        optind = 0; // getopt starts afresh
        EXPECT_EQ(-1, hmon_cli_getopt(&cli, c.argc, argv, "h", longopts)) << c.argc;
        EXPECT_STREQ(c.argv0, argv[0]) << c.argc;
        EXPECT_EQ(nullptr, argv[1]) << c.argc;
    }
}

} // namespace
