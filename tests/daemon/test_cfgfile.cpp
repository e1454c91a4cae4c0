// test_cfgfile.cpp - what the loader opens and how: paths that name no
// configuration are refused at once with their reason and change nothing,
// the size limit, the descriptor's flags, a load that holds no lock while it
// reads and traces. (A Method naming a directory: the loader's table.)
#include "daemon_test_support.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>

namespace {

const char kGood[] = "[general]\npolltime = 30\ndelay = 5\n";

double seconds_since(const struct timespec &t0)
{
    struct timespec t1;
    clock_gettime(CLOCK_MONOTONIC, &t1);
    return (double)(t1.tv_sec - t0.tv_sec) + (double)(t1.tv_nsec - t0.tv_nsec) / 1e9;
}

// `head` followed by comment lines up to exactly `size` bytes.
std::string sized_config(const std::string &head, size_t size)
{
    std::string text = head;
    while (text.size() < size) {
        size_t line = size - text.size() < 1000 ? size - text.size() : 1000;
        text += std::string(line - 1, '#') + "\n";
    }
    return text;
}

class ConfigFileTest : public DaemonTest {
protected:
    void SetUp() override
    {
        DaemonTest::SetUp();
        std::string ok = dir.script("ok", "exit 0");
        ASSERT_EQ(0, hmon_parse_config(
                         dir.write("good.cfg", std::string(kGood) + "[t1]\nMethod = " + ok + "\nDevice = d\n")
                             .c_str()));
        rec_clear_log();
    }
    // The state of the good load, untouched.
    void expect_unchanged()
    {
        EXPECT_EQ(30, hmon_polltime);
        EXPECT_EQ(5, hmon_delay);
        ASSERT_EQ(1u, scanlist.count);
        EXPECT_STREQ("d", scanlist.next->rec.device);
    }
};

TEST_F(ConfigFileTest, HostilePathsAreRefusedAtOnceAndChangeNothing)
{
    std::string fifo = dir.at("fifo"), loop = dir.at("loop");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600)); // no writer, ever
    ASSERT_EQ(0, symlink(loop.c_str(), loop.c_str()));
    std::string big = dir.write("big.cfg", sized_config(kGood, HMON_CONFIG_MAX_BYTES + 1));
    std::string large = "cannot be loaded: larger than " + std::to_string(HMON_CONFIG_MAX_BYTES) + " bytes";
    struct Case {
        std::string path;
        std::string trace; // after "HMON:config file <path> "
    };
    std::vector<Case> cases = {
        {fifo, "cannot be loaded: a FIFO, not a regular file"},
        {"/dev/zero", "cannot be loaded: a character device, not a regular file"},
        {"/dev/urandom", "cannot be loaded: a character device, not a regular file"},
        {dir.path(), "cannot be loaded: a directory, not a regular file"},
        {loop, "cannot be loaded: Too many levels of symbolic links"},
        {big, large},
        {dir.at("missing.cfg"), "not found"},
    };
    if (geteuid() != 0) // root reads a file whatever its mode
        cases.push_back({dir.write("locked.cfg", kGood, 0), "cannot be loaded: Permission denied"});
    struct stat blk;
    if (stat("/dev/loop0", &blk) == 0 && S_ISBLK(blk.st_mode) && access("/dev/loop0", R_OK) == 0)
        cases.push_back({"/dev/loop0", "cannot be loaded: a block device, not a regular file"});
    // A file whose size says 0 but whose reading goes on for megabytes.
    if (access("/proc/kallsyms", R_OK) == 0)
        cases.push_back({"/proc/kallsyms", large});
    // Regular files whose reading fails: the read's own error is named.
    if (access("/proc/self/mem", R_OK) == 0)
        cases.push_back({"/proc/self/mem", "cannot be loaded: Input/output error"});
    if (access("/proc/self/clear_refs", R_OK) == 0) // write-only: root alone may open it to read
        cases.push_back({"/proc/self/clear_refs", "cannot be loaded: Invalid argument"});
    int fds = open_descriptors();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        rec_clear_log();
        struct timespec t0;
        clock_gettime(CLOCK_MONOTONIC, &t0);
        EXPECT_EQ(-1, hmon_parse_config(c.path.c_str()));
        EXPECT_LT(seconds_since(t0), 1.0);
        EXPECT_EQ(std::vector<std::string>{"HMON:config file " + c.path + " " + c.trace + "\n"}, trace_texts());
        expect_unchanged();
        EXPECT_EQ(fds, open_descriptors());
    }
}

// The limit counts: a file of exactly HMON_CONFIG_MAX_BYTES loads.
TEST_F(ConfigFileTest, FileOfTheLimitLoads)
{
    std::string path = dir.write("limit.cfg", sized_config("[general]\npolltime = 7\n", HMON_CONFIG_MAX_BYTES));
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    ASSERT_EQ((off_t)HMON_CONFIG_MAX_BYTES, st.st_size);
    int fds = open_descriptors();
    errno = EFBIG; /* left by some earlier call: a load that succeeds ignores it */
    EXPECT_EQ(0, hmon_parse_config(path.c_str()));
    EXPECT_EQ(7, hmon_polltime);
    EXPECT_TRUE(trace_texts().empty());
    EXPECT_EQ(fds, open_descriptors()); /* the file is closed again */
}

TEST_F(ConfigFileTest, DescriptorIsReadOnlyNonBlockingAndCloseOnExec)
{
    int fd = hmon_config_open(dir.at("good.cfg").c_str());
    ASSERT_LE(0, fd);
    int fl = fcntl(fd, F_GETFL);
    EXPECT_EQ(O_RDONLY, fl & O_ACCMODE);
    EXPECT_NE(0, fl & O_NONBLOCK);
    EXPECT_NE(0, fcntl(fd, F_GETFD) & FD_CLOEXEC);
    close(fd);
}

// While a load traces (a slow trace reader holds it up right there), the
// daemon's lock is free: a stop, which takes it, is answered meanwhile.
// The stop outlives the hook: were the lock held, it could only end after
// the load, and the test must fail rather than wait for it in the hook.
std::atomic<int> g_stop_answered_during_load(-1);
std::future<void> g_stop;

void probe_lock_hook(const rec_call *c)
{
    if (strcmp(c->name, "log_debug") != 0 || strstr(c->text, "Device name is blank") == NULL)
        return;
    g_stop = std::async(std::launch::async, [] {
        int32_t r;
        rec_deliver(HMON_CMD_STOP_SCAN, 1, 0, NULL, 0, &r);
    });
    g_stop_answered_during_load = g_stop.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
}

TEST_F(ConfigFileTest, LoadAndReloadHoldNoLockWhileTheyReadAndTrace)
{
    std::string ok = dir.at("ok");
    std::string cfg = dir.write("nodev.cfg", "[general]\ndelay = 1\n[t1]\nMethod = " + ok + "\n");
    struct {
        const char *name;
        bool reload;
    } cases[] = {{"load", false}, {"reload", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        hmon_delay = 0; // the reload's settling wait
        g_stop_answered_during_load = -1;
        rec_set_hook(probe_lock_hook);
        int32_t r = 99;
        if (c.reload)
            EXPECT_EQ(0, rec_deliver_reload(1, cfg.c_str(), &r));
        else
            r = hmon_parse_config(cfg.c_str());
        rec_set_hook(NULL);
        if (g_stop.valid())
            g_stop.wait();
        EXPECT_EQ(0, r);
        EXPECT_EQ(1, g_stop_answered_during_load.load());
    }
}

} // namespace
