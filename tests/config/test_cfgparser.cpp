/* test_cfgparser.cpp - the INI loader's syntax rules on small fixture files,
 * the section and value queries, and the store and release operations. */
#include <gtest/gtest.h>

#include <limits.h>
#include <string>

#include "cfgparser.h"
#include "cfgtest.h"

// Checks how INI text becomes dictionary entries and how the query and store functions read and
// change them. Input comes from fixture files through this helper or from literals through
// cfgparser_load_mem; results are read through the query functions or straight from the count,
// keys and values arrays. Loaded names are stored as section:key, and a section is an entry of its
// own whose key has no colon. Each test owns the dictionaries it loads, asserts that they are not
// null before reading their fields, and releases them at the end.
static dictionary *load_fixture(const char *name)
{
    return cfgparser_load(cfgtest_fixture(name).c_str());
}

TEST(CfgLoad, EmptyAndCommentOnlyFilesGiveEmptyDictionary)
{
    const char *names[] = { "empty.ini", "comments.ini" };

    for (const char *name : names) {
        dictionary *d = load_fixture(name);
        ASSERT_NE(nullptr, d) << name;
        // A file that yields no entry is still a successful load: the result is a dictionary with
        // count 0, not the null that a missing file gives.
        EXPECT_EQ(0, d->count);
        EXPECT_EQ(0, cfgparser_getnsec(d));
        EXPECT_EQ(nullptr, cfgparser_getsecname(d, 0));
        cfgparser_freedict(d);
    }
}

TEST(CfgLoad, MissingFileGivesNull)
{
    EXPECT_EQ(nullptr, load_fixture("no-such-file.ini"));
    EXPECT_EQ(nullptr, cfgparser_load(NULL));
}

TEST(CfgLoad, SectionsAndFullKeys)
{
    dictionary *d = load_fixture("sections.ini");
    // Entries keep the order of their first store, each section ahead of its settings. The empty
    // section part of :top marks a setting outside any section. Blanks in a section name are kept,
    // as in " abc ", and a name can even hold a line end.
    const char *keys[] = {
        ":top", "general", "general:polltime", " abc ", " abc :x", "s", "s:level",
        "a:b", "a:b:k", "a:b:after", "noclose\n", "noclose\n:y",
    };
    int n = (int)(sizeof(keys) / sizeof(keys[0]));

    ASSERT_NE(nullptr, d);
    // This must be a fatal assertion: the loop below indexes keys up to n, which is past the
    // stored entries if the count is smaller.
    ASSERT_EQ(n, d->count);
    for (int i = 0; i < n; i++)
        EXPECT_STREQ(keys[i], d->keys[i]) << "index " << i;
    EXPECT_EQ(nullptr, d->values[1]);            /* a section has no value */
    EXPECT_STREQ("20", d->values[2]);            /* the later line wins, in place */
    // Queries ignore the case of the key they are given, while values keep theirs, as CRITICAL
    // shows.
    EXPECT_EQ(20, cfgparser_getint(d, "GENERAL:POLLTIME", -1));
    EXPECT_STREQ("CRITICAL", cfgparser_getstr(d, "S:Level"));
    EXPECT_STREQ("1", cfgparser_getstr(d, ":top"));
    EXPECT_STREQ("2", cfgparser_getstr(d, "a:b:after"));
    cfgparser_freedict(d);
}

TEST(CfgLoad, SectionQueries)
{
    dictionary *d = load_fixture("sections.ini");
    const char *names[] = { "general", " abc ", "s", "noclose\n" };

    ASSERT_NE(nullptr, d);
    ASSERT_EQ(4, cfgparser_getnsec(d)); /* a:b holds a colon: not a section */
    for (int i = 0; i < 4; i++)
        EXPECT_STREQ(names[i], cfgparser_getsecname(d, i));
    // Valid indexes run from 0 to 3, so 4 is the first one past the end.
    EXPECT_EQ(nullptr, cfgparser_getsecname(d, 4));
    EXPECT_EQ(nullptr, cfgparser_getsecname(d, -1));
    EXPECT_EQ(nullptr, cfgparser_getsecname(NULL, 0));
    // A null dictionary gives -1, which keeps it apart from an empty one, whose section count is
    // 0.
    EXPECT_EQ(-1, cfgparser_getnsec(NULL));
    cfgparser_freedict(d);
}

/* Section names asked for in any order are the same as in a walk from the
 * first: forwards, again, backwards, past the end, over two dictionaries in
 * turn, and after a store has added a section at the end. */
TEST(CfgLoad, SectionNamesInAnyOrder)
{
    static const char text[] = "top = 1\n[a]\nk = 1\n[b]\n[c]\nj = 2\nl = 3\n[d]\n";
    static const char other[] = "[x]\n[y]\n";
    // The length leaves out the literal's closing NUL, which is not part of the text.
    dictionary *d = cfgparser_load_mem(text, sizeof(text) - 1);
    dictionary *e = cfgparser_load_mem(other, sizeof(other) - 1);
    const char *names[] = { "a", "b", "c", "d" };
    const int order[] = { 0, 1, 1, 3, 2, 0, 4, 3, -1, 2, 1 };

    ASSERT_NE(nullptr, d);
    ASSERT_NE(nullptr, e);
    // Both dictionaries are asked for the same index in turn, so a place remembered from one must
    // not answer for the other. The order has a repeat (1, 1), steps back (3, 2, 0) and indexes
    // out of range (4, -1).
    for (int n : order) {
        // EXPECT_STREQ takes null pointers and treats null as equal only to null, so indexes out
        // of range need no branch of their own.
        const char *want = n >= 0 && n < 4 ? names[n] : NULL;
        EXPECT_STREQ(want, cfgparser_getsecname(d, n)) << n;
        EXPECT_STREQ(n == 0 ? "x" : n == 1 ? "y" : NULL, cfgparser_getsecname(e, n)) << n;
    }
    // Asks for the last section just before the store appends another one. Index 4 gave null in
    // the loop and must now give e, the lower-cased name.
    EXPECT_STREQ("d", cfgparser_getsecname(d, 3));
    cfgparser_setstr(d, "E", NULL); /* a new section, after the walk's place */
    EXPECT_EQ(5, cfgparser_getnsec(d));
    EXPECT_STREQ("e", cfgparser_getsecname(d, 4));
    EXPECT_STREQ("c", cfgparser_getsecname(d, 2));
    EXPECT_EQ(nullptr, cfgparser_getsecname(d, 5));
    cfgparser_freedict(d);
    cfgparser_freedict(e);
}

TEST(CfgLoad, ValueFormats)
{
    // Inside quotes, leading blanks, semicolons and hash signs belong to the value, as in v:dq.
    // Empty quotes give an empty string, whereas a null want means that the key has no value at
    // all.
    struct { const char *key; const char *want; } cases[] = {
        { "v:bare", "v" },
        { "v:hash", "v2" },
        { "v:dq", "  a;b#c" },
        { "v:sq", " x" },
        { "v:emptydq", "" },
        { "v:emptysq", "" },
        { "v:emptydqc", "" },
        { "v:emptysqc", "" },
        { "v:unterminated", "runs to end" },
        { "v:spaced", "x y" },
        { "v:tight", "z" },
        { "v:case", "MiXeD" },
        { "v:dup", "second" },
        { "v:other", "o" },
        { "v:noval", NULL },
        { "v:novalc", NULL },
        { "v:", NULL },
        { "v:wordalone", NULL },
    };
    dictionary *d = load_fixture("values.ini");

    ASSERT_NE(nullptr, d);
    for (auto &c : cases) {
        const char *got = cfgparser_getstr(d, c.key);
        if (c.want == NULL)
            EXPECT_EQ(nullptr, got) << c.key;
        else
            EXPECT_STREQ(c.want, got) << c.key;
    }
    /* the section and one entry per distinct key that yields a value */
    EXPECT_EQ(15, d->count);
    // The section has index 0 and v:dup is the thirteenth setting; its second value replaced the
    // first without adding an entry.
    EXPECT_STREQ("v:dup", d->keys[13]);
    cfgparser_freedict(d);
}

/* A value of one byte is a value in each form: between double quotes,
 * between single quotes, bare before a comment, and bare at the file's end
 * with no line end to follow it. */
TEST(CfgLoad, OneByteValuesInEachForm)
{
    static const char text[] = "[s]\nd = \"x\"\nq = 'y'\nc = z;note\ne = w";
    const struct {
        const char *key;
        const char *want;
    } cases[] = {{"s:d", "x"}, {"s:q", "y"}, {"s:c", "z"}, {"s:e", "w"}};
    // Without the minus one, a NUL byte would follow the w, and the last case would no longer end
    // right at its value.
    dictionary *d = cfgparser_load_mem(text, sizeof(text) - 1);

    ASSERT_NE(nullptr, d);
    for (const auto &c : cases)
        EXPECT_STREQ(c.want, cfgparser_getstr(d, c.key)) << c.key;
    cfgparser_freedict(d);
}

TEST(CfgLoad, EmptyQuotesWithoutLineEnd)
{
    dictionary *d = load_fixture("emptydq_noeol.ini");

    ASSERT_NE(nullptr, d);
    EXPECT_STREQ("", cfgparser_getstr(d, "v:k"));
    // The key must be present as well: an empty value is stored, not dropped.
    EXPECT_EQ(1, cfgparser_find_entry(d, "v:k"));
    cfgparser_freedict(d);
}

TEST(CfgQuery, GetInt)
{
    // The default 99 comes back only where there is no value: for the section n and for a missing
    // key. Text that is empty or starts with no number converts to 0, reading is in base 10, and a
    // number too large is held at INT_MAX.
    struct { const char *key; int want; } cases[] = {
        { "n:empty", 0 }, { "n:abc", 12 }, { "n:hex", 0 }, { "n:oct", 10 },
        { "n:neg", -7 }, { "n:big", INT_MAX }, { "n:spaced", 42 },
        { "n", 99 }, { "n:missing", 99 },
    };
    dictionary *d = load_fixture("numbers.ini");

    ASSERT_NE(nullptr, d);
    for (auto &c : cases)
        EXPECT_EQ(c.want, cfgparser_getint(d, c.key, 99)) << c.key;
    cfgparser_freedict(d);
}

TEST(CfgQuery, GetDouble)
{
    dictionary *d = load_fixture("numbers.ini");

    ASSERT_NE(nullptr, d);
    // 3.25 has an exact binary form, so comparing with plain equality is sound here.
    EXPECT_EQ(3.25, cfgparser_getdouble(d, "N:PI", -1.0));
    // A word converts to 0.0 instead of giving the default, so a caller cannot tell it from a real
    // zero.
    EXPECT_EQ(0.0, cfgparser_getdouble(d, "n:word", -1.0));
    EXPECT_EQ(0.0, cfgparser_getdouble(d, "n:empty", -1.0));
    EXPECT_EQ(-1.0, cfgparser_getdouble(d, "n", -1.0));
    EXPECT_EQ(-1.0, cfgparser_getdouble(d, "n:missing", -1.0));
    cfgparser_freedict(d);
}

TEST(CfgQuery, GetBoolean)
{
    // The default is -1 because it differs from both answers. Words such as on and off are not
    // recognised and give the default, and so does an empty value, which getint would turn into 0.
    struct { const char *key; int want; } cases[] = {
        { "b:yes", 1 }, { "b:true", 1 }, { "b:one", 1 },
        { "b:no", 0 }, { "b:false", 0 }, { "b:zero", 0 },
        { "b:on", -1 }, { "b:off", -1 }, { "b:two", -1 }, { "b:empty", -1 },
        { "b:blank", -1 }, { "b:missing", -1 }, { "b", -1 },
    };
    dictionary *d = load_fixture("booleans.ini");

    ASSERT_NE(nullptr, d);
    for (auto &c : cases)
        EXPECT_EQ(c.want, cfgparser_getboolean(d, c.key, -1)) << c.key;
    cfgparser_freedict(d);
}

TEST(CfgQuery, FindEntryComparesWholeKey)
{
    dictionary *d = load_fixture("general.ini");

    ASSERT_NE(nullptr, d);
    EXPECT_EQ(1, cfgparser_find_entry(d, "GENERAL"));
    EXPECT_EQ(1, cfgparser_find_entry(d, "General:PollTime"));
    // Neither the beginning of a stored key nor its part after the colon counts as a match.
    EXPECT_EQ(0, cfgparser_find_entry(d, "general:poll"));
    EXPECT_EQ(0, cfgparser_find_entry(d, "polltime"));
    // The two keys have the same length and the same first three characters; storing one must not
    // make the other appear.
    cfgparser_setstr(d, "x:kfbea", "1");
    EXPECT_EQ(0, cfgparser_find_entry(d, "x:kjmae"));
    EXPECT_EQ(nullptr, cfgparser_getstr(d, "x:kjmae"));
    cfgparser_freedict(d);

    d = load_fixture("empty.ini");
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(0, cfgparser_find_entry(d, "general"));
    cfgparser_freedict(d);
}

TEST(CfgQuery, SetStr)
{
    dictionary *d = load_fixture("empty.ini");

    ASSERT_NE(nullptr, d);
    EXPECT_EQ(0, cfgparser_setstr(d, "Sec:New", "Value"));
    EXPECT_STREQ("sec:new", d->keys[0]);
    EXPECT_STREQ("Value", d->values[0]);
    // Storing null clears the value but keeps the entry, which is why the count below is still 2.
    EXPECT_EQ(0, cfgparser_setstr(d, "Sec:New", NULL));
    EXPECT_EQ(nullptr, cfgparser_getstr(d, "sec:new"));
    EXPECT_EQ(0, cfgparser_setstr(d, "Plain", "p"));
    // The missing colon alone decides: plain counts as a section although it has the value p.
    EXPECT_EQ(1, cfgparser_getnsec(d)); /* no colon: a section */
    // A null dictionary or key stores nothing and still returns 0, so the return value does not
    // show that something was stored.
    EXPECT_EQ(0, cfgparser_setstr(NULL, "a:b", "c"));
    EXPECT_EQ(0, cfgparser_setstr(d, NULL, "c"));
    EXPECT_EQ(2, d->count);
    cfgparser_freedict(d);
    cfgparser_freedict(NULL);
}

TEST(CfgQuery, NullDictionaryOrKey)
{
    dictionary *d = load_fixture("general.ini");

    ASSERT_NE(nullptr, d);
    EXPECT_EQ(nullptr, cfgparser_getstr(NULL, "general:delay"));
    EXPECT_EQ(nullptr, cfgparser_getstr(d, NULL));
    EXPECT_EQ(4, cfgparser_getint(NULL, "general:delay", 4));
    EXPECT_EQ(4, cfgparser_getint(d, NULL, 4));
    EXPECT_EQ(0.5, cfgparser_getdouble(NULL, NULL, 0.5));
    // The default is passed through unchanged, even one such as 7 that is neither 0 nor 1.
    EXPECT_EQ(7, cfgparser_getboolean(d, NULL, 7));
    EXPECT_EQ(0, cfgparser_find_entry(NULL, "general"));
    EXPECT_EQ(0, cfgparser_find_entry(d, NULL));
    cfgparser_freedict(d);
}
