/* test_rundir_race.cpp - a link put at a run-directory name after the
 * platform has looked at the name and before it opens it: the open itself
 * refuses to follow it, for a file opened and for the lock file created,
 * and what the link names is left as it is. Linked with openat wrapped, so
 * that the test can plant the link at that very moment. */
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "host_platform.h"
#include "host_test_support.h"

/* Set by a test: the link to plant, at the next openat of its name. */
static std::string plant_at, plant_to;

extern "C" int __real_openat(int dfd, const char *name, int flags, ...);
extern "C" int __real_openat64(int dfd, const char *name, int flags, ...);

/* Plants the link the test asked for when `name` is its name. */
static void plant_if_asked(int dfd, const char *name)
{
    if (!plant_at.empty() && strcmp(name, plant_at.c_str()) == 0) {
        int saved = errno;
        if ((unlinkat(dfd, name, 0) != 0 && errno != ENOENT) ||
            symlinkat(plant_to.c_str(), dfd, name) != 0)
            abort();
        plant_at.clear();
        errno = saved;
    }
}

extern "C" int __wrap_openat(int dfd, const char *name, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = wrapped_open_mode(flags, ap);
    va_end(ap);
    plant_if_asked(dfd, name);
    return __real_openat(dfd, name, flags, mode);
}

/* With 64-bit file offsets on a 32-bit ABI the library calls this name. */
extern "C" int __wrap_openat64(int dfd, const char *name, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = wrapped_open_mode(flags, ap);
    va_end(ap);
    plant_if_asked(dfd, name);
    return __real_openat64(dfd, name, flags, mode);
}

namespace {

TEST(RunDirectoryRace, ALinkPutJustBeforeTheOpenIsNotFollowed)
{
    TempRunDir rd;
    std::string outside = rd.dir + "/outside";
    ASSERT_EQ(0, hostplat_make_rundir());
    const struct {
        const char *name;
        bool exists; /* a regular file stood there when it was looked at */
        bool lock;   /* taken as a lock (made when missing) */
    } cases[] = {{"ras.log", true, false},
                 {"new.log", false, false},
                 {"held.lock", true, true},
                 {"new.lock", false, true}};
    for (const auto &c : cases) {
        ASSERT_TRUE(write_file(outside, "outside\n", 0600)) << c.name;
        if (c.exists) {
            ASSERT_TRUE(write_file(rd.in_run(c.name), "", 0600)) << c.name;
        }
        /* The look sees a file or nothing; the link comes between. */
        plant_at = c.name;
        plant_to = outside;
        long holder = 0;
        errno = 0;
        int fd = c.lock ? hostplat_rundir_lock(c.name, &holder)
                        : hostplat_rundir_open_regular(c.name, O_WRONLY | O_APPEND | O_CREAT);
        int err = errno;
        EXPECT_TRUE(plant_at.empty()) << c.name << ": the open was never reached";
        plant_at.clear();
        EXPECT_EQ(-1, fd) << c.name;
        EXPECT_EQ(ELOOP, err) << c.name;
        if (fd >= 0)
            close(fd);
        EXPECT_EQ("outside\n", read_file(outside)) << c.name;
        struct stat st;
        ASSERT_EQ(0, lstat(rd.in_run(c.name).c_str(), &st)) << c.name;
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << c.name << ": the link was not left as it was";
    }
}

} // namespace
