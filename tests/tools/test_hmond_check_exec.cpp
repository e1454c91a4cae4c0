// test_hmond_check_exec.cpp - hmond-check as a real process: --help, usage
// errors, the default path and the exit status of a run on a fixture.
// Host-only: it starts the build's binary as a process.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

// Starts the built hmond-check through the shell and checks its exit status and output as a user
// would see them. The fixture class gives each test its own temporary directory; run sends both
// streams to files there, waits for the tool and reads them back into a ToolRun. Tests that put
// more files in that directory must delete them before they end, since the teardown removes only
// out and err and then needs the directory empty.
struct ToolRun {
    int status; // exit status, or -1 when the tool did not exit normally
    std::string out;
    std::string err;
};

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class CheckExec : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/hmcXXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir_ = tmpl;
    }
    void TearDown() override
    {
        unlink((dir_ + "/out").c_str());
        unlink((dir_ + "/err").c_str());
        rmdir(dir_.c_str());
    }
    // Runs hmond-check with `args` (already quoted for the shell).
    ToolRun run(const std::string &args)
    {
        // The quotes protect only the tool's path. The arguments are split by the shell, so "a.cfg
        // b.cfg" arrives as two, and each run overwrites the output of the one before.
        std::string cmd = std::string("'") + HMOND_CHECK_PATH + "' " + args + " >" + dir_ + "/out 2>" +
                          dir_ + "/err";
        int w = system(cmd.c_str());
        ToolRun r;
        // system returns a wait status, not an exit code. The value -1 cannot be mistaken for an
        // exit status, which lies between 0 and 255.
        r.status = (w != -1 && WIFEXITED(w)) ? WEXITSTATUS(w) : -1;
        r.out = slurp(dir_ + "/out");
        r.err = slurp(dir_ + "/err");
        return r;
    }
    std::string dir_;
};

TEST_F(CheckExec, HelpGoesToStdoutWithStatusZero)
{
    ToolRun r = run("--help");
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(0u, r.out.find("usage: hmond-check [FILE]\n"));
    EXPECT_NE(std::string::npos, r.out.find(HMON_DEFAULT_CONFIG));
    EXPECT_EQ("", r.err);
}

TEST_F(CheckExec, UsageErrorsGiveStatusTwo)
{
    for (const char *args : {"--bogus", "a.cfg b.cfg"}) {
        SCOPED_TRACE(args);
        ToolRun r = run(args);
        EXPECT_EQ(2, r.status);
        EXPECT_EQ("", r.out);
        EXPECT_NE(std::string::npos,
                  r.err.find("\nTry 'hmond-check --help' for more information.\n"))
            << r.err;
    }
}

TEST_F(CheckExec, WithoutFileLoadsTheDaemonsPath)
{
    // With a real file at the default path, the result would depend on the machine, so the test is
    // skipped.
    if (access(HMON_DEFAULT_CONFIG, F_OK) == 0)
        GTEST_SKIP() << HMON_DEFAULT_CONFIG << " exists on this machine";
    ToolRun r = run("");
    EXPECT_EQ(2, r.status);
    EXPECT_EQ(std::string("HMON:config file ") + HMON_DEFAULT_CONFIG + " not found\nhmond-check: " +
                  HMON_DEFAULT_CONFIG + " could not be loaded\n",
              r.err);
}

TEST_F(CheckExec, FixturesGiveTheirStatus)
{
    std::string dir = HMON_CHECK_FIXTURES;
    EXPECT_EQ(0, run(dir + "/all_accepted.cfg").status);
    ToolRun r = run(dir + "/some_rejected.cfg");
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.out.find("  [nomethod] HMON:nomethod test method not found \n"));
    EXPECT_EQ(2, run(dir + "/absent.cfg").status);
}

// An untrusted configuration gives 2, an untrusted program 1.
TEST_F(CheckExec, UntrustedFileAndProgramGiveTheirStatus)
{
    std::string prog = dir_ + "/prog", wide = dir_ + "/wide.cfg", cfg = dir_ + "/hmon.cfg";
    // Each unnamed stream is closed at the end of its statement, so the files are complete before
    // the tool reads them.
    std::ofstream(prog) << "#!/bin/sh\nexit 0\n";
    std::ofstream(wide) << "[general]\npolltime = 5\n";
    std::ofstream(cfg) << "[general]\npolltime = 5\n[probe]\nMethod = " << prog << "\n";
    // Mode 0775 leaves others without write permission, so the report must name the group.
    ASSERT_EQ(0, chmod(prog.c_str(), 0775));
    ASSERT_EQ(0, chmod(wide.c_str(), 0666));
    ASSERT_EQ(0, chmod(cfg.c_str(), 0644));

    ToolRun r = run(wide);
    EXPECT_EQ(2, r.status);
    EXPECT_NE(std::string::npos, r.err.find("not trusted, file " + wide + " writable by others\n")) << r.err;
    r = run(cfg);
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.out.find("HMON:probe test " + prog + " is not trusted: file " + prog +
                                            " writable by group\n"))
        << r.out;
    for (const std::string &f : {prog, wide, cfg})
        unlink(f.c_str());
}

} // namespace
