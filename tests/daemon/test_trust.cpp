// test_trust.cpp - hmon_trust_path and hmon_trust_file over the tree of
// trust_tree.h: each case a path into it, with the reason the walk must
// give. Cases that need a file of another user run as root with `nobody` as
// that user and are skipped elsewhere.
#include "daemon_test_support.h"

#include <errno.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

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

// A link the daemon's user may look at but not read is refused with the
// system's reason. Root's /proc/1/cwd is such a link for any other user.
TEST(TrustOwnUser, LinkThatCannotBeRead)
{
    std::string why;
    int uid = trust_other_uid(&why);
    struct stat st;
    if (uid < 0)
        GTEST_SKIP() << why;
    if (lstat("/proc/1/cwd", &st) != 0 || st.st_uid != 0)
        GTEST_SKIP() << "no /proc/1 of root's";

    pid_t pid = fork();
    ASSERT_LE(0, pid);
    if (pid == 0) {
        char reason[HMON_TRUST_REASON_LEN], one;
        if (seteuid((uid_t)uid) != 0)
            _exit(100);
        if (readlink("/proc/1/cwd", &one, 1) >= 0 || errno != EACCES)
            _exit(101);
        if (hmon_trust_path("/proc/1/cwd", reason, sizeof(reason)) != -1)
            _exit(1);
        _exit(strcmp(reason, "link /proc/1/cwd cannot be read: Permission denied") == 0 ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
    if (WEXITSTATUS(status) == 101)
        GTEST_SKIP() << "/proc/1/cwd readable by uid " << uid;
    EXPECT_EQ(0, WEXITSTATUS(status)) << "1 result, 2 reason; 100 seteuid";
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
    EXPECT_EQ(-1, hmon_trust_path("", NULL, 0));

    // A one-byte buffer still comes back a string, also when all is well.
    char one = 'z';
    EXPECT_EQ(0, hmon_trust_path("/", &one, 1));
    EXPECT_EQ('\0', one);
}

// `path` led by slashes to `len` bytes: the same file, named at a length.
std::string padded(const std::string &path, size_t len)
{
    return std::string(len - path.size(), '/') + path;
}

// The walk's answer for `path`, with room for a reason naming a long path.
std::string trust_reason(const std::string &path, int *result)
{
    std::vector<char> reason(2 * PATH_MAX, 'z');
    *result = hmon_trust_path(path.c_str(), reason.data(), reason.size());
    return reason.data();
}

// Paths, names and link targets as long as the system takes are walked;
// one byte more is refused with its reason, never looked up cut short.
TEST(TrustLimits, LongestTakenOneMoreRefused)
{
    ScratchDir dir;
    build_trust_tree(dir.path(), "x\n", false, -1);
    std::string good = dir.at("safe/good");
    std::string name(NAME_MAX, 'n');
    dir.write("safe/" + name, "x\n");
    ASSERT_EQ(0, symlink(padded(good, PATH_MAX - 2).c_str(), dir.at("safe/long").c_str()));
    ASSERT_EQ(0, symlink(padded(good, PATH_MAX - 1).c_str(), dir.at("safe/longer").c_str()));
    const struct {
        std::string path;
        std::string reason;
    } cases[] = {
        {padded(good, PATH_MAX - 1), ""},
        {padded(good, PATH_MAX), "path too long"},
        {dir.at("safe/" + name), ""},
        {dir.at("safe/" + name + "n"), "a name under " + dir.at("safe") + " is too long"},
        {dir.at("safe/long"), ""},
        {dir.at("safe/longer"), "path through link " + dir.at("safe/longer") + " too long"},
    };
    for (const auto &c : cases) {
        int r = 0;
        std::string got = trust_reason(c.path, &r);
        EXPECT_EQ(c.reason, got) << c.path.size() << " bytes";
        EXPECT_EQ(c.reason.empty() ? 0 : -1, r) << c.path.size() << " bytes";
    }
}

// A chain of as many links as allowed leads to its file; one link more is
// refused where the walk gave up.
TEST(TrustLimits, LinkChain)
{
    ScratchDir dir;
    build_trust_tree(dir.path(), "x\n", false, -1);
    for (int i = 0; i <= HMON_TRUST_MAX_LINKS; i++) {
        std::string next = i < HMON_TRUST_MAX_LINKS ? "c" + std::to_string(i + 1) : "good";
        ASSERT_EQ(0, symlink(next.c_str(), dir.at("safe/c" + std::to_string(i)).c_str()));
    }
    int r = 0;
    EXPECT_EQ("", trust_reason(dir.at("safe/c1"), &r));
    EXPECT_EQ(0, r);
    EXPECT_EQ("more than 40 links, at " + dir.at("safe/c" + std::to_string(HMON_TRUST_MAX_LINKS)),
              trust_reason(dir.at("safe/c0"), &r));
    EXPECT_EQ(-1, r);
}

// A relative link deep into a tree can make the resolved path grow past
// what the system takes while the path given stays short: the step that
// does not fit is refused, not looked up cut short.
TEST(TrustLimits, ResolvedPathTooLong)
{
    ScratchDir dir;
    const size_t kDirName = 200;
    std::string deep = dir.path(), target;
    while (deep.size() + 1 + kDirName + 1 < PATH_MAX) {
        std::string d(kDirName, 'd');
        deep += "/" + d;
        target += (target.empty() ? "" : "/") + d;
        ASSERT_EQ(0, mkdir(deep.c_str(), 0755)) << deep.size();
    }
    ASSERT_EQ(0, symlink(target.c_str(), dir.at("deep").c_str()));
    std::string comp(PATH_MAX - 1 - deep.size(), 'f'); // deep + "/" + comp is PATH_MAX bytes
    ASSERT_LE(comp.size(), (size_t)NAME_MAX);
    int r = 0;
    EXPECT_EQ("path under " + deep + " too long", trust_reason(dir.at("deep/" + comp), &r));
    EXPECT_EQ(-1, r);
}

} // namespace
