/* test_badinput.cpp - the loader on hostile files: NUL bytes, CRLF, bytes
 * 128 to 255, overlong lines, many lines, a directory and an unreadable file.
 * These files are made by the tests because their bytes matter exactly. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "cfgparser.h"
#include "cfgtest.h"

/* Loads content from a temporary file, which is removed again at once. */
static dictionary *load_text(const std::string &content)
{
    std::string path = cfgtest_write_temp(content);
    dictionary *d = cfgparser_load(path.c_str());

    cfgtest_remove(path);
    return d;
}

TEST(CfgBadInput, NulBytesEndTheirLine)
{
    static const char bytes[] = "[s]\nk = ab\0cd\n\0hidden = 1\nj = 2\n[t\0u]\nm = 3\n";
    dictionary *d = load_text(std::string(bytes, sizeof(bytes) - 1));

    ASSERT_NE(nullptr, d);
    EXPECT_STREQ("ab", cfgparser_getstr(d, "s:k"));
    EXPECT_STREQ("2", cfgparser_getstr(d, "s:j"));
    EXPECT_EQ(0, cfgparser_find_entry(d, "s:hidden"));
    EXPECT_STREQ("3", cfgparser_getstr(d, "t:m"));
    EXPECT_EQ(5, d->count);
    cfgparser_freedict(d);
}

TEST(CfgBadInput, CrlfLineEnds)
{
    dictionary *d = load_text("; note\r\n[Sec]\r\nkey = val\r\nq = \"x y\"\r\n\r\nn = 5\r\n");

    ASSERT_NE(nullptr, d);
    EXPECT_EQ(1, cfgparser_getnsec(d));
    EXPECT_STREQ("sec", cfgparser_getsecname(d, 0));
    EXPECT_STREQ("val", cfgparser_getstr(d, "sec:key"));
    EXPECT_STREQ("x y", cfgparser_getstr(d, "sec:q"));
    EXPECT_EQ(5, cfgparser_getint(d, "sec:n", -1));
    cfgparser_freedict(d);
}

TEST(CfgBadInput, HighBytesAreOrdinaryCharacters)
{
    /* \xa0 and \x85 are not white space; only ASCII letters change case */
    dictionary *d = load_text("[S\xc9" "C]\nK\xe9y = v\xff\xa0\n\xa0x = 1\n");

    ASSERT_NE(nullptr, d);
    EXPECT_STREQ("s\xc9" "c", cfgparser_getsecname(d, 0));
    EXPECT_STREQ("v\xff\xa0", cfgparser_getstr(d, "s\xc9" "c:k\xe9y"));
    EXPECT_STREQ("1", cfgparser_getstr(d, "s\xc9" "c:\xa0x"));
    cfgparser_freedict(d);
}

TEST(CfgBadInput, LineOf1500CharactersIsReadInTwoPieces)
{
    std::string head = "key = " + std::string(1017, 'a'); /* 1023 characters */
    std::string tail = "tail = " + std::string(470, 'b'); /* 477 characters */
    dictionary *d = load_text("[s]\n" + head + tail + "\n");

    ASSERT_NE(nullptr, d);
    EXPECT_EQ(std::string(1017, 'a'), cfgparser_getstr(d, "s:key"));
    EXPECT_EQ(std::string(470, 'b'), cfgparser_getstr(d, "s:tail"));
    EXPECT_EQ(3, d->count);
    cfgparser_freedict(d);
}

TEST(CfgBadInput, LongSectionNameAndKeyAreCutByTheRead)
{
    std::string section = "[" + std::string(1500, 'N') + "]\n";
    std::string key = std::string(1500, 'K') + " = v\n";
    dictionary *d = load_text(section + key);
    std::string name(1022, 'n');

    ASSERT_NE(nullptr, d);
    ASSERT_EQ(1, cfgparser_getnsec(d));
    EXPECT_EQ(name, cfgparser_getsecname(d, 0));
    /* the second piece of the key line holds the last 477 letters and "= v" */
    ASSERT_EQ(2, d->count);
    EXPECT_EQ(name + ":" + std::string(477, 'k'), d->keys[1]);
    EXPECT_STREQ("v", d->values[1]);
    cfgparser_freedict(d);
}

TEST(CfgBadInput, LineOf100000Characters)
{
    dictionary *d = load_text("[s]\n" + std::string(100000, 'x') + "\nk = 1\n");

    ASSERT_NE(nullptr, d);
    EXPECT_EQ(2, d->count);
    EXPECT_EQ(1, cfgparser_getint(d, "s:k", -1));
    cfgparser_freedict(d);
}

TEST(CfgBadInput, HundredThousandLines)
{
    const int lines = 100000, keys = 500;
    std::string text = "[s]\n";
    dictionary *d;

    for (int i = 0; i < lines; i++)
        text += "k" + std::to_string(i % keys) + " = " + std::to_string(i) + "\n";
    d = load_text(text);
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(1 + keys, d->count);
    EXPECT_EQ(512, d->capacity);
    for (int k = 0; k < keys; k++) {
        std::string key = "s:k" + std::to_string(k);
        EXPECT_EQ(lines - keys + k, cfgparser_getint(d, key.c_str(), -1)) << key;
    }
    cfgparser_freedict(d);
}

/* A directory would open for reading and then yield nothing; it must not
 * pass for an empty configuration. */
TEST(CfgBadInput, DirectoryCannotBeOpened)
{
    std::string dir = cfgtest_fixture("");
    int lowest = cfgtest_lowest_free_fd();

    EXPECT_EQ(nullptr, cfgparser_load(dir.c_str()));
    EXPECT_EQ(lowest, cfgtest_lowest_free_fd()); /* its descriptor is closed again */
}

/* A daemon reloads for years: no load, good or refused, keeps a descriptor. */
TEST(CfgBadInput, LoadsLeaveNoDescriptorOpen)
{
    std::string good = cfgtest_fixture("general.ini");
    int lowest = cfgtest_lowest_free_fd();

    for (int i = 0; i < 3; i++) {
        dictionary *d = cfgparser_load(good.c_str());
        ASSERT_NE(nullptr, d);
        cfgparser_freedict(d);
        EXPECT_EQ(nullptr, cfgparser_load(cfgtest_fixture("absent.ini").c_str()));
    }
    EXPECT_EQ(lowest, cfgtest_lowest_free_fd());
}

/* Started with standard input closed, the daemon gets descriptor 0 for its
 * configuration file, which serves as well as any other. */
TEST(CfgBadInput, LoadsThroughDescriptorZero)
{
    int saved = fcntl(0, F_DUPFD_CLOEXEC, 3);
    dictionary *d;

    close(0);
    ASSERT_EQ(0, cfgtest_lowest_free_fd());
    d = cfgparser_load(cfgtest_fixture("general.ini").c_str());
    if (saved >= 0) {
        dup2(saved, 0);
        close(saved);
    }
    ASSERT_NE(nullptr, d);
    EXPECT_STREQ("10", cfgparser_getstr(d, "general:polltime"));
    cfgparser_freedict(d);
}

TEST(CfgBadInput, UnreadableFileGivesNull)
{
    std::string path;

    if (geteuid() == 0)
        GTEST_SKIP() << "root reads files whatever their mode";
    path = cfgtest_write_temp("[s]\nk = 1\n");
    ASSERT_EQ(0, chmod(path.c_str(), 0));
    EXPECT_EQ(nullptr, cfgparser_load(path.c_str()));
    cfgtest_remove(path);
}
