// test_fault_config.cpp - fault injection: the configuration file is
// removed, made unreadable or replaced by a directory before a reload. Each
// reload must fail cleanly (-1, one RAS event, monitoring off, empty list),
// and a later reload of a good file must bring the tests back.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "daemon_test_support.h"

namespace {

const char kConfig[] = "[general]\npolltime = 2\ndelay = 1\n"
                       "[t1]\nMethod = /bin/true\nDevice = d1\n"
                       "[t2]\nMethod = /bin/false\nDevice = d2\n";
const uid_t kNobody = 65534;

class ConfigFault : public DaemonTest {
protected:
    void SetUp() override
    {
        DaemonTest::SetUp();
        cfg = dir.write("hmon.cfg", kConfig);
        ASSERT_EQ(0, hmon_parse_config(cfg.c_str()));
        hmon_scanning = 1;
        rec_clear_log();
    }
    int32_t reload()
    {
        int32_t rc = 99;
        EXPECT_EQ(0, rec_deliver_reload(1, cfg.c_str(), &rc));
        return rc;
    }
    // The state a failed reload must leave.
    void expect_failed_reload(int32_t rc)
    {
        EXPECT_EQ(-1, rc);
        EXPECT_EQ(0, hmon_scanning);
        EXPECT_EQ(0u, scanlist.count);
        EXPECT_EQ(nullptr, scanlist.next);
        EXPECT_EQ(2, hmon_polltime); // the intervals of the last good load
        EXPECT_EQ(1, hmon_delay);
        ASSERT_EQ(1, rec_count("rasevt_log2"));
        rec_call call;
        ASSERT_EQ(0, rec_get(rec_find("rasevt_log2", 0), &call));
        EXPECT_STREQ("hmon_reparse_config", call.s[1]);
        EXPECT_STREQ("configuration file error", call.text);
    }
    // Puts the good file back: the reload loads both tests again and gives
    // monitoring the state it had when the reload began (off after a failed
    // reload, until a begin).
    void expect_recovery(int32_t scanning = 0)
    {
        cfg = dir.write("hmon.cfg", kConfig);
        rec_clear_log();
        EXPECT_EQ(0, reload());
        EXPECT_EQ(2u, scanlist.count);
        EXPECT_EQ(scanning, hmon_scanning);
        EXPECT_EQ(0, rec_count("rasevt_log2"));
    }
    std::string cfg;
};

TEST_F(ConfigFault, RemovedFileFailsTheReload)
{
    ASSERT_EQ(0, unlink(cfg.c_str()));
    expect_failed_reload(reload());
    expect_recovery();
}

TEST_F(ConfigFault, DirectoryInPlaceOfTheFileFailsTheReload)
{
    ASSERT_EQ(0, unlink(cfg.c_str()));
    ASSERT_EQ(0, mkdir(cfg.c_str(), 0755));
    expect_failed_reload(reload());
    ASSERT_EQ(0, rmdir(cfg.c_str()));
    expect_recovery();
}

// Root reads any file, so the reload runs in a child that has become nobody;
// the child reports through its exit status: 0 when everything held.
TEST_F(ConfigFault, UnreadableFileFailsTheReload)
{
    ASSERT_EQ(0, chmod(cfg.c_str(), 0));
    ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));
    if (geteuid() != 0) {
        expect_failed_reload(reload());
        ASSERT_EQ(0, chmod(cfg.c_str(), 0644));
        expect_recovery();
        return;
    }
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (setgid(kNobody) != 0 || setuid(kNobody) != 0)
            _exit(2);
        int32_t rc = 99;
        if (rec_deliver_reload(1, cfg.c_str(), &rc) != 0)
            _exit(3);
        bool held = rc == -1 && hmon_scanning == 0 && scanlist.count == 0 &&
                    rec_count("rasevt_log2") == 1;
        _exit(held ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "1: wrong state, 2: setuid, 3: delivery";
    ASSERT_EQ(0, chmod(cfg.c_str(), 0644));
    expect_recovery(1); // the failed reload happened in the child only
}

} // namespace
