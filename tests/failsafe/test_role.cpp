/* test_role.cpp - the CP role fails closed: with anything but a regular file
 * holding "active" or "standby" in place of hamd.role (a FIFO, a link, a
 * second name of a file outside, a directory, an unknown word), or with no
 * descriptor left to read it, a running hmond counts the CP as active and
 * stops monitoring, never blocks, and traces each cause once, with its
 * reason. */
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "host_platform.h"
#include "rig.h"

namespace {

const char kStopped[] = "CP role change to Active, stop monitoring";
const char kCounted[] = "counted as active, no test runs";
const char kKnown[] = "role known again: standby";

struct RoleCase {
    const char *name;
    std::function<bool(const std::string &role, const std::string &dir)> plant;
    const char *cause; /* in the notice, with the words that follow it */
};

void PrintTo(const RoleCase &c, std::ostream *os) { *os << c.name; }

class RoleRig : public Rig {
protected:
    /* Monitoring on, the role file saying standby, a pass or two done. */
    void SetUp() override
    {
        play_ham();
        ASSERT_TRUE(write_file(role, "standby\n", 0600));
        config(1, {script("probe", 0)});
        start(4);
        ASSERT_TRUE(wait_ready());
        ASSERT_EQ(0, command(HMON_CMD_BEGIN_SCAN));
        ASSERT_TRUE(wait_until([&] { return runs("probe") >= 2; }, kRigWait));
    }
    /* While the role stays unknown, each begin ends with the next test, and
     * the cause is traced only the first time. */
    void expect_stopped_each_time()
    {
        ASSERT_TRUE(wait_traced(kStopped, 1)) << trace();
        int before = runs("probe");
        for (int i = 2; i <= 3; i++) {
            ASSERT_EQ(0, command(HMON_CMD_BEGIN_SCAN));
            ASSERT_TRUE(wait_traced(kStopped, i)) << trace();
        }
        EXPECT_EQ(before, runs("probe"));
        EXPECT_EQ(1, traced(kCounted)) << trace();
    }
    /* The role readable again: one notice, and a begin runs the tests. */
    void expect_recovered()
    {
        int before = runs("probe");
        ASSERT_EQ(0, command(HMON_CMD_BEGIN_SCAN));
        ASSERT_TRUE(wait_until([&] { return runs("probe") > before; }, kRigWait)) << trace();
        EXPECT_EQ(1, traced(kKnown)) << trace();
        EXPECT_EQ(1, alive(daemon));
    }
    std::string role = rd.in_run(HOSTPLAT_HAMD_ROLE);
};

class BadRole : public RoleRig, public ::testing::WithParamInterface<RoleCase> {};

TEST_P(BadRole, CountsAsActiveTracedOnceAndRecovers)
{
    const RoleCase &c = GetParam();
    std::string planted = rd.dir + "/planted";
    ASSERT_TRUE(c.plant(planted, rd.dir)) << c.name;
    /* rename replaces the role file at once; a directory cannot replace a
     * file, so the file goes first. */
    struct stat st;
    if (lstat(planted.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        ASSERT_EQ(0, unlink(role.c_str()));
    }
    ASSERT_EQ(0, rename(planted.c_str(), role.c_str()));

    expect_stopped_each_time();
    EXPECT_EQ(1, traced(c.cause)) << trace();

    ASSERT_EQ(0, remove(role.c_str()));
    ASSERT_TRUE(write_file(role, "standby\n", 0600));
    expect_recovered();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadRole,
    ::testing::Values(
        RoleCase{"Fifo", [](const std::string &p, const std::string &) {
                     return mkfifo(p.c_str(), 0600) == 0;
                 }, "hamd.role: not a regular file: it is a FIFO: counted as active"},
        RoleCase{"LinkToStandby", [](const std::string &p, const std::string &dir) {
                     return write_file(dir + "/standby", "standby\n", 0600) &&
                            symlink((dir + "/standby").c_str(), p.c_str()) == 0;
                 }, "hamd.role: not a regular file: it is a symbolic link: counted as active"},
        RoleCase{"SecondNameOfAFileOutside", [](const std::string &p, const std::string &dir) {
                     return write_file(dir + "/standby", "standby\n", 0600) &&
                            link((dir + "/standby").c_str(), p.c_str()) == 0;
                 }, "hamd.role: not a regular file: it is a file with a second name: counted"},
        RoleCase{"Directory", [](const std::string &p, const std::string &) {
                     return mkdir(p.c_str(), 0700) == 0;
                 }, "hamd.role: not a regular file: it is a directory: counted as active"},
        RoleCase{"UnknownWord", [](const std::string &p, const std::string &) {
                     return write_file(p, "maybe\n", 0600);
                 }, "hamd.role: holds neither active nor standby: counted as active"},
        RoleCase{"Empty", [](const std::string &p, const std::string &) {
                     return write_file(p, "", 0600);
                 }, "hamd.role: holds neither active nor standby: counted as active"}),
    [](const ::testing::TestParamInfo<RoleCase> &info) { return info.param.name; });

/* No descriptor left: the role file is there but cannot be opened (and no
 * command can be taken either until the limit is back). */
TEST_F(RoleRig, NoDescriptorToReadItCountsAsActive)
{
    starve();
    ASSERT_TRUE(wait_traced(kStopped, 1)) << trace();
    int before = runs("probe");
    EXPECT_EQ(1, traced("hamd.role: cannot open it: Too many open files")) << trace();
    sleep(2); /* two more poll intervals: no test starts */
    EXPECT_EQ(before, runs("probe"));
    unstarve();
    expect_recovered();
}

} // namespace
