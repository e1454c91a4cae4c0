/* test_cli.cpp - every binary answers --version with its name and the
 * project's version and -h and --help with its usage, both on standard
 * output with status 0; a bad option or a word too many is named on
 * standard error in one style, with status 2; hmond answers its arguments
 * before it opens or creates anything. */
#include <unistd.h>

#include <string>
#include <vector>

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
        for (const char *arg : {"-h", "--help"}) {
            ProcResult r = run_process({b.path, arg});
            std::string shown = std::string(b.name) + " " + arg;
            EXPECT_EQ(0, r.status) << shown;
            std::string head = std::string("usage: ") + b.name;
            EXPECT_EQ(0u, r.out.find(head)) << shown << ": " << r.out;
            EXPECT_TRUE(r.out.size() > head.size() &&
                        (r.out[head.size()] == ' ' || r.out[head.size()] == '\n'))
                << shown << ": " << r.out;
            EXPECT_NE(std::string::npos, r.out.find("--version")) << shown;
            EXPECT_EQ("", r.err) << shown;
        }
    }
}

/* A usage error: status 2, nothing on standard output, and on standard
 * error "NAME: SAID" and the one pointer to --help. */
void expect_usage_error(const ProcResult &r, const std::string &name, const std::string &said,
                        const std::string &shown)
{
    EXPECT_EQ(2, r.status) << shown;
    EXPECT_EQ("", r.out) << shown;
    EXPECT_EQ(name + ": " + said + "\nTry '" + name + " --help' for more information.\n", r.err)
        << shown;
}

/* A bad option is named under the tool's own name, whatever path started
 * it, followed by the one pointer to --help, with status 2 and nothing on
 * standard output. */
TEST(Cli, BadOptionIsNamedAndPointsToHelp)
{
    TempRunDir rd; /* should a daemon start after all, it starts there */
    const struct {
        const char *arg;
        const char *said; /* after "NAME: " */
    } cases[] = {
        {"--bogus", "unrecognized option '--bogus'"},
        {"-x", "invalid option -- 'x'"},
        {"--versio=1", "option '--version' doesn't allow an argument"},
    };
    for (const Binary &b : binaries) {
        for (const auto &c : cases) {
            expect_usage_error(run_process({b.path, c.arg}), b.name, c.said,
                               std::string(b.name) + " " + c.arg);
        }
    }
}

/* A word too many is named as such, not blamed on the word before it. */
TEST(Cli, ExtraArgumentsAreNamedAsSuch)
{
    TempRunDir rd; /* MORVA_RUN_DIR names a directory that does not exist */
    const struct {
        const char *name;
        std::vector<std::string> argv;
        const char *said; /* after "NAME: " */
    } cases[] = {
        {"hmond", {HMOND_PATH, "start"}, "extra argument 'start'"},
        {"hmond", {HMOND_PATH, ""}, "extra argument ''"},
        {"hmond", {HMOND_PATH, "--", "--help"}, "extra argument '--help'"},
        {"hmonctl", {HMONCTL_PATH, "begin", "extra"}, "begin: extra argument 'extra'"},
        {"hmonctl", {HMONCTL_PATH, "trace", "4", "HMON", "x"}, "trace: extra argument 'x'"},
        {"hmonctl", {HMONCTL_PATH, "status", "--json", "x"}, "status: extra argument 'x'"},
        {"hmonctl", {HMONCTL_PATH, "reload"}, "reload: missing argument (reload PATH)"},
        {"hmonctl", {HMONCTL_PATH, "begni"}, "unknown command 'begni'"},
        {"hamd-sim", {HAMD_SIM_PATH, "role", "active", "x"}, "role: extra argument 'x'"},
        {"hamd-sim", {HAMD_SIM_PATH, "rol", "active"}, "unknown command 'rol'"},
        {"hamd-sim", {HAMD_SIM_PATH, "role"}, "role: missing argument (role active|standby)"},
        {"hamd-sim", {HAMD_SIM_PATH, "--json", "role", "active"}, "role: takes no option before it"},
        {"hmond-check", {HMOND_CHECK_PATH, "a.cfg", "b.cfg"}, "extra argument 'b.cfg'"},
    };
    for (const auto &c : cases) {
        expect_usage_error(run_process(c.argv, rd.dir), c.name, c.said,
                           c.argv[0] + " " + c.argv.back());
    }
    EXPECT_NE(0, access(rd.run.c_str(), F_OK)) << "the run directory was made";
}

/* The daemon answers or refuses its arguments before it opens or creates
 * anything; without any it starts as it always did. */
TEST(Cli, DaemonAnswersItsArgumentsAndTouchesNothing)
{
    TempRunDir rd; /* MORVA_RUN_DIR names a directory that does not exist */
    const struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"--bogus"}, 2}, {{"-V"}, 2}, {{"--help=1"}, 2}, {{"start"}, 2},
        {{"-h"}, 0}, {{"--help"}, 0}, {{"--version"}, 0}, {{"--vers"}, 0},
        {{"--help", "--version"}, 0}, {{"--version", "x"}, 0},
    };
    for (const Binary &b : {binaries[0], binaries[1]}) {
        for (const auto &c : cases) {
            std::vector<std::string> argv = {b.path};
            argv.insert(argv.end(), c.args.begin(), c.args.end());
            ProcResult r = run_process(argv, rd.dir);
            EXPECT_EQ(c.status, r.status) << b.name << " " << c.args[0];
        }
    }
    EXPECT_NE(0, access(rd.run.c_str(), F_OK)) << "the run directory was made";
}

} // namespace
