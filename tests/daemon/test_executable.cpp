// test_executable.cpp - the daemon built as an executable (on the recording
// platform): its exit status without a configuration, and the globals and
// functions that every daemon build exports in its dynamic symbol table.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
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

// Word `take` (from 0) of each line that `cmd` prints whose word `where`
// holds `mark` (every line's, with `mark` empty).
std::set<std::string> WordsOf(const std::string &cmd, int take, int where, const char *mark)
{
    std::set<std::string> words;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == NULL)
        return words;
    char line[512];
    while (fgets(line, sizeof(line), p) != NULL) {
        char w[5][400];
        int n = sscanf(line, "%399s %399s %399s %399s %399s", w[0], w[1], w[2], w[3], w[4]);
        if (n > take && n > where && strstr(w[where], mark) != NULL)
            words.insert(w[take]);
    }
    EXPECT_EQ(0, pclose(p)) << cmd;
    return words;
}

// The names an executable defines in its dynamic symbol table.
std::set<std::string> ExportedNames(const char *exe)
{
    return WordsOf(std::string("nm -D --defined-only ") + exe, 2, 1, ""); /* address type name */
}

// The shared libraries' variables the linker copied into the executable
// (the C library's optind, a sanitizer's options): defined there, but not
// names of ours.
std::set<std::string> CopiedNames(const char *exe)
{
    return WordsOf(std::string("readelf -rW ") + exe, 4, 2, "_COPY"); /* offset info type value name */
}

TEST(DaemonExecutable, ExportsItsGlobalsByCName)
{
    std::set<std::string> listed = ListedExports();
    std::set<std::string> exported = ExportedNames(HMON_REC_DAEMON);
    for (const char *want : {"self_diagnostic_in_progress", "cfg_time", "eFICU_IPC_TIME_STATS", "ep_auth_e",
                             "eFICU_API_TIME_STATS", "ep_mgmt_e", "sa_td", "hmon_scanning", "hmon_polltime",
                             "hmon_delay", "scanlist", "mod_HMON", "hmon_trace_modules", "hmon_parse_config",
                             "hmon_get_status_device", "hmon_begin_scan", "hmon_stop_scan",
                             "hmon_reparse_config", "hmon_cleanup", "hmon_clean_scanlist",
                             "hmon_RegisterSigHandler", "hmon_poll_loop", "main"})
    {
        EXPECT_EQ(1u, listed.count(want)) << want << " missing from " << HMON_EXPORTS_FILE;
        EXPECT_EQ(1u, exported.count(want)) << want;
    }
}

// Every daemon build exports each listed name and nothing else of its own.
// The linker adds two kinds of the libraries': their variables copied into
// the program, and _IO_stdin_used, which the C library looks up in every
// program on some machines (it tells which stdio the program was built
// against).
TEST(DaemonExecutable, ExportsTheListedNamesOnly)
{
    std::set<std::string> listed = ListedExports();
    ASSERT_FALSE(listed.empty()) << HMON_EXPORTS_FILE;
    const std::set<std::string> from_libc = {"_IO_stdin_used"};
    for (const char *exe : {HMON_DAEMON, HMON_CWD_DAEMON, HMON_REC_DAEMON}) {
        SCOPED_TRACE(exe);
        std::set<std::string> exported = ExportedNames(exe);
        std::set<std::string> copied = CopiedNames(exe);
        for (const std::string &name : listed)
            EXPECT_EQ(1u, exported.count(name)) << name << " is listed but not exported";
        for (const std::string &name : exported)
            EXPECT_TRUE(listed.count(name) == 1 || from_libc.count(name) == 1 || copied.count(name) == 1)
                << name << " is exported but not listed";
    }
}

} // namespace
