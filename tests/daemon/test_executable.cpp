// test_executable.cpp - the daemon built as an executable (on the recording
// platform): its exit status without a configuration, and the globals and
// functions it exports in its dynamic symbol table.
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>

namespace {

TEST(DaemonExecutable, ExitsWithOneWithoutConfig)
{
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execl(HMON_REC_DAEMON, HMON_REC_DAEMON, (char *)NULL);
        _exit(127);
    }
    int st = 0;
    ASSERT_EQ(pid, waitpid(pid, &st, 0));
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(1, WEXITSTATUS(st));
}

TEST(DaemonExecutable, ExportsItsGlobalsByCName)
{
    std::string cmd = std::string("nm -D --defined-only ") + HMON_REC_DAEMON;
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(nullptr, p);
    std::set<std::string> names;
    char line[512];
    while (fgets(line, sizeof(line), p) != NULL) {
        char type[8], name[400];
        unsigned long long addr;
        if (sscanf(line, "%llx %7s %399s", &addr, type, name) == 3)
            names.insert(name);
    }
    ASSERT_EQ(0, pclose(p));
    for (const char *want : {"self_diagnostic_in_progress", "cfg_time", "eFICU_IPC_TIME_STATS", "ep_auth_e",
                             "eFICU_API_TIME_STATS", "ep_mgmt_e", "sa_td", "hmon_scanning", "hmon_polltime",
                             "hmon_delay", "scanlist", "mod_HMON", "hmon_trace_modules", "hmon_parse_config",
                             "hmon_get_status_device", "hmon_begin_scan", "hmon_stop_scan",
                             "hmon_reparse_config", "hmon_cleanup", "hmon_clean_scanlist",
                             "hmon_RegisterSigHandler", "hmon_poll_loop", "main"})
        EXPECT_EQ(1u, names.count(want)) << want;
}

} // namespace
