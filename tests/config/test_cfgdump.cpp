/* test_cfgdump.cpp - the three text dumps: exact formats, keys before any
 * section, null values, long keys and section names, and null arguments. */
#include <gtest/gtest.h>

#include <string>

#include "cfgdump.h"
#include "cfgparser.h"
#include "cfgtest.h"

// Checks the exact text that the three dump functions write for a dictionary. All three fit one
// function type, so dump_text can run any of them on a cfgtest stream and return what was written
// for comparison with a literal. The fixture gives each test two fresh dictionaries, one loaded
// from general.ini and one without entries, and tests store further keys before dumping. Expected
// texts follow the order of the stores, so moving a store call can change the result.
typedef void (*dumper)(const dictionary *, FILE *);

static std::string dump_text(dumper dump, const dictionary *d)
{
    cfgtest_stream s;

    cfgtest_stream_open(&s);
    dump(d, s.f);
    return cfgtest_stream_text(&s);
}

// Pads a name with spaces to 30 columns: polltime gets 22. The size test comes first because the
// subtraction is unsigned, and 30 - 40 would wrap to a huge count instead of giving none.
static std::string pad30(const std::string &name)
{
    return name + std::string(name.size() < 30 ? 30 - name.size() : 0, ' ');
}

class CfgDump : public ::testing::Test {
protected:
    void SetUp() override
    {
        general = cfgparser_load(cfgtest_fixture("general.ini").c_str());
        ASSERT_NE(nullptr, general);
        empty = dictionary_new(0);
        ASSERT_NE(nullptr, empty);
    }
    void TearDown() override
    {
        cfgparser_freedict(general);
        dictionary_del(empty);
    }
    // Both start as null because TearDown runs even when an assertion in SetUp fails, and both
    // release calls accept null.
    dictionary *general = nullptr;
    dictionary *empty = nullptr;
};

TEST_F(CfgDump, PlainListing)
{
    // A section is an entry with a null value, shown as UNDEF without brackets; real values stand
    // in brackets.
    EXPECT_EQ("[general]=UNDEF\n[general:polltime]=[10]\n[general:delay]=[5]\n",
              dump_text(cfgparser_dump, general));
    EXPECT_EQ("", dump_text(cfgparser_dump, empty));
}

TEST_F(CfgDump, Lua)
{
    EXPECT_EQ("cfg={}\ncfg.general={}\ncfg.general.polltime='10'\ncfg.general.delay='5'\n",
              dump_text(cfgparser_dump_lua, general));
    EXPECT_EQ("cfg={}\n", dump_text(cfgparser_dump_lua, empty));
}

TEST_F(CfgDump, LuaRewritesColonsAndSlashesOfKeysOnly)
{
    // The colon of :x becomes a dot right after the one in "cfg.", hence the two dots. Neither key
    // brings a section entry, so no table line is expected.
    dictionary_set(empty, ":x", "1");
    dictionary_set(empty, "a/b:c", "d/e:f");
    EXPECT_EQ("cfg={}\ncfg..x='1'\ncfg.a.b.c='d/e:f'\n", dump_text(cfgparser_dump_lua, empty));
}

TEST_F(CfgDump, LuaCutsKeysAt1024Characters)
{
    std::string key(2000, 'k');

    // The limit counts the key alone: the "cfg." in front comes on top of the 1024 characters.
    dictionary_set(empty, key.c_str(), "v");
    EXPECT_EQ("cfg={}\ncfg." + std::string(1024, 'k') + "='v'\n",
              dump_text(cfgparser_dump_lua, empty));
}

TEST_F(CfgDump, CfgBySection)
{
    EXPECT_EQ("\n[general]\n" + pad30("polltime") + " = 10\n" + pad30("delay") + " = 5\n\n",
              dump_text(cfgparser_dump_cfg, general));
    EXPECT_EQ("", dump_text(cfgparser_dump_cfg, empty));
}

TEST_F(CfgDump, CfgLeavesOutKeysOutsideAnySection)
{
    std::string longname(40, 'n');

    // Neither :x nor other:y may appear: the first has an empty section name, and no entry named
    // other was ever stored.
    cfgparser_setstr(general, ":x", "1");
    cfgparser_setstr(general, "other:y", "2");
    // The store lower-cases the key, so this setting lands in [general]. Its 40-character name is
    // past the 30 columns and is written whole, without padding.
    cfgparser_setstr(general, ("General:" + longname).c_str(), "3");
    EXPECT_EQ("\n[general]\n" + pad30("polltime") + " = 10\n" + pad30("delay") + " = 5\n" +
              longname + " = 3\n\n",
              dump_text(cfgparser_dump_cfg, general));
}

TEST_F(CfgDump, CfgWithoutSectionsThenWithTheSectionAddedLast)
{
    // With no section entry at all, the dump writes full keys without padding. Storing the entry a
    // later switches the same data to the sectioned form.
    dictionary_set(empty, "a:b", "1");
    EXPECT_EQ("a:b = 1\n", dump_text(cfgparser_dump_cfg, empty));
    dictionary_set(empty, "a:c", NULL);
    EXPECT_EQ("a:b = 1\na:c = \n", dump_text(cfgparser_dump_cfg, empty));
    /* settings stored before their section's own entry are still its own */
    dictionary_set(empty, "a", NULL);
    EXPECT_EQ("\n[a]\n" + pad30("b") + " = 1\n" + pad30("c") + " = \n\n",
              dump_text(cfgparser_dump_cfg, empty));
}

TEST_F(CfgDump, NullValues)
{
    cfgparser_setstr(general, "general:gone", NULL);
    EXPECT_EQ("\n[general]\n" + pad30("polltime") + " = 10\n" + pad30("delay") + " = 5\n" +
              pad30("gone") + " = \n\n",
              dump_text(cfgparser_dump_cfg, general));
    // The Lua form goes by the null value, not by the colon, so a setting without a value is
    // written as an empty table just like a section.
    EXPECT_EQ("cfg={}\ncfg.general={}\ncfg.general.polltime='10'\ncfg.general.delay='5'\n"
              "cfg.general.gone={}\n",
              dump_text(cfgparser_dump_lua, general));
}

/* A name of 1023 characters and its colon fill the prefix buffer exactly; a
 * longer name is cut short of its colon and its settings are not listed. */
TEST_F(CfgDump, CfgLongSectionNames)
{
    std::string fits(1023, 'f'), cut(1500, 'c');

    dictionary_set(empty, fits.c_str(), NULL);
    dictionary_set(empty, (fits + ":k").c_str(), "1");
    dictionary_set(empty, cut.c_str(), NULL);
    dictionary_set(empty, (cut + ":k").c_str(), "2");
    // Only the prefix used for matching is cut; the header still shows all 1500 characters.
    EXPECT_EQ("\n[" + fits + "]\n" + pad30("k") + " = 1\n" + "\n[" + cut + "]\n\n",
              dump_text(cfgparser_dump_cfg, empty));
}

/* A name of 1024 characters or more leaves a prefix without its colon, which
 * equals a whole key of 1024 characters: the section's own, or another's. */
TEST_F(CfgDump, CfgCutPrefixMatchesNoWholeKey)
{
    std::string exact(1024, 'e'), longer(1500, 'l'), head(1024, 'l');

    dictionary_set(empty, exact.c_str(), NULL);
    dictionary_set(empty, (exact + ":k").c_str(), "1");
    dictionary_set(empty, longer.c_str(), NULL);
    dictionary_set(empty, head.c_str(), "2");
    // None of the three keys without a colon may be listed as a setting. Each is a section and
    // gets a header only, so the value 2 of head does not appear.
    EXPECT_EQ("\n[" + exact + "]\n" + "\n[" + longer + "]\n" + "\n[" + head + "]\n\n",
              dump_text(cfgparser_dump_cfg, empty));
}

TEST_F(CfgDump, NullArgumentsWriteNothing)
{
    dumper dumps[] = { cfgparser_dump, cfgparser_dump_lua, cfgparser_dump_cfg };

    for (dumper dump : dumps) {
        EXPECT_EQ("", dump_text(dump, NULL));
        // There is no output to compare here; the check is that the call returns when given a null
        // stream.
        dump(general, NULL);
    }
}
