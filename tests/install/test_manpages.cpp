/* test_manpages.cpp - the manual pages: man and groff read every page
 * without a warning, their headings stand in man-pages(7)'s order with the
 * ones each section wants, and the wire layouts that hmond(8) gives to HA managers
 * and clients of other makers match what the daemon sends and reads. */
#include <stddef.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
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

/* The headings of a scdoc source, in order. */
std::vector<std::string> headings(const std::string &scd)
{
    std::vector<std::string> found;
    std::stringstream in(scd);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, 2, "# ") == 0)
            found.push_back(line.substr(2));
    return found;
}

/* The headings man-pages(7) names, in the order it gives them. */
const std::vector<std::string> kStandard = {
    "NAME",    "SYNOPSIS", "CONFIGURATION", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "RETURN VALUE",
    "ERRORS",  "ENVIRONMENT", "FILES",      "VERSIONS",    "STANDARDS", "NOTES",     "CAVEATS",
    "BUGS",    "EXAMPLES", "AUTHORS",       "SEE ALSO"};

int rank(const std::string &heading)
{
    for (size_t i = 0; i < kStandard.size(); i++)
        if (kStandard[i] == heading)
            return (int)i;
    return -1;
}

/* What is wrong with the order of a page's headings: the standard ones out
 * of man-pages(7)'s order, EXIT STATUS not right after OPTIONS, a heading
 * of the page's own before DESCRIPTION or after EXIT STATUS's place, or a
 * heading that page's section wants missing. Empty when nothing is. */
std::string heading_faults(const std::vector<std::string> &h, char section)
{
    std::string faults;
    const int description = rank("DESCRIPTION"), exit_status = rank("EXIT STATUS");
    int last = -1;
    for (size_t i = 0; i < h.size(); i++) {
        int r = rank(h[i]);
        if (r >= 0 && r < last)
            faults += h[i] + " after " + kStandard[last] + "; ";
        if (r < 0 && (last < description || last > exit_status))
            faults += h[i] + " (the page's own) after " + kStandard[last < 0 ? 0 : last] + "; ";
        if (h[i] == "OPTIONS" && std::find(h.begin(), h.end(), "EXIT STATUS") != h.end() &&
            (i + 1 == h.size() || h[i + 1] != "EXIT STATUS"))
            faults += "EXIT STATUS not right after OPTIONS; ";
        if (r >= 0)
            last = r;
    }
    std::vector<std::string> wanted = {"NAME", "SYNOPSIS", "DESCRIPTION", "FILES", "EXAMPLES", "SEE ALSO"};
    if (section == '1' || section == '8')
        wanted.insert(wanted.end(), {"OPTIONS", "EXIT STATUS"});
    for (const std::string &w : wanted)
        if (std::find(h.begin(), h.end(), w) == h.end())
            faults += "no " + w + "; ";
    return faults;
}

TEST(ManPages, HeadingsStandInTheUsualOrderWithFilesExitStatusAndExamples)
{
    for (const std::string &page : pages()) {
        std::string scd = read_file(std::string(HMON_MAN_DIR) + "/" + page + ".scd");
        ASSERT_NE("", scd) << page;
        EXPECT_EQ("", heading_faults(headings(scd), page.back())) << page;
    }
    /* The check itself finds each kind of fault. */
    const struct {
        std::vector<std::string> h;
        char section;
        const char *fault;
    } faulty[] = {
        {{"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "FILES", "EXIT STATUS", "EXAMPLES", "SEE ALSO"}, '1',
         "EXIT STATUS after FILES"},
        {{"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "SIGNALS", "EXIT STATUS", "FILES", "EXAMPLES",
          "SEE ALSO"},
         '1', "EXIT STATUS not right after OPTIONS"},
        {{"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "FILES", "SIGNALS", "EXAMPLES",
          "SEE ALSO"},
         '8', "SIGNALS (the page's own) after FILES"},
        {{"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "EXAMPLES", "SEE ALSO"}, '1', "no FILES"},
        {{"NAME", "SYNOPSIS", "DESCRIPTION", "FILES", "SEE ALSO"}, '5', "no EXAMPLES"},
    };
    for (const auto &f : faulty)
        EXPECT_NE(std::string::npos, heading_faults(f.h, f.section).find(f.fault)) << f.fault;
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
