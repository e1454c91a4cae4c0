/* test_role_reading.cpp - the role before every test: a reading that finds
 * what the last full look found is an open, a read and a close, and looks
 * at no entry of the run directory; a changed word is judged by the full
 * look at once. The binary is linked with fstatat wrapped (and fstatat64,
 * which 32-bit builds with 64-bit offsets call), counting the looks at the
 * role file. */
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "host_platform.h"
#include "host_test_support.h"

extern "C" int __real_fstatat(int dfd, const char *path, struct stat *st, int flags);
extern "C" int __wrap_fstatat(int dfd, const char *path, struct stat *st, int flags);
extern "C" int __real_fstatat64(int dfd, const char *path, struct stat64 *st, int flags);
extern "C" int __wrap_fstatat64(int dfd, const char *path, struct stat64 *st, int flags);

namespace {

int looks; /* at the role file, by name */

void count_look(const char *path)
{
    looks += strcmp(path, HOSTPLAT_HAMD_ROLE) == 0;
}

} // namespace

extern "C" int __wrap_fstatat(int dfd, const char *path, struct stat *st, int flags)
{
    count_look(path);
    return __real_fstatat(dfd, path, st, flags);
}

extern "C" int __wrap_fstatat64(int dfd, const char *path, struct stat64 *st, int flags)
{
    count_look(path);
    return __real_fstatat64(dfd, path, st, flags);
}

#if defined(__USE_TIME_BITS64) /* 64-bit times on a 32-bit ABI: the library calls this name */
extern "C" int __real___fstatat64_time64(int dfd, const char *path, struct stat *st, int flags);
extern "C" int __wrap___fstatat64_time64(int dfd, const char *path, struct stat *st, int flags)
{
    count_look(path);
    return __real___fstatat64_time64(dfd, path, st, flags);
}
#endif

namespace {

TEST(RoleReading, TheSameWordIsConfirmedWithoutALookAndAChangeIsJudgedAtOnce)
{
    TempRunDir rd;
    ASSERT_EQ(0, hostplat_make_rundir());
    std::string role = rd.in_run(HOSTPLAT_HAMD_ROLE);
    const struct {
        const char *content; /* null: the file removed */
        uint32_t stat;
        bool full; /* a full look at the file, or the quick reading */
    } steps[] = {
        {"standby\n", 0, true},         {"standby\n", 0, false},
        {"standby\n", 0, false},        {"active\n", HAM_STAT_ACTIVE, true},
        {"active\n", HAM_STAT_ACTIVE, false}, {"rtandby\n", HAM_STAT_ACTIVE, true},
        {"standby\n", 0, true},         {NULL, 0, false}, /* missing: standby, as kept */
        {"maybe\n", HAM_STAT_ACTIVE, true}, {"maybe\n", HAM_STAT_ACTIVE, true},
    };
    int n = 0;
    for (const auto &s : steps) {
        if (s.content != NULL)
            ASSERT_TRUE(write_file(role, s.content, 0600));
        else
            ASSERT_EQ(0, unlink(role.c_str()));
        looks = 0;
        EXPECT_EQ(s.stat, getHAMStat()) << "step " << n;
        EXPECT_EQ(s.full, looks > 0) << "step " << n << ": " << looks << " looks";
        n++;
    }
}

} // namespace
