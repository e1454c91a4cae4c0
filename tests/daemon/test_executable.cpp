// test_executable.cpp - the daemon built as an executable (on the recording
// platform): its exit status without a configuration, and the globals and
// functions that every daemon build exports in its dynamic symbol table.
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

// The names of the daemon's export list: each name before a ';' inside the
// braces, comments skipped.
std::set<std::string> ListedExports()
{
    std::set<std::string> names;
    FILE *f = fopen(HMON_EXPORTS_FILE, "r");
    if (f == NULL)
        return names;
    std::string text;
    for (int c; (c = fgetc(f)) != EOF;)
        text += (char)c;
    fclose(f);
    for (size_t open; (open = text.find("/*")) != std::string::npos;) {
        size_t close = text.find("*/", open);
        text.erase(open, close == std::string::npos ? std::string::npos : close + 2 - open);
    }
    size_t begin = text.find('{'), end = text.rfind('}');
    if (begin == std::string::npos || end == std::string::npos || end < begin)
        return names;
    std::string name;
    for (size_t i = begin + 1; i < end; i++) {
        char c = text[i];
        if (c == ';') {
            names.insert(name);
            name.clear();
        } else if (c != ' ' && c != '\n' && c != '\t') {
            name += c;
        }
    }
    return names;
}

// The names an executable defines in its dynamic symbol table.
std::set<std::string> ExportedNames(const char *exe)
{
    std::set<std::string> names;
    std::string cmd = std::string("nm -D --defined-only ") + exe;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == NULL)
        return names;
    char line[512];
    while (fgets(line, sizeof(line), p) != NULL) {
        char type[8], name[400];
        unsigned long long addr;
        if (sscanf(line, "%llx %7s %399s", &addr, type, name) == 3)
            names.insert(name);
    }
    EXPECT_EQ(0, pclose(p)) << cmd;
    return names;
}

TEST(DaemonExecutable, ExportsItsGlobalsByCName)
{
    std::set<std::string> listed = ListedExports();
    for (const char *want : {"self_diagnostic_in_progress", "cfg_time", "eFICU_IPC_TIME_STATS", "ep_auth_e",
                             "eFICU_API_TIME_STATS", "ep_mgmt_e", "sa_td", "hmon_scanning", "hmon_polltime",
                             "hmon_delay", "scanlist", "mod_HMON", "hmon_trace_modules", "hmon_parse_config",
                             "hmon_get_status_device", "hmon_begin_scan", "hmon_stop_scan",
                             "hmon_reparse_config", "hmon_cleanup", "hmon_clean_scanlist",
                             "hmon_RegisterSigHandler", "hmon_poll_loop", "main"})
        EXPECT_EQ(1u, listed.count(want)) << want << " missing from " << HMON_EXPORTS_FILE;
}

// Every daemon build exports each listed name and nothing else of its own.
// The linker adds two kinds of the C library's: a versioned name (name@VER)
// is a library variable copied into the program, and _IO_stdin_used is the
// one the C library looks up in every program on some machines (it tells
// which stdio the program was built against).
TEST(DaemonExecutable, ExportsTheListedNamesOnly)
{
    std::set<std::string> listed = ListedExports();
    ASSERT_FALSE(listed.empty()) << HMON_EXPORTS_FILE;
    const std::set<std::string> from_libc = {"_IO_stdin_used"};
    for (const char *exe : {HMON_DAEMON, HMON_CWD_DAEMON, HMON_REC_DAEMON}) {
        SCOPED_TRACE(exe);
        std::set<std::string> exported = ExportedNames(exe);
        for (const std::string &name : listed)
            EXPECT_EQ(1u, exported.count(name)) << name << " is listed but not exported";
        for (const std::string &name : exported)
            EXPECT_TRUE(listed.count(name) == 1 || from_libc.count(name) == 1 ||
                        name.find('@') != std::string::npos)
                << name << " is exported but not listed";
    }
}

} // namespace
