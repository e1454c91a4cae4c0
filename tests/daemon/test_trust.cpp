// test_trust.cpp - hmon_trust_path over one small tree of files, directories
// and links: each case a path into it, with the reason the walk must give
// ("" for a trusted path). Cases that need a file of another user run as
// root with `nobody` as that user and are skipped elsewhere.
#include "daemon_test_support.h"

#include <fcntl.h>
#include <pwd.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "hmon_internal.h"

namespace {

// One entry of the tree: a directory, a file or a link ('d', 'f', 'l').
// `theirs` entries belong to the other user.
struct Node {
    const char *path;
    char type;
    int mode;
    bool theirs;
    const char *target;
};

const Node kTree[] = {
    {"safe", 'd', 0755, false, nullptr},
    {"safe/good", 'f', 0644, false, nullptr},
    {"safe/wide", 'f', 0666, false, nullptr},
    {"safe/grp", 'f', 0664, false, nullptr},
    {"safe/theirs", 'f', 0644, true, nullptr},
    {"safe/to-good", 'l', 0, false, "good"},
    {"safe/to-wide", 'l', 0, false, "wide"},
    {"safe/to-open", 'l', 0, false, "../open/good"},
    {"safe/loop", 'l', 0, false, "loop"},
    {"safe/abs-mine", 'l', 0, false, "@/sticky/mine"},
    {"safe/abs-open", 'l', 0, false, "@/open/good"},
    {"open", 'd', 0777, false, nullptr},
    {"open/good", 'f', 0644, false, nullptr},
    {"sticky", 'd', 01777, false, nullptr},
    {"sticky/mine", 'f', 0644, false, nullptr},
    {"sticky/theirs", 'f', 0644, true, nullptr},
    {"sticky/their-link", 'l', 0, true, "../safe/good"},
    {"theirdir", 'd', 0755, true, nullptr},
    {"theirdir/good", 'f', 0644, false, nullptr},
};

// The other user's uid, or -1 with `why` filled when there is none to use.
int other_uid(std::string *why)
{
    struct passwd *pw = getpwnam("nobody");

    if (geteuid() != 0) {
        *why = "not root: cannot give a file to another user";
        return -1;
    }
    if (pw == NULL || pw->pw_uid == 0) {
        *why = "no user nobody";
        return -1;
    }
    return (int)pw->pw_uid;
}

// Builds kTree under `base`; files hold `body`, and with `exec` every file
// mode gains the execute bits. Entries of the other user are left out when
// `uid` is -1.
void build_tree(const std::string &base, const std::string &body, bool exec, int uid)
{
    ASSERT_EQ(0, chmod(base.c_str(), 0755)); // others may search: see OwnUser
    for (const Node &n : kTree) {
        std::string p = base + "/" + n.path;
        if (n.theirs && uid < 0)
            continue;
        if (n.type == 'd') {
            ASSERT_EQ(0, mkdir(p.c_str(), 0700)) << p;
        } else if (n.type == 'l') {
            ASSERT_EQ(0, symlink(expand_at(n.target, base).c_str(), p.c_str())) << p;
        } else {
            int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            ASSERT_LE(0, fd) << p;
            ASSERT_EQ((ssize_t)body.size(), write(fd, body.data(), body.size()));
            close(fd);
        }
        if (n.type != 'l') {
            mode_t mode = (mode_t)(n.mode | (exec && n.type == 'f' ? 0111 : 0));
            ASSERT_EQ(0, chmod(p.c_str(), mode)) << p;
        }
        if (n.theirs) {
            ASSERT_EQ(0, lchown(p.c_str(), (uid_t)uid, (gid_t)-1)) << p;
        }
    }
}

struct TrustCase {
    const char *name;
    const char *path;   // "@" is the tree's base; a relative path runs from it
    bool needs_other;   // needs a file of another user
    const char *reason; // "" when trusted; "@" is the tree's base
};

void PrintTo(const TrustCase &c, std::ostream *os) { *os << c.name; }

#define NOT_OURS ", neither root nor the daemon's user"

const TrustCase kCases[] = {
    {"FileInRootDir", "@/safe/good", false, ""},
    {"FileWritableByOthers", "@/safe/wide", false,
     "file @/safe/wide writable by others"},
    {"FileWritableByGroup", "@/safe/grp", false, "file @/safe/grp writable by group"},
    {"FileOfOtherUser", "@/safe/theirs", true,
     "file @/safe/theirs owned by uid 65534" NOT_OURS},
    {"DirWritableByOthers", "@/open/good", false,
     "directory @/open writable by others"},
    {"DirOfOtherUser", "@/theirdir/good", true,
     "directory @/theirdir owned by uid 65534" NOT_OURS},
    {"StickyDirOwnFile", "@/sticky/mine", false, ""},
    {"StickyDirFileOfOtherUser", "@/sticky/theirs", true,
     "file @/sticky/theirs owned by uid 65534" NOT_OURS},
    {"StickyDirLinkOfOtherUser", "@/sticky/their-link", true,
     "link @/sticky/their-link owned by uid 65534" NOT_OURS},
    {"LinkToTrustedFile", "@/safe/to-good", false, ""},
    {"LinkToUntrustedFile", "@/safe/to-wide", false,
     "file @/safe/wide writable by others"},
    {"LinkIntoUntrustedDir", "@/safe/to-open", false,
     "directory @/open writable by others"},
    {"AbsoluteLinkToTrustedFile", "@/safe/abs-mine", false, ""},
    {"AbsoluteLinkIntoUntrustedDir", "@/safe/abs-open", false,
     "directory @/open writable by others"},
    {"LinkLoop", "@/safe/loop", false, "more than 40 links, at @/safe/loop"},
    {"Missing", "@/safe/none", false,
     "@/safe/none cannot be examined: No such file or directory"},
    {"FileAsDirectory", "@/safe/good/x", false, "file @/safe/good is not a directory"},
    {"RelativeTrusted", "safe/good", false, ""},
    {"RelativeWithDots", "./safe/../safe/./good", false, ""},
    {"RelativeUntrusted", "open/good", false, "directory @/open writable by others"},
    {"SystemShell", "/bin/sh", false, ""},
};

class TrustTable : public ::testing::TestWithParam<TrustCase> {
protected:
    void SetUp() override
    {
        const TrustCase &c = GetParam();
        std::string why;
        uid_ = other_uid(&why);
        if (c.needs_other && uid_ < 0)
            GTEST_SKIP() << why;
        build_tree(dir_.path(), "x\n", false, uid_);
        cwd_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_LE(0, cwd_);
        ASSERT_EQ(0, chdir(dir_.path().c_str()));
    }
    void TearDown() override
    {
        if (cwd_ >= 0) {
            EXPECT_EQ(0, fchdir(cwd_));
            close(cwd_);
        }
    }
    ScratchDir dir_;
    int uid_ = -1;
    int cwd_ = -1;
};

TEST_P(TrustTable, GivesOutcomeAndReason)
{
    const TrustCase &c = GetParam();
    std::string path = expand_at(c.path, dir_.path());
    std::string want = expand_at(c.reason, dir_.path());
    char reason[HMON_TRUST_REASON_LEN];

    memset(reason, 'z', sizeof(reason));
    EXPECT_EQ(want.empty() ? 0 : -1, hmon_trust_path(path.c_str(), reason, sizeof(reason)));
    EXPECT_EQ(want, reason);
}

INSTANTIATE_TEST_SUITE_P(Paths, TrustTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TrustCase> &i) { return i.param.name; });

// Run as another user, that user's own files and directories are trusted,
// root's still are, and a file of root's writable by others still is not.
TEST(TrustOwnUser, DaemonUserOtherThanRoot)
{
    std::string why;
    int uid = other_uid(&why);
    if (uid < 0)
        GTEST_SKIP() << why;
    ScratchDir dir;
    build_tree(dir.path(), "x\n", false, uid);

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
