/* test_trust.cpp - a Method that would have root run what another user can
 * change, behind a trusted program: a script of user nobody's handed to
 * /bin/sh, and a root-owned script whose #! interpreter is nobody's. The
 * real daemon leaves the test out and never runs it, and hmond-check
 * reports it, both with the same line. */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "host_platform.h"
#include "rig.h"

namespace {

const uid_t kNobody = 65534;

/* How the untrusted file is reached, and how the refusal names it. */
struct Behind {
    const char *name;
    bool as_interpreter; /* else handed to /bin/sh as its argument */
};

void PrintTo(const Behind &b, std::ostream *os) { *os << b.name; }

class UntrustedBehind : public Rig, public ::testing::WithParamInterface<Behind> {};

TEST_P(UntrustedBehind, NeverRunsAndIsReportedByDaemonAndChecker)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give a file to another user";
    /* nobody's directory, and in it nobody's script, which notes each run. */
    std::string theirs = rd.dir + "/theirs", mark = rd.dir + "/theirs.runs";
    std::string file = theirs + "/check.sh";
    ASSERT_EQ(0, mkdir(theirs.c_str(), 0755));
    ASSERT_TRUE(write_file(file, "#!/bin/sh\necho run >> " + mark + "\nexec /bin/sh \"$@\"\n", 0755));
    ASSERT_EQ(0, chown(theirs.c_str(), kNobody, kNobody));
    ASSERT_EQ(0, chown(file.c_str(), kNobody, kNobody));
    std::string method, why;
    if (GetParam().as_interpreter) {
        method = rd.dir + "/ours.sh";
        ASSERT_TRUE(write_file(method, "#!" + file + "\nexit 0\n", 0755));
        why = "interpreter " + file + " of " + method + ": ";
    } else {
        method = "/bin/sh " + file;
        why = "argument " + file + ": ";
    }
    why += "directory " + theirs + " owned by uid 65534, neither root nor the daemon's user";
    std::string line = "HMON:t0 test " + method + " is not trusted: " + why;
    config(1, {method, script("pass", 0)});

    start(4);
    ASSERT_TRUE(wait_ready()) << trace();
    ASSERT_EQ(0, command(HMON_CMD_BEGIN_SCAN));
    ASSERT_TRUE(wait_until([&] { return runs("pass") >= 2; }, kRigWait)) << trace();
    EXPECT_EQ(1, traced(line)) << trace();
    EXPECT_NE(0, access(mark.c_str(), F_OK)) << "the untrusted script ran";

    ProcResult r = run_process({HMOND_CHECK_PATH, rd.dir + "/hmon.cfg"});
    EXPECT_EQ(1, r.status) << r.out << r.err;
    EXPECT_EQ(1, count_lines_with(r.out, "  [t0] " + line)) << r.out;
    EXPECT_EQ(1, count_lines_with(r.out, "accepted tests, in poll order: 1")) << r.out;
    EXPECT_NE(0, access(mark.c_str(), F_OK)) << "the untrusted script ran";
}

INSTANTIATE_TEST_SUITE_P(Cases, UntrustedBehind,
                         ::testing::Values(Behind{"ScriptHandedToTheShell", false},
                                           Behind{"InterpreterOfARootScript", true}),
                         [](const ::testing::TestParamInfo<Behind> &i) { return i.param.name; });

} // namespace
