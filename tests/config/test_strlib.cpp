/* test_strlib.cpp - the text helpers: case copies, white-space skipping and
 * trimming, their 1025-byte result buffers and the 1024-character cut. */
#include <gtest/gtest.h>

#include <string>

#include "strlib.h"

// Pins down the results of strlwc, strupc, strcrop, strstrip and strskp. The first four share one
// signature, so tables of copy_helper pointers run the same check over several of them; strskp
// returns a pointer into its argument and is checked by address. A copying helper is expected to
// reuse its storage on the next call, so a result has to be compared or copied before that helper
// runs again.
typedef char *(*copy_helper)(const char *);

TEST(Strlib, CaseConversionTouchesOnlyAsciiLetters)
{
    /* the letters at both ends of each range, and the bytes just outside */
    const char *in = "MiXed AZaz 09!@[`{ \t\x80\xc9\xe9\xff";

    // In Latin-1, 0xc9 and 0xe9 are the two cases of one letter, so a conversion that followed
    // such a locale would change one of them.
    EXPECT_STREQ("mixed azaz 09!@[`{ \t\x80\xc9\xe9\xff", strlwc(in));
    EXPECT_STREQ("MIXED AZAZ 09!@[`{ \t\x80\xc9\xe9\xff", strupc(in));
}

TEST(Strlib, CaseCopiesCutAt1024Characters)
{
    std::string in(2000, 'Q');
    std::string lower(1024, 'q');
    char *out = strlwc(in.c_str());

    EXPECT_EQ(lower, std::string(out));
    // The 1024 characters take indexes 0 to 1023, which leaves the last of the 1025 bytes for the
    // terminator.
    EXPECT_EQ('\0', out[1024]);
    EXPECT_EQ(std::string(1024, 'Q'), std::string(strupc(std::string(2000, 'q').c_str())));
}

TEST(Strlib, EmptyStringGivesEmptyResultNotNull)
{
    copy_helper helpers[] = { strlwc, strupc, strcrop, strstrip };

    for (copy_helper h : helpers) {
        char *out = h("");
        ASSERT_NE(nullptr, out);
        EXPECT_EQ('\0', out[0]);
    }
}

TEST(Strlib, NullGivesNullAndKeepsPreviousResult)
{
    struct { copy_helper h; const char *in; const char *out; } cases[] = {
        { strlwc, "KEEP", "keep" },
        { strupc, "keep", "KEEP" },
        { strcrop, "keep  ", "keep" },
        { strstrip, "  keep  ", "keep" },
    };

    for (auto &c : cases) {
        char *first = c.h(c.in);
        EXPECT_EQ(nullptr, c.h(NULL));
        // first still points into the helper's buffer, so this fails if the NULL call clears the
        // buffer before returning.
        EXPECT_STREQ(c.out, first);
    }
    EXPECT_EQ(nullptr, strskp(NULL));
}

TEST(Strlib, SuccessiveCallsShareOneBuffer)
{
    char *first = strlwc("ONE");
    char *second = strlwc("TWO");

    EXPECT_EQ(first, second);
    EXPECT_STREQ("two", first);
}

TEST(Strlib, OwnBufferAsArgumentReadsEmpty)
{
    copy_helper helpers[] = { strlwc, strupc, strcrop, strstrip };

    for (copy_helper h : helpers) {
        char *prev = h("text");
        // prev is the buffer the helper is about to fill; an empty result means the old text is
        // gone before the source is read.
        EXPECT_STREQ("", h(prev));
    }
}

TEST(Strlib, BuffersAreDistinct)
{
    char *crop = strcrop("  MiXed  ");
    char *low = strlwc(crop);

    EXPECT_NE(crop, low);
    EXPECT_STREQ("  mixed", low);
    EXPECT_STREQ("  MiXed", crop);
}

TEST(Strlib, SkipReturnsPointerIntoArgument)
{
    char tabbed[] = "\t x";
    char blanks[] = "   ";
    char word[] = "word  ";
    char all_ws[] = " \t\n\v\f\rz";
    char high[] = "\xa0 x";

    EXPECT_EQ(tabbed + 2, strskp(tabbed));
    // With nothing but blanks the result is the address of the terminator, not NULL.
    EXPECT_EQ(blanks + 3, strskp(blanks));
    EXPECT_EQ(word, strskp(word));
    EXPECT_EQ(all_ws + 6, strskp(all_ws));
    EXPECT_EQ(high, strskp(high)); /* bytes above 127 are not white space */
}

TEST(Strlib, CropAndStripCases)
{
    struct { copy_helper h; const char *in; const char *out; } cases[] = {
        { strcrop, "  key = 1  \n", "  key = 1" },
        { strcrop, "   ", "" },
        { strcrop, "x\r\n\v\f\t ", "x" },
        { strcrop, "x\xa0", "x\xa0" },
        { strstrip, "\ta b\r\n", "a b" },
        { strstrip, " \t\n ", "" },
        { strstrip, "\xa0x\xa0", "\xa0x\xa0" },
    };

    for (auto &c : cases)
        EXPECT_STREQ(c.out, c.h(c.in)) << "input [" << c.in << "]";
}

TEST(Strlib, CropAndStripCutLongInputAt1024)
{
    std::string text(2000, 'c');
    std::string padded = std::string(10, ' ') + text;
    /* the cut comes first: blanks beyond character 1024 never reach the buffer */
    std::string blank_tail = std::string(1020, 'd') + std::string(20, ' ') + "e";

    EXPECT_EQ(std::string(1024, 'c'), std::string(strcrop(text.c_str())));
    // Leading blanks are skipped before the cut: cutting first would keep the 10 blanks and leave
    // only 1014 letters.
    EXPECT_EQ(std::string(1024, 'c'), std::string(strstrip(padded.c_str())));
    // The cut keeps 1020 letters and 4 blanks, which are then cropped. Cropping first would stop
    // at the final "e" and leave those 4 blanks in the result.
    EXPECT_EQ(std::string(1020, 'd'), std::string(strcrop(blank_tail.c_str())));
}
