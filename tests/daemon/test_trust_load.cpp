// test_trust_load.cpp - the loader and the trust rule: each path of
// trust_tree.h that names a file, as a test's program and as the
// configuration file, kept or refused with the trace that names the step.
#include "daemon_test_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include "trust_tree.h"

namespace {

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
