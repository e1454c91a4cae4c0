/* test_manpages.cpp - the manual pages: man and groff read every page
 * without a warning, and the wire layouts that hmond(8) gives to HA managers
 * and clients of other makers match what the daemon sends and reads. */
#include <stddef.h>
#include <stdlib.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_test_support.h"
#include "host_wire.h"
#include "platform.h"

namespace {

std::vector<std::string> pages()
{
    std::vector<std::string> list;
    std::stringstream in(HMON_MAN_PAGES);
    std::string page;
    while (std::getline(in, page, ';'))
        list.push_back(page);
    return list;
}

/* What man, as lintian runs it, and groff with every warning on say on
 * standard error about a roff page; empty when both are silent. */
std::string roff_warnings(const std::string &path)
{
    ProcResult man = run_process({"/usr/bin/env", "LC_ALL=C.UTF-8", "MANWIDTH=80", "man", "--warnings",
                                  "-E", "UTF-8", "-l", "-Tutf8", "-Z", path});
    ProcResult groff = run_process({"/usr/bin/env", "LC_ALL=C.UTF-8", "groff", "-ww", "-t", "-man",
                                    "-Tutf8", "-z", path});
    std::string said = man.err + groff.err;
    if (man.status != 0 || man.out.empty())
        said += "man failed on " + path + "\n";
    if (groff.status != 0)
        said += "groff failed on " + path + "\n";
    return said;
}

TEST(ManPages, EveryPageReadsWithoutAWarning)
{
    ASSERT_EQ(5u, pages().size()) << HMON_MAN_PAGES;
    for (const std::string &page : pages())
        EXPECT_EQ("", roff_warnings(std::string(HMON_MAN_DIR) + "/" + page)) << page;
}

TEST(ManPages, TheCheckCatchesABrokenPage)
{
    TempRunDir td;
    std::string path = td.dir + "/broken.1";
    ASSERT_TRUE(write_file(path, ".TH BROKEN 1\n.SH NAME\nbroken\n.NOSUCHMACRO x\n", 0644));
    EXPECT_NE("", roff_warnings(path));
}

/* The rows of the first table after heading `# NAME` of a scdoc source, as
 * first cell -> second cell. */
std::map<std::string, std::string> scd_table(const std::string &scd, const std::string &heading)
{
    std::map<std::string, std::string> rows;
    size_t at = scd.find("\n# " + heading + "\n");
    if (at == std::string::npos || (at = scd.find("\n[[", at)) == std::string::npos)
        return rows;
    std::stringstream in(scd.substr(at + 1));
    std::string line, key;
    std::getline(in, line); /* the heading row */
    std::getline(in, line);
    while (std::getline(in, line) && !line.empty()) {
        if (line[0] == '|')
            key = line.substr(3);
        else if (line[0] == ':')
            rows[key] = line.substr(3);
    }
    return rows;
}

std::string field_at(const std::map<std::string, std::string> &rows, size_t offset)
{
    auto it = rows.find(std::to_string(offset));
    return it == rows.end() ? "(no row)" : it->second.substr(0, it->second.find(':'));
}

TEST(ManPages, EventLayoutIsTheDatagramTheDaemonSends)
{
    std::string scd = read_file(std::string(HMON_MAN_DIR) + "/hmond.8.scd");
    std::map<std::string, std::string> rows = scd_table(scd, "EVENTS");
    ASSERT_EQ(6u, rows.size());
    const size_t rec = offsetof(hmon_event, rec);
    EXPECT_EQ("type", field_at(rows, offsetof(hmon_event, type)));
    EXPECT_EQ("device", field_at(rows, rec + offsetof(hmon_test_record, device)));
    EXPECT_EQ("method", field_at(rows, rec + offsetof(hmon_test_record, method)));
    EXPECT_EQ("status", field_at(rows, rec + offsetof(hmon_test_record, status)));
    EXPECT_EQ("severity", field_at(rows, rec + offsetof(hmon_test_record, severity)));
    EXPECT_EQ("retries", field_at(rows, rec + offsetof(hmon_test_record, retries)));
    std::string size = "one datagram of " + std::to_string(HOSTPLAT_EVENT_SIZE) + " bytes";
    EXPECT_NE(std::string::npos, scd.find(size)) << size;
}

TEST(ManPages, CommandLayoutIsThePacketTheDaemonReads)
{
    std::string scd = read_file(std::string(HMON_MAN_DIR) + "/hmond.8.scd");
    std::map<std::string, std::string> rows = scd_table(scd, "COMMANDS");
    const int hdr = HOSTPLAT_IPC_HDR_SIZE;
    std::string msg = std::to_string(hdr) + "-" + std::to_string(hdr + HMON_MSG_SIZE - 1);
    std::string path = std::to_string(hdr + HMON_MSG_PATH_OFFSET) + "-" +
                       std::to_string(hdr + HMON_MSG_PATH_OFFSET + HMON_MSG_PATH_LEN - 1);
    ASSERT_EQ(1u, rows.count(msg)) << msg;
    EXPECT_NE(std::string::npos, rows[msg].find("at most " + std::to_string(HMON_MSG_SIZE)));
    ASSERT_EQ(1u, rows.count(path)) << path;
    EXPECT_NE(std::string::npos, rows[path].find(
                                     "message bytes " + std::to_string(HMON_MSG_PATH_OFFSET) + "-" +
                                     std::to_string(HMON_MSG_PATH_OFFSET + HMON_MSG_PATH_LEN - 1)));
    EXPECT_EQ(1u, rows.count("0-3"));
    EXPECT_EQ(1u, rows.count("4-7"));
}

} // namespace
