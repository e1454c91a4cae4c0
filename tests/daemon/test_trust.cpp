// test_trust.cpp - hmon_trust_path and hmon_trust_file over the tree of
// trust_tree.h: each case a path into it, with the reason the walk must
// give. Cases that need a file of another user run as root with `nobody` as
// that user and are skipped elsewhere.
#include "daemon_test_support.h"

#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "hmon_internal.h"
#include "trust_tree.h"

namespace {

class TrustTable : public ::testing::TestWithParam<TrustCase> {
protected:
    void SetUp() override
    {
        std::string why;
        uid_ = trust_other_uid(&why);
        if (GetParam().needs_other && uid_ < 0)
            GTEST_SKIP() << why;
        build_trust_tree(dir_.path(), "x\n", false, uid_);
    }
    ScratchDir dir_;
    int uid_ = -1;
};

TEST_P(TrustTable, GivesOutcomeAndReason)
{
    const TrustCase &c = GetParam();
    std::string path = expand_at(c.path, dir_.path());
    std::string want = expand_at(c.reason, dir_.path());
    char reason[HMON_TRUST_REASON_LEN];

    WorkingDir cwd(dir_.path());
    memset(reason, 'z', sizeof(reason));
    EXPECT_EQ(want.empty() ? 0 : -1, hmon_trust_path(path.c_str(), reason, sizeof(reason)));
    EXPECT_EQ(want, reason);
}

INSTANTIATE_TEST_SUITE_P(Paths, TrustTable, ::testing::ValuesIn(trust_cases(false)),
                         [](const ::testing::TestParamInfo<TrustCase> &i) { return i.param.name; });

// Run as another user, that user's own files and directories are trusted,
// root's still are, and a file of root's writable by others still is not.
TEST(TrustOwnUser, DaemonUserOtherThanRoot)
{
    std::string why;
    int uid = trust_other_uid(&why);
    if (uid < 0)
        GTEST_SKIP() << why;
    ScratchDir dir;
    build_trust_tree(dir.path(), "x\n", false, uid);

    pid_t pid = fork();
    ASSERT_LE(0, pid);
    if (pid == 0) {
        int bad = 0;
        if (seteuid((uid_t)uid) != 0)
            _exit(100);
        bad |= hmon_trust_path((dir.path() + "/safe/theirs").c_str(), NULL, 0) != 0;
        bad |= (hmon_trust_path((dir.path() + "/theirdir/good").c_str(), NULL, 0) != 0) << 1;
        bad |= (hmon_trust_path((dir.path() + "/safe/good").c_str(), NULL, 0) != 0) << 2;
        bad |= (hmon_trust_path((dir.path() + "/safe/wide").c_str(), NULL, 0) != -1) << 3;
        _exit(bad);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "bit 0 theirs, 1 theirdir, 2 root's, 3 wide; 100 seteuid";
}

// The file opened must be the one the path still leads to, through links
// and dots alike.
TEST(TrustFile, PathMustStillLeadToTheFileOpened)
{
    ScratchDir dir;
    build_trust_tree(dir.path(), "x\n", false, -1);
    struct stat good, wide;
    ASSERT_EQ(0, stat(dir.at("safe/good").c_str(), &good));
    ASSERT_EQ(0, stat(dir.at("safe/wide").c_str(), &wide));
    char reason[HMON_TRUST_REASON_LEN];

    EXPECT_EQ(0, hmon_trust_file(dir.at("safe/to-good").c_str(), &good, reason, sizeof(reason)));
    EXPECT_EQ(0, hmon_trust_file(dir.at("safe/../safe/good").c_str(), &good, reason, sizeof(reason)))
        << reason;
    EXPECT_EQ(-1, hmon_trust_file(dir.at("safe/good").c_str(), &wide, reason, sizeof(reason)));
    EXPECT_EQ(dir.at("safe/good") + " is no longer the file opened", reason);
    EXPECT_EQ(-1, hmon_trust_file(dir.at("safe/wide").c_str(), &wide, reason, sizeof(reason)));
    EXPECT_EQ("file " + dir.at("safe/wide") + " writable by others", reason);

    struct stat base;
    ASSERT_EQ(0, stat(dir.path().c_str(), &base));
    EXPECT_EQ(0, hmon_trust_file(dir.at("safe/..").c_str(), &base, reason, sizeof(reason))) << reason;
}

// A reason that does not fit is cut and still ends in a NUL; none is
// written when there is no buffer.
TEST(TrustReason, CutToFitAndOptional)
{
    char small[16];
    memset(small, 'z', sizeof(small));
    EXPECT_EQ(-1, hmon_trust_path("/nonexistent/hmon.cfg", small, sizeof(small)));
    EXPECT_STREQ("/nonexistent ca", small);
    EXPECT_EQ(-1, hmon_trust_path("/nonexistent/hmon.cfg", NULL, 0));
    EXPECT_EQ(-1, hmon_trust_path("", small, sizeof(small)));
    EXPECT_STREQ("empty path", small);
}

} // namespace
