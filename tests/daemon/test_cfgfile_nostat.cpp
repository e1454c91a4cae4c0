// test_cfgfile_nostat.cpp - fstat failing on the configuration's descriptor
// just opened, as it can on network and user-space file systems: the load
// is refused with that reason (never told as a missing file), changes
// nothing, and keeps no descriptor. Linked with fstat wrapped, so that the
// test can have it fail.
#include "daemon_test_support.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

static int fail_fstat_with; // 0: fstat works
static int shown_size = -1;  // >= 0: the size fstat gives, as of a file that grew after

/* 1, with errno set, when the test has fstat fail. */
static int fstat_fails(void)
{
    if (fail_fstat_with == 0)
        return 0;
    errno = fail_fstat_with;
    return 1;
}

extern "C" int __real_fstat(int fd, struct stat *st);
extern "C" int __wrap_fstat(int fd, struct stat *st)
{
    if (fstat_fails())
        return -1;
    int rc = __real_fstat(fd, st);
    if (rc == 0 && shown_size >= 0)
        st->st_size = shown_size;
    return rc;
}

#if defined(__USE_TIME_BITS64) /* 64-bit times on a 32-bit ABI: the library calls this name */
extern "C" int __real___fstat64_time64(int fd, struct stat *st);
extern "C" int __wrap___fstat64_time64(int fd, struct stat *st)
{
    return fstat_fails() ? -1 : __real___fstat64_time64(fd, st);
}
#endif

namespace {

TEST_F(DaemonTest, AConfigurationThatCannotBeLookedAtIsRefusedWithItsReason)
{
    std::string ok = dir.script("ok", "exit 0");
    std::string good = dir.write("good.cfg", "[general]\npolltime = 30\ndelay = 5\n[t1]\nMethod = " +
                                                 ok + "\n");
    std::string other = dir.write("other.cfg", "[general]\npolltime = 7\n");
    ASSERT_EQ(0, hmon_parse_config(good.c_str()));
    const struct {
        int err;
        const char *why; // null: strerror(err)
    } cases[] = {{EIO, nullptr}, {ESTALE, nullptr}, {ENOENT, "Input/output error"}};
    for (const auto &c : cases) {
        rec_clear_log();
        int before = open_descriptors();
        fail_fstat_with = c.err;
        int32_t rc = hmon_parse_config(other.c_str());
        fail_fstat_with = 0;
        EXPECT_EQ(-1, rc) << c.err;
        EXPECT_EQ(before, open_descriptors()) << c.err;
        std::string why = c.why != nullptr ? c.why : strerror(c.err);
        EXPECT_EQ(std::vector<std::string>{"HMON:config file " + other + " cannot be loaded: " + why + "\n"},
                  trace_texts())
            << c.err;
        EXPECT_EQ(30, hmon_polltime) << c.err;
        EXPECT_EQ(1u, scanlist.count) << c.err;
    }
    // Looked at again, the same file loads.
    hmon_clean_scanlist(&scanlist);
    ASSERT_EQ(0, hmon_parse_config(other.c_str()));
    EXPECT_EQ(7, hmon_polltime);
}

// A file that grew past the limit after fstat looked at it (a size of a
// few bytes shown) is refused once its bytes are read: one byte past the
// limit and more; one of just the limit is read whole.
TEST_F(DaemonTest, AFileThatGrewPastTheLimitIsRefusedWhenRead)
{
    const struct {
        size_t size;
        bool read;
    } cases[] = {{HMON_CONFIG_MAX_BYTES, true}, {HMON_CONFIG_MAX_BYTES + 1, false},
                 {HMON_CONFIG_MAX_BYTES + 2, false}, {HMON_CONFIG_MAX_BYTES + 4096, false}};
    for (const auto &c : cases) {
        std::string path = dir.write("big.cfg", "[general]\n" + std::string(c.size - 10, '#'));
        rec_clear_log();
        shown_size = 10;
        size_t len = 7;
        char *text = hmon_config_slurp(path.c_str(), &len);
        shown_size = -1;
        EXPECT_EQ(c.read, text != NULL) << c.size;
        EXPECT_EQ(c.read ? c.size : 0, len) << c.size;
        if (!c.read) {
            ASSERT_EQ(1u, trace_texts().size()) << c.size;
            EXPECT_NE(std::string::npos, trace_texts()[0].find("cannot be loaded")) << c.size;
        }
        free(text);
    }
}

} // namespace
