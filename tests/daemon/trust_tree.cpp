// trust_tree.cpp - the path-trust tests' tree and table of paths.
#include "trust_tree.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "daemon_test_support.h"

namespace {

// One entry of the tree: a directory, a file or a link ('d', 'f', 'l').
// `theirs` entries belong to the other user; "@" in a target is the base.
struct Node {
    const char *path;
    char type;
    // Permission bits set with chmod. Links carry 0, which is never applied.
    int mode;
    bool theirs;
    const char *target;
};

// Built from top to bottom, so a directory must stand before its contents: neither mkdir nor open
// creates a missing parent. A link may precede its target, as safe/to-open does, because symlink
// does not check that the target exists.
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

#define NOT_OURS ", neither root nor the daemon's user"

// An empty reason means the path is trusted. Otherwise the reason names the entry that fails the
// check, which need not be the path given: @/safe/to-wide is refused for @/safe/wide. The first
// flag marks rows that need a second user, the second those that trust_cases(true) keeps.
const TrustCase kCases[] = {
    {"FileInRootDir", "@/safe/good", false, true, ""},
    {"FileWritableByOthers", "@/safe/wide", false, true, "file @/safe/wide writable by others"},
    {"FileWritableByGroup", "@/safe/grp", false, true, "file @/safe/grp writable by group"},
    {"FileOfOtherUser", "@/safe/theirs", true, true,
     "file @/safe/theirs owned by uid 65534" NOT_OURS},
    {"DirWritableByOthers", "@/open/good", false, true, "directory @/open writable by others"},
    {"DirOfOtherUser", "@/theirdir/good", true, true,
     "directory @/theirdir owned by uid 65534" NOT_OURS},
    {"StickyDirOwnFile", "@/sticky/mine", false, true, ""},
    {"StickyDirFileOfOtherUser", "@/sticky/theirs", true, true,
     "file @/sticky/theirs owned by uid 65534" NOT_OURS},
    {"StickyDirLinkOfOtherUser", "@/sticky/their-link", true, true,
     "link @/sticky/their-link owned by uid 65534" NOT_OURS},
    {"LinkToTrustedFile", "@/safe/to-good", false, true, ""},
    {"LinkToUntrustedFile", "@/safe/to-wide", false, true, "file @/safe/wide writable by others"},
    {"LinkIntoUntrustedDir", "@/safe/to-open", false, true, "directory @/open writable by others"},
    {"AbsoluteLinkToTrustedFile", "@/safe/abs-mine", false, true, ""},
    {"AbsoluteLinkIntoUntrustedDir", "@/safe/abs-open", false, true,
     "directory @/open writable by others"},
    {"LinkLoop", "@/safe/loop", false, false, "more than 40 links, at @/safe/loop"},
    {"Missing", "@/safe/none", false, false,
     "@/safe/none cannot be examined: No such file or directory"},
    {"FileAsDirectory", "@/safe/good/x", false, false, "file @/safe/good is not a directory"},
    {"RelativeTrusted", "safe/good", false, true, ""},
    {"RelativeWithDots", "./safe/../safe/./good", false, true, ""},
    {"DotDotAfterDot", "@/safe/./../open/good", false, true, "directory @/open writable by others"},
    {"RelativeUntrusted", "open/good", false, true, "directory @/open writable by others"},
    {"SystemShell", "/bin/sh", false, false, ""},
};

// A failed ASSERT returns from this function only, so the caller has to test for a fatal failure
// itself.
void build_node(const std::string &base, const Node &n, const std::string &body, bool exec, int uid)
{
    std::string p = base + "/" + n.path;

    if (n.type == 'd') {
        ASSERT_EQ(0, mkdir(p.c_str(), 0700)) << p;
    } else if (n.type == 'l') {
        ASSERT_EQ(0, symlink(expand_at(n.target, base).c_str(), p.c_str())) << p;
    } else {
        // O_EXCL makes a second build in the same base fail instead of reusing old files.
        int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_LE(0, fd) << p;
        ASSERT_EQ((ssize_t)body.size(), write(fd, body.data(), body.size()));
        close(fd);
    }
    // chmod follows links, so a link's mode 0 would land on its target. For directories and files
    // the explicit chmod is needed because the umask trims creation modes: under 022, a 0777
    // directory would come out as 0755 and no longer count as writable by others.
    if (n.type != 'l') {
        // With exec set, a 0644 file becomes 0755 and a 0666 one 0777; directories keep the
        // table's mode.
        mode_t mode = (mode_t)(n.mode | (exec && n.type == 'f' ? 0111 : 0));
        ASSERT_EQ(0, chmod(p.c_str(), mode)) << p;
    }
    // lchown changes the link itself; chown would give away safe/good through sticky/their-link.
    // The group stays as it was, and a negative uid leaves everything with the current user.
    if (n.theirs && uid >= 0) {
        ASSERT_EQ(0, lchown(p.c_str(), (uid_t)uid, (gid_t)-1)) << p;
    }
}

} // namespace

// GoogleTest finds this overload by argument type and prints the case name instead of raw bytes.
void PrintTo(const TrustCase &c, std::ostream *os) { *os << c.name; }

std::vector<TrustCase> trust_cases(bool in_tree_only)
{
    std::vector<TrustCase> out;
    // Table order is kept; the test that loads every program at once expects its traces in that
    // order.
    for (const TrustCase &c : kCases)
        if (c.in_tree || !in_tree_only)
            out.push_back(c);
    return out;
}

// Returns -1 with the reason in *why, or a usable uid with *why untouched.
int trust_other_uid(std::string *why)
{
    struct passwd *pw = getpwnam("nobody");

    if (geteuid() != 0) {
        *why = "not root: cannot give a file to another user";
        return -1;
    }
    // Uid 0 would not do as the other user, since root is an accepted owner.
    if (pw == NULL || pw->pw_uid == 0) {
        *why = "no user nobody";
        return -1;
    }
    return (int)pw->pw_uid;
}

void build_trust_tree(const std::string &base, const std::string &body, bool exec, int uid)
{
    // The base is an ancestor of every tree path, so it must not itself be writable by group or
    // others, or the trusted cases would fail.
    ASSERT_EQ(0, chmod(base.c_str(), 0755));
    for (const Node &n : kTree) {
        build_node(base, n, body, exec, uid);
        if (::testing::Test::HasFatalFailure())
            return;
    }
}

// The old directory is opened before chdir, so the destructor can return to it by descriptor,
// without needing its path.
WorkingDir::WorkingDir(const std::string &dir) : fd_(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC))
{
    EXPECT_LE(0, fd_);
    EXPECT_EQ(0, chdir(dir.c_str())) << dir;
}

WorkingDir::~WorkingDir()
{
    if (fd_ >= 0) {
        EXPECT_EQ(0, fchdir(fd_));
        close(fd_);
    }
}
