/* test_cli.cpp - every shipped binary answers --version with its name and
 * the project's version and --help with its usage, both on standard output
 * with status 0, and refuses an unknown option with status 2. */
#include <string>

#include <gtest/gtest.h>

#include "host_test_support.h"

namespace {

struct Binary {
    const char *name;
    const char *path;
};

const Binary binaries[] = {
    {"hmonctl", HMONCTL_PATH},
    {"hamd-sim", HAMD_SIM_PATH},
    {"hmond-check", HMOND_CHECK_PATH},
};

TEST(Cli, VersionNamesTheBinaryAndTheProjectVersion)
{
    for (const Binary &b : binaries) {
        ProcResult r = run_process({b.path, "--version"});
        EXPECT_EQ(0, r.status) << b.name;
        EXPECT_EQ(std::string(b.name) + " " + HMON_EXPECTED_VERSION + "\n", r.out);
        EXPECT_EQ("", r.err) << b.name;
    }
}

TEST(Cli, HelpPrintsTheUsageOnStandardOutput)
{
    for (const Binary &b : binaries) {
        ProcResult r = run_process({b.path, "--help"});
        EXPECT_EQ(0, r.status) << b.name;
        EXPECT_EQ(0u, r.out.find(std::string("usage: ") + b.name + " ")) << r.out;
        EXPECT_NE(std::string::npos, r.out.find("--version")) << b.name;
        EXPECT_EQ("", r.err) << b.name;
    }
}

TEST(Cli, UnknownOptionIsAUsageError)
{
    for (const Binary &b : binaries) {
        for (const char *arg : {"--bogus", "-x", "--versio=1"}) {
            ProcResult r = run_process({b.path, arg});
            EXPECT_EQ(2, r.status) << b.name << " " << arg;
            EXPECT_EQ("", r.out) << b.name << " " << arg;
            EXPECT_NE("", r.err) << b.name << " " << arg;
        }
    }
}

} // namespace
