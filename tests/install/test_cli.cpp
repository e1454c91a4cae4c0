/* test_cli.cpp - every binary answers --version with its name and the
 * project's version and --help with its usage, both on standard output with
 * status 0, and refuses an unknown option with status 2; hmond refuses any
 * other argument before it opens or creates anything. */
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "host_test_support.h"

namespace {

struct Binary {
    const char *name;
    const char *path;
};

const Binary binaries[] = {
    {"hmond", HMOND_PATH},
    {"hmond-cwd", HMOND_CWD_PATH},
    {"hmonctl", HMONCTL_PATH},
    {"hamd-sim", HAMD_SIM_PATH},
    {"hmond-check", HMOND_CHECK_PATH},
};

TEST(Cli, VersionNamesTheBinaryAndTheProjectVersion)
{
    TempRunDir rd; /* should a daemon start after all, it starts there */
    for (const Binary &b : binaries) {
        ProcResult r = run_process({b.path, "--version"});
        EXPECT_EQ(0, r.status) << b.name;
        EXPECT_EQ(std::string(b.name) + " " + HMON_EXPECTED_VERSION + "\n", r.out);
        EXPECT_EQ("", r.err) << b.name;
    }
}

TEST(Cli, HelpPrintsTheUsageOnStandardOutput)
{
    TempRunDir rd; /* should a daemon start after all, it starts there */
    for (const Binary &b : binaries) {
        ProcResult r = run_process({b.path, "--help"});
        EXPECT_EQ(0, r.status) << b.name;
        std::string head = std::string("usage: ") + b.name;
        EXPECT_EQ(0u, r.out.find(head)) << r.out;
        EXPECT_TRUE(r.out.size() > head.size() && (r.out[head.size()] == ' ' || r.out[head.size()] == '\n'))
            << r.out;
        EXPECT_NE(std::string::npos, r.out.find("--version")) << b.name;
        EXPECT_EQ("", r.err) << b.name;
    }
}

TEST(Cli, UnknownOptionIsAUsageError)
{
    TempRunDir rd; /* should a daemon start after all, it starts there */
    for (const Binary &b : binaries) {
        for (const char *arg : {"--bogus", "-x", "--versio=1"}) {
            ProcResult r = run_process({b.path, arg});
            EXPECT_EQ(2, r.status) << b.name << " " << arg;
            EXPECT_EQ("", r.out) << b.name << " " << arg;
            EXPECT_NE("", r.err) << b.name << " " << arg;
        }
    }
}

TEST(Cli, DaemonRefusesEveryOtherArgumentAndTouchesNothing)
{
    TempRunDir rd; /* MORVA_RUN_DIR names a directory that does not exist */
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"}, {"-h"}, {"-V"}, {"--vers"}, {"--help=1"}, {"start"}, {""},
        {"--help", "--version"}, {"--version", "x"}, {"--", "--help"}};
    for (const Binary &b : {binaries[0], binaries[1]}) {
        for (const auto &args : cases) {
            std::vector<std::string> argv = {b.path};
            argv.insert(argv.end(), args.begin(), args.end());
            ProcResult r = run_process(argv, rd.dir);
            std::string shown = std::string(b.name) + " " + args[0];
            EXPECT_EQ(2, r.status) << shown;
            EXPECT_EQ("", r.out) << shown;
            EXPECT_EQ(0u, r.err.find(std::string("usage: ") + b.name + "\n")) << shown << r.err;
        }
    }
    for (const char *answered : {"--help", "--version"})
        EXPECT_EQ(0, run_process({HMOND_PATH, answered}, rd.dir).status) << answered;
    EXPECT_NE(0, access(rd.run.c_str(), F_OK)) << "the run directory was made";
}

} // namespace
