/* test_docs.cpp - the README against the files it describes: its first
 * screen holds the apt-get line CI installs and the two commands a newcomer
 * runs, and its tables name every CTest label and every configure preset. */
#include <string.h>

#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "host_test_support.h"

namespace {

const std::string source = HMON_SOURCE_DIR;

/* The package names of the first "apt-get install" command in text, from
 * `from` on, continuation lines included; options are left out. */
std::set<std::string> apt_packages(const std::string &text, size_t from)
{
    std::set<std::string> packages;
    size_t at = text.find("apt-get install", from);
    if (at == std::string::npos)
        return packages;
    std::string command;
    for (size_t eol; (eol = text.find('\n', at)) != std::string::npos; at = eol + 1) {
        std::string line = text.substr(at, eol - at);
        bool more = !line.empty() && line.back() == '\\';
        command += (more ? line.substr(0, line.size() - 1) : line) + " ";
        if (!more)
            break;
    }
    std::stringstream in(command.substr(strlen("apt-get install")));
    std::string word;
    while (in >> word && word != "#")
        if (word[0] != '-')
            packages.insert(word);
    return packages;
}

/* The first `lines` lines of text. */
std::string first_lines(const std::string &text, int lines)
{
    size_t end = 0;
    for (int i = 0; i < lines && end < text.size(); i++) {
        size_t eol = text.find('\n', end);
        end = eol == std::string::npos ? text.size() : eol + 1;
    }
    return text.substr(0, end);
}

const int first_screen = 40; /* lines a newcomer sees before scrolling */

TEST(Docs, ReadmeInstallsWhatCiInstalls)
{
    std::string readme = first_lines(read_file(source + "/README.md"), first_screen);
    std::set<std::string> documented = apt_packages(readme, 0);
    std::set<std::string> ci = apt_packages(read_file(source + "/.ci/run"), 0);
    EXPECT_FALSE(ci.empty());
    EXPECT_EQ(ci, documented);
}

TEST(Docs, ReadmeShowsTheDemoAndTheTestCommandOnItsFirstScreen)
{
    std::string screen = first_lines(read_file(source + "/README.md"), first_screen);
    for (const char *command : {"\n    scripts/demo\n", "\n    scripts/test\n", "apt-get update"})
        EXPECT_NE(std::string::npos, screen.find(command)) << command;
}

TEST(Docs, ReadmeNamesEveryLabel)
{
    ProcResult r = run_process({CTEST_COMMAND, "--print-labels"}, HMON_BUILD_DIR);
    ASSERT_EQ(0, r.status) << r.err;
    std::stringstream in(r.out.substr(r.out.find("All Labels:")));
    std::string label, readme = read_file(source + "/README.md");
    int labels = 0;
    in >> label >> label; /* "All Labels:" */
    while (in >> label) {
        labels++;
        EXPECT_NE(std::string::npos, readme.find("| `" + label + "` |")) << label;
    }
    EXPECT_GT(labels, 0) << r.out;
}

TEST(Docs, ReadmeNamesEveryConfigurePreset)
{
    std::string presets = read_file(source + "/CMakePresets.json");
    std::string readme = read_file(source + "/README.md");
    /* The configure presets are the names before "buildPresets". */
    const std::string key = "\"name\": \"";
    size_t end = presets.find("\"buildPresets\"");
    ASSERT_NE(std::string::npos, end);
    int n = 0;
    for (size_t at = presets.find(key); at < end; at = presets.find(key, at)) {
        at += key.size();
        std::string name = presets.substr(at, presets.find('"', at) - at);
        n++;
        /* scripts/test's own presets are named in its section; the others
         * each have a row with their build directory. */
        if (name.compare(0, 5, "test-") == 0)
            EXPECT_NE(std::string::npos, readme.find("`" + name + "`")) << name;
        else
            EXPECT_NE(std::string::npos, readme.find("| `" + name + "` | `build/" + name + "` |"))
                << name;
    }
    EXPECT_EQ(8, n);
}

} // namespace
