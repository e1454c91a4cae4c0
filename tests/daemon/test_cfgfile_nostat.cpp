// test_cfgfile_nostat.cpp - fstat failing on the configuration's descriptor
// just opened, as it can on network and user-space file systems: the load
// is refused with that reason (never told as a missing file), changes
// nothing, and keeps no descriptor. Linked with fstat wrapped, so that the
// test can have it fail, and read wrapped, so that a read can be interrupted.
#include "daemon_test_support.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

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

/* Reads of a regular file while the test has them fail: the first fails
 * with first_read_error, and one past a bound with EIO, so that a loop that
 * keeps reading at the end of the file ends too. */
static int first_read_error;        // 0: reads work
static int failing_reads;           // reads of regular files seen since armed
static const int read_bound = 16;

/* 1, with errno set, when this read of fd is to fail. */
static int read_fails(int fd)
{
    struct stat st;

    if (first_read_error == 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    failing_reads++;
    if (failing_reads == 1)
        errno = first_read_error;
    else if (failing_reads > read_bound)
        errno = EIO;
    else
        return 0;
    return 1;
}

extern "C" ssize_t __real_read(int fd, void *buf, size_t n);
extern "C" ssize_t __wrap_read(int fd, void *buf, size_t n)
{
    return read_fails(fd) ? -1 : __real_read(fd, buf, n);
}

/* The checked read that the fortified build calls where it knows the room. */
extern "C" ssize_t __real___read_chk(int fd, void *buf, size_t n, size_t room);
extern "C" ssize_t __wrap___read_chk(int fd, void *buf, size_t n, size_t room)
{
    return read_fails(fd) ? -1 : __real___read_chk(fd, buf, n, room);
}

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

// A read interrupted by a signal before it moved a byte is made again: the
// file is read whole, as if nothing had happened, and nothing is traced. A
// read that fails otherwise refuses the file with that cause.
TEST_F(DaemonTest, AReadOfTheConfigurationIsMadeAgainOnlyWhenInterrupted)
{
    const std::string body = "[general]\npolltime = 9\n";
    std::string path = dir.write("read.cfg", body);
    const struct {
        int err;
        bool whole; // read whole; else refused with strerror(err)
    } cases[] = {{EINTR, true}, {EIO, false}, {ENOMEM, false}};
    for (const auto &c : cases) {
        rec_clear_log();
        size_t len = 7;
        failing_reads = 0;
        first_read_error = c.err;
        char *text = hmon_config_slurp(path.c_str(), &len);
        int reads = failing_reads;
        first_read_error = 0;
        if (c.whole) {
            ASSERT_NE(nullptr, text) << c.err;
            EXPECT_EQ(body, std::string(text, len)) << c.err;
            EXPECT_GE(reads, 2) << c.err; // the interrupted one and the one made again
            EXPECT_EQ(std::vector<std::string>{}, trace_texts()) << c.err;
        } else {
            EXPECT_EQ(nullptr, text) << c.err;
            EXPECT_EQ(0u, len) << c.err;
            EXPECT_EQ(1, reads) << c.err;
            EXPECT_EQ(std::vector<std::string>{"HMON:config file " + path + " cannot be loaded: " + strerror(c.err) + "\n"},
                      trace_texts())
                << c.err;
        }
        free(text);
    }
}

} // namespace

namespace {

// With standard input closed, the configuration's descriptor is 0: a
// descriptor like any other, read whole and closed.
TEST_F(DaemonTest, AConfigurationOpenedOnDescriptorZeroIsReadWhole)
{
    const std::string body = "[general]\npolltime = 9\n";
    std::string path = dir.write("zero.cfg", body);
    int saved = fcntl(0, F_DUPFD_CLOEXEC, 3);
    ASSERT_LE(0, saved);
    close(0);
    rec_clear_log();
    size_t len = 0;
    char *text = hmon_config_slurp(path.c_str(), &len);
    bool zero_left_open = fcntl(0, F_GETFD) != -1;
    ASSERT_EQ(0, dup2(saved, 0));
    close(saved);
    ASSERT_NE(nullptr, text);
    EXPECT_EQ(body, std::string(text, len));
    EXPECT_FALSE(zero_left_open);
    EXPECT_EQ(std::vector<std::string>{}, trace_texts());
    free(text);
}

} // namespace
