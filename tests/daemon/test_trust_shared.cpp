// test_trust_shared.cpp - the directories a load's programs share are
// looked at once in that load, and again in the next: the binary is linked
// with lstat wrapped, counting the looks at one directory.
#include "daemon_test_support.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include "hmon_internal.h"

extern "C" int __real_lstat(const char *path, struct stat *st);
extern "C" int __wrap_lstat(const char *path, struct stat *st);

namespace {

std::string watched; // the directory whose looks are counted
int looks;
int root_looks; // looks at "/" while one is watched
bool tallying;  // while set, every path looked at is tallied
bool loose_root; // while set, "/" is seen writable by others
std::map<std::string, int> tally;

} // namespace

static void count_look(const char *path)
{
    if (tallying)
        tally[path]++;
    if (watched.empty())
        return;
    looks += watched == path;
    root_looks += strcmp(path, "/") == 0;
}

static int seen(const char *path, struct stat *st, int rc)
{
    if (rc == 0 && loose_root && strcmp(path, "/") == 0)
        st->st_mode |= S_IWOTH;
    return rc;
}

extern "C" int __wrap_lstat(const char *path, struct stat *st)
{
    count_look(path);
    return seen(path, st, __real_lstat(path, st));
}

#if defined(__USE_TIME_BITS64) /* 64-bit times on a 32-bit ABI: the library calls this name */
extern "C" int __real___lstat64_time64(const char *path, struct stat *st);
extern "C" int __wrap___lstat64_time64(const char *path, struct stat *st)
{
    count_look(path);
    return seen(path, st, __real___lstat64_time64(path, st));
}
#endif

namespace {

// Three programs in bin/, one of them twice: one look at bin/ and one at
// the root for them all per load (the file's own walk looks at the root
// before), and a bin/ loosened between loads is seen by the next
// one, which then keeps none of them. Outside a load, every walk looks
// again, through a trusted directory and an untrusted one alike.
TEST_F(DaemonTest, ASharedDirectoryIsLookedAtOncePerLoad)
{
    std::string bin = dir.at("bin");
    ASSERT_EQ(0, mkdir(bin.c_str(), 0755));
    std::string text = "[general]\npolltime = 3\n";
    const char *names[] = {"a", "b", "c", "a"};
    for (int i = 0; i < 4; i++) {
        std::string prog = dir.write(std::string("bin/") + names[i], "#!/bin/sh\nexit 0\n", 0755);
        text += "[t" + std::to_string(i) + "]\nMethod = " + prog + "\nDevice = d\n";
    }
    std::string cfg = dir.write("hmon.cfg", text);
    watched = bin;
    char reason[HMON_TRUST_REASON_LEN];
    for (int load = 0; load < 2; load++) {
        looks = root_looks = 0;
        hmon_clean_scanlist(&scanlist);
        ASSERT_EQ(0, hmon_parse_config(cfg.c_str()));
        EXPECT_EQ(4u, scanlist.count);
        EXPECT_EQ(1, looks) << "load " << load;
        EXPECT_EQ(2, root_looks) << "load " << load; // the file's own walk, and its programs
        looks = root_looks = 0;
        EXPECT_EQ(0, hmon_trust_path((bin + "/a").c_str(), reason, sizeof(reason))) << reason;
        EXPECT_EQ(0, hmon_trust_path((bin + "/b").c_str(), reason, sizeof(reason))) << reason;
        EXPECT_EQ(2, looks) << "after load " << load;
        EXPECT_EQ(2, root_looks) << "after load " << load;
    }
    ASSERT_EQ(0, chmod(bin.c_str(), 0775));
    looks = 0;
    rec_clear_log();
    hmon_clean_scanlist(&scanlist);
    ASSERT_EQ(0, hmon_parse_config(cfg.c_str()));
    EXPECT_EQ(0u, scanlist.count);
    EXPECT_EQ(4, looks); // a directory found untrusted is not shared
    EXPECT_EQ(4, rec_count_trace("HMON:%s test %s is not trusted: %s\n"));
    looks = 0;
    EXPECT_EQ(-1, hmon_trust_path((bin + "/a").c_str(), reason, sizeof(reason)));
    EXPECT_EQ(-1, hmon_trust_path((bin + "/b").c_str(), reason, sizeof(reason)));
    EXPECT_EQ(2, looks);
    watched.clear();
}

// A load keeps its first 32 directories; one past them is looked at for
// each program in it, never taken as trusted unseen. Programs without a #!
// line, so that no interpreter's directories are kept among them.
TEST_F(DaemonTest, ADirectoryPastTheKeptOnesIsLookedAtForEachProgram)
{
    const int kept = 32;
    char base[PATH_MAX];
    ASSERT_NE(nullptr, realpath(dir.at("").c_str(), base));
    int above = 1; // the root, then each directory down to base
    for (const char *p = base; *p != '\0'; p++)
        above += *p == '/';
    int subdirs = kept - above + 1; // the last one is past them
    ASSERT_GT(subdirs, 1) << base;
    std::string text = "[general]\npolltime = 3\n";
    for (int i = 0; i < subdirs; i++) {
        std::string sub = std::string(base) + "/s" + std::to_string(i);
        ASSERT_EQ(0, mkdir(sub.c_str(), 0755));
        for (const char *name : {"/p", "/q"}) {
            std::string prog = sub + name;
            dir.write(prog.substr(strlen(base) + 1), "exit 0\n", 0755);
            text += "[t" + std::to_string(i) + name + "]\nMethod = " + prog + "\nDevice = d\n";
        }
    }
    std::string cfg = dir.write("hmon.cfg", text);
    tally.clear();
    tallying = true;
    ASSERT_EQ(0, hmon_parse_config(cfg.c_str()));
    tallying = false;
    EXPECT_EQ(2u * subdirs, scanlist.count);
    for (int i = 0; i < subdirs; i++) {
        std::string sub = std::string(base) + "/s" + std::to_string(i);
        EXPECT_EQ(i < subdirs - 1 ? 1 : 2, tally[sub]) << sub;
    }
}

// A root others may write to fails every walk, a load's programs (after
// its file's own walk) as well as one outside a load.
TEST_F(DaemonTest, ARootWritableByOthersFailsEveryWalk)
{
    std::string prog = dir.write("p", "exit 0\n", 0755);
    std::string cfg = dir.write("hmon.cfg", "[general]\npolltime = 3\n[t]\nMethod = " + prog +
                                                "\nDevice = d\n");
    char reason[HMON_TRUST_REASON_LEN];
    loose_root = true;
    EXPECT_EQ(-1, hmon_trust_path(prog.c_str(), reason, sizeof(reason)));
    EXPECT_STREQ("directory / writable by others", reason);
    hmon_trust_share_begin();
    EXPECT_EQ(-1, hmon_trust_path(prog.c_str(), reason, sizeof(reason)));
    EXPECT_EQ(-1, hmon_trust_path(prog.c_str(), reason, sizeof(reason)));
    hmon_trust_share_end();
    EXPECT_STREQ("directory / writable by others", reason);
    EXPECT_NE(0, hmon_parse_config(cfg.c_str()));
    loose_root = false;
    EXPECT_EQ(0u, scanlist.count);
}

} // namespace
