// test_trust_load.cpp - the loader and the trust rule: each path of
// trust_tree.h that names a file, as a test's program, as a word handed to
// it, as the #! interpreter of a script and as the configuration file, kept
// or refused with the trace that names the step; and the words and #!
// lines that are no file to judge.
#include "daemon_test_support.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "trust_tree.h"

namespace {

// What the load of a configuration with one test, of `method`, traced,
// and whether the test was kept.
struct MethodLoad {
    std::vector<std::string> traces;
    bool kept;
};

MethodLoad load_method(const ScratchDir &dir, const std::string &method)
{
    std::string cfg = dir.write("hmon.cfg", "[general]\npolltime = 3\n[probe]\nMethod = " + method +
                                                "\nDevice = d1\nSeverity = minor\n");
    rec_clear_log();
    EXPECT_EQ(0, hmon_parse_config(cfg.c_str()));
    MethodLoad l{trace_texts(), scanlist.count == 1};
    hmon_clean_scanlist(&scanlist);
    return l;
}

class TrustLoad : public DaemonTest, public ::testing::WithParamInterface<TrustCase> {
protected:
    void SetUp() override
    {
        std::string why;
        DaemonTest::SetUp();
        uid_ = trust_other_uid(&why);
        if (GetParam().needs_other && uid_ < 0)
            GTEST_SKIP() << why;
    }
    std::string path() const { return expand_at(GetParam().path, dir.path()); }
    std::string reason() const { return expand_at(GetParam().reason, dir.path()); }
    bool trusted() const { return *GetParam().reason == '\0'; }
    // Loads `method`: kept without a trace when the case is trusted, else
    // left out with the trace that names `what` and then the reason.
    void expect_method(const std::string &method, const std::string &what)
    {
        MethodLoad l = load_method(dir, method);
        std::vector<std::string> traces;
        if (!trusted())
            traces.push_back("HMON:probe test " + method + " is not trusted: " + what + reason() + "\n");
        EXPECT_EQ(trusted(), l.kept);
        EXPECT_EQ(traces, l.traces);
    }
    int uid_ = -1;
};

// Programs: the configuration itself lies in the trusted base directory.
using TrustProgram = TrustLoad;

TEST_P(TrustProgram, TestKeptOrLeftOutWithTrace)
{
    build_trust_tree(dir.path(), "#!/bin/sh\nexit 0\n", true, uid_);
    std::string method = path() + " arg";
    std::string cfg = dir.write("hmon.cfg", "[general]\npolltime = 3\n[probe]\nMethod = " + method +
                                                "\nDevice = d1\nSeverity = minor\n");
    WorkingDir cwd(dir.path());

    ASSERT_EQ(0, hmon_parse_config(cfg.c_str()));
    EXPECT_EQ(3, hmon_polltime);
    if (trusted()) {
        ASSERT_EQ(1u, scanlist.count);
        EXPECT_EQ(method, scanlist.next->rec.method);
        EXPECT_EQ(std::vector<std::string>{}, trace_texts());
    } else {
        EXPECT_EQ(0u, scanlist.count);
        EXPECT_EQ(std::vector<std::string>{"HMON:probe test " + method + " is not trusted: " +
                                           reason() + "\n"},
                  trace_texts());
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, TrustProgram, ::testing::ValuesIn(trust_cases(true)),
                         [](const ::testing::TestParamInfo<TrustCase> &i) { return i.param.name; });

// Words after a trusted program: a file handed to it is judged as the
// program would be, from the working directory when relative.
using TrustArgument = TrustLoad;

TEST_P(TrustArgument, TestKeptOrLeftOutWithTrace)
{
    build_trust_tree(dir.path(), "#!/bin/sh\nexit 0\n", true, uid_);
    std::string method = "/bin/sh " + path() + " 5";
    WorkingDir cwd(dir.path());

    expect_method(method, "argument " + path() + ": ");
}

INSTANTIATE_TEST_SUITE_P(Paths, TrustArgument, ::testing::ValuesIn(trust_cases(true)),
                         [](const ::testing::TestParamInfo<TrustCase> &i) { return i.param.name; });

// A trusted script whose #! line names each path: the interpreter is
// judged as the program is (a relative one from the working directory, as
// exec takes it).
using TrustInterpreter = TrustLoad;

TEST_P(TrustInterpreter, TestKeptOrLeftOutWithTrace)
{
    build_trust_tree(dir.path(), "#!/bin/sh\nexit 0\n", true, uid_);
    std::string script = dir.write("check", "#!" + path() + " -e\nexit 0\n", 0755);
    WorkingDir cwd(dir.path());

    expect_method(script, "interpreter " + path() + " of " + script + ": ");
}

INSTANTIATE_TEST_SUITE_P(Paths, TrustInterpreter, ::testing::ValuesIn(trust_cases(true)),
                         [](const ::testing::TestParamInfo<TrustCase> &i) { return i.param.name; });

// What is no file to judge is left alone, and what is one is found however
// the Method or the #! line spells it.
TEST_F(DaemonTest, WordsAndInterpretersAsTheyAreWritten)
{
    build_trust_tree(dir.path(), "#!/bin/sh\nexit 0\n", true, -1);
    const std::string wide = dir.at("safe/wide");
    const std::string wide_why = "file " + wide + " writable by others";
    const struct {
        const char *name;
        const char *script; // written as @/s (0755) when not null
        const char *method; // "@" the base
        const char *refused; // the reason; null: kept
    } cases[] = {
        {"plain words", nullptr, "/bin/sh -c 5 eth0 safe/none", nullptr},
        {"comma and tab", nullptr, "/bin/sh,-x,@/safe/wide", "argument @/safe/wide: "},
        {"after five words", nullptr, "/bin/sh 1 2 3 4 5 @/safe/wide", "argument @/safe/wide: "},
        {"a directory", nullptr, "/bin/ls @/open", "argument @/open: directory @/open writable by others"},
        {"a binary", nullptr, "/bin/true", nullptr},
        {"no interpreter", "#!\nexit 0\n", "@/s", nullptr},
        {"no #! at all", "exit 0\n", "@/s", nullptr},
        {"one line, no end", "#!@/safe/wide", "@/s", "interpreter @/safe/wide of @/s: "},
        {"blanks before it", "#! \t@/safe/wide\t-x\n", "@/s", "interpreter @/safe/wide of @/s: "},
        {"a trusted one", "#!/bin/sh -e\nexit 0\n", "@/s", nullptr},
        {"its own interpreter", "#!@/s2\n", "@/s", "interpreter @/safe/wide of @/s2: "},
        {"five deep", "#!@/c2\n", "@/s", "interpreter @/safe/wide of @/c5: "},
        {"a line longer than exec reads", nullptr, "@/long", nullptr},
    };
    // Its first line runs on well past the 256 bytes exec reads of it.
    dir.write("long", "#!/bin/sh -e" + std::string(600, 'x') + "\nexit 0\n", 0755);
    dir.write("s2", "#!" + wide + "\n", 0755);
    for (int i = 2; i <= 5; i++)
        dir.write("c" + std::to_string(i), "#!" + (i < 5 ? dir.at("c" + std::to_string(i + 1)) : wide) + "\n",
                  0755);
    for (const auto &c : cases) {
        if (c.script != nullptr)
            dir.write("s", expand_at(c.script, dir.path()), 0755);
        std::string method = expand_at(c.method, dir.path());
        WorkingDir cwd(dir.path());
        int fds = open_descriptors();
        MethodLoad l = load_method(dir, method);
        EXPECT_EQ(fds, open_descriptors()) << c.name << ": a script was left open";
        EXPECT_EQ(c.refused == nullptr, l.kept) << c.name;
        if (c.refused == nullptr) {
            EXPECT_EQ(std::vector<std::string>{}, l.traces) << c.name;
            continue;
        }
        std::string why = expand_at(c.refused, dir.path());
        if (why.back() == ' ')
            why += wide_why;
        EXPECT_EQ(std::vector<std::string>{"HMON:probe test " + method + " is not trusted: " + why + "\n"},
                  l.traces)
            << c.name;
    }
}

// A script opened as descriptor 0, free in a daemon started with standard
// input closed, has its #! line read like any other.
TEST_F(DaemonTest, AScriptOpenedAsDescriptorZeroIsRead)
{
    build_trust_tree(dir.path(), "#!/bin/sh\nexit 0\n", true, -1);
    std::string script = dir.write("s", "#!" + dir.at("safe/wide") + "\n", 0755);
    pid_t pid = fork();
    ASSERT_LE(0, pid);
    if (pid == 0) {
        close(STDIN_FILENO);
        _exit(load_method(dir, script).kept ? 1 : 0);
    }
    int status = -1;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "kept: the #! line went unread";
}

// Every path of the table as a program of one and the same load: what one
// walk found of a directory shared with another must never change the
// other's verdict, so each is kept or left out, with its trace, as alone.
TEST_F(DaemonTest, EveryProgramOfOneLoadIsJudgedAsAlone)
{
    std::string why;
    int uid = trust_other_uid(&why);
    build_trust_tree(dir.path(), "#!/bin/sh\nexit 0\n", true, uid);
    std::string text = "[general]\npolltime = 3\n";
    std::vector<std::string> want_traces;
    std::vector<std::string> want_methods;
    int n = 0;
    for (const TrustCase &c : trust_cases(true)) {
        if (c.needs_other && uid < 0)
            continue;
        std::string method = expand_at(c.path, dir.path()) + " arg";
        std::string section = "p" + std::to_string(n++);
        text += "[" + section + "]\nMethod = " + method + "\nDevice = d\nSeverity = minor\n";
        if (*c.reason == '\0')
            want_methods.insert(want_methods.begin(), method); // poll order: reversed
        else
            want_traces.push_back("HMON:" + section + " test " + method + " is not trusted: " +
                                  expand_at(c.reason, dir.path()) + "\n");
    }
    std::string cfg = dir.write("hmon.cfg", text);
    WorkingDir cwd(dir.path());

    for (int load = 0; load < 2; load++) { // and the next load alike
        rec_clear_log();
        hmon_clean_scanlist(&scanlist);
        ASSERT_EQ(0, hmon_parse_config(cfg.c_str()));
        std::vector<std::string> methods;
        for (const hmon_test_entry *e : walk_list())
            methods.push_back(e->rec.method);
        EXPECT_EQ(want_methods, methods) << "load " << load;
        EXPECT_EQ(want_traces, trace_texts()) << "load " << load;
    }
}

// Configurations: each names one trusted test program in the base.
using TrustConfig = TrustLoad;

TEST_P(TrustConfig, LoadedOrRefusedWithTrace)
{
    std::string ok = dir.script("ok", "exit 0");
    build_trust_tree(dir.path(), "[general]\npolltime = 3\n[probe]\nMethod = " + ok +
                                     "\nDevice = d1\nSeverity = minor\n",
                     false, uid_);
    WorkingDir cwd(dir.path());

    if (trusted()) {
        ASSERT_EQ(0, hmon_parse_config(path().c_str()));
        EXPECT_EQ(3, hmon_polltime);
        EXPECT_EQ(1u, scanlist.count);
        EXPECT_EQ(std::vector<std::string>{}, trace_texts());
    } else {
        EXPECT_EQ(-1, hmon_parse_config(path().c_str()));
        EXPECT_EQ(0, hmon_polltime);
        EXPECT_EQ(0u, scanlist.count);
        EXPECT_EQ(std::vector<std::string>{"HMON:config file " + path() +
                                           " cannot be loaded: not trusted, " + reason() + "\n"},
                  trace_texts());
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, TrustConfig, ::testing::ValuesIn(trust_cases(true)),
                         [](const ::testing::TestParamInfo<TrustCase> &i) { return i.param.name; });

// A reload of an untrusted file is a file that cannot be loaded: -1, the
// RAS event, monitoring off and the list empty; a trusted one then works.
TEST_F(DaemonTest, ReloadOfUntrustedFileFailsWithRasEvent)
{
    std::string ok = dir.script("ok", "exit 0");
    std::string text = "[general]\npolltime = 3\ndelay = 1\n[probe]\nMethod = " + ok + "\nDevice = d1\n";
    std::string good = dir.write("good.cfg", text);
    std::string wide = dir.write("wide.cfg", text, 0666);
    ASSERT_EQ(0, hmon_parse_config(good.c_str()));
    hmon_delay = 0;
    hmon_scanning = 1;
    rec_clear_log();

    int32_t r = 99;
    ASSERT_EQ(0, rec_deliver_reload(1, wide.c_str(), &r));
    EXPECT_EQ(-1, r);
    EXPECT_EQ(0, hmon_scanning);
    EXPECT_EQ(0u, scanlist.count);
    EXPECT_EQ((std::vector<std::string>{"HMON:Reparse config file\n", "reparse cfgFile " + wide + " \n",
                                        "HMON:config file " + wide + " cannot be loaded: not trusted, file " +
                                            wide + " writable by others\n",
                                        "HMON:Failed to read configuration file " + wide + "\n"}),
              trace_texts());
    EXPECT_EQ(1, rec_count("rasevt_log2"));

    ASSERT_EQ(0, rec_deliver_reload(1, good.c_str(), &r));
    EXPECT_EQ(0, r);
    EXPECT_EQ(1u, scanlist.count);
}

} // namespace
