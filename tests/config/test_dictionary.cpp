/* test_dictionary.cpp - the string store: hashing, whole-key matching,
 * growth by doubling, replacement, typed access and its dump. */
#include <gtest/gtest.h>

#include <errno.h>
#include <limits.h>
#include <stdlib.h>

#include <string>

#include "cfgtest.h"
#include "dictionary.h"

static std::string dump_text(const dictionary *d)
{
    cfgtest_stream s;

    cfgtest_stream_open(&s);
    dictionary_dump(d, s.f);
    return cfgtest_stream_text(&s);
}

TEST(Dictionary, HashIsJenkinsOneAtATime)
{
    struct { const char *key; uint32_t hash; } cases[] = {
        { "", 0u },
        { "a", 0xca2e9442u },
        { "The quick brown fox jumps over the lazy dog", 0x519e91f5u },
        { "general:polltime", 0x977fcaa5u },
        { "\xff", 0xc7b20f1du },       /* bytes are taken as 0 to 255 */
        { "\x80\xfe", 0xc7f8ff68u },
        { "kfbea", 0x5dfd3568u },
        { "kjmae", 0x5dfd3568u },
    };

    for (auto &c : cases)
        EXPECT_EQ(c.hash, dictionary_hash(c.key)) << c.key;
    EXPECT_EQ(0u, dictionary_hash(NULL)); /* as the empty key */
}

TEST(Dictionary, NewCapacity)
{
    struct { int asked; int got; } cases[] = { { 0, 128 }, { -5, 128 }, { 1, 1 }, { 7, 7 } };

    for (auto &c : cases) {
        dictionary *d = dictionary_new(c.asked);
        ASSERT_NE(nullptr, d);
        EXPECT_EQ(c.got, d->capacity);
        EXPECT_EQ(0, d->count);
        dictionary_del(d);
    }
    /* Where size_t has 32 bits, INT_MAX slots of a pointer overflow it: the
     * dictionary is refused rather than given arrays cut short. */
    if (sizeof(size_t) == 4) {
        EXPECT_EQ(nullptr, dictionary_new(INT_MAX));
    }
}

TEST(Dictionary, GrowthDoublesCapacity)
{
    dictionary *d = dictionary_new(1);
    int expected[] = { 1, 2, 4, 4, 8 }; /* capacity after each insertion */

    for (int i = 0; i < 5; i++) {
        dictionary_set(d, std::to_string(i).c_str(), "v");
        EXPECT_EQ(expected[i], d->capacity) << "after insertion " << i + 1;
        EXPECT_EQ(i + 1, d->count);
    }
    dictionary_del(d);
}

TEST(Dictionary, GrowthKeepsEntries)
{
    dictionary *d = dictionary_new(0);

    for (int i = 0; i < 128; i++)
        dictionary_setint(d, ("key" + std::to_string(i)).c_str(), i);
    EXPECT_EQ(128, d->capacity);
    dictionary_set(d, "key128", "128");
    EXPECT_EQ(256, d->capacity);
    EXPECT_EQ(129, d->count);
    for (int i = 0; i < 129; i++) {
        std::string key = "key" + std::to_string(i);
        EXPECT_EQ(key, d->keys[i]);
        EXPECT_EQ(std::to_string(i), d->values[i]);
        EXPECT_EQ(dictionary_hash(key.c_str()), d->hashes[i]);
    }
    dictionary_del(d);
}

TEST(Dictionary, SetAgainReplacesOnlyTheValue)
{
    dictionary *d = dictionary_new(0);

    dictionary_set(d, "a", "1");
    dictionary_set(d, "b", "2");
    dictionary_set(d, "a", "3");
    EXPECT_EQ(2, d->count);
    EXPECT_STREQ("a", d->keys[0]);
    EXPECT_STREQ("3", d->values[0]);
    EXPECT_STREQ("3", dictionary_get(d, "a"));
    dictionary_del(d);
}

TEST(Dictionary, NullValueReplacesOldValue)
{
    dictionary *d = dictionary_new(0);

    dictionary_set(d, "a", "1");
    dictionary_set(d, "a", NULL);
    EXPECT_EQ(1, d->count);
    EXPECT_EQ(nullptr, d->values[0]);
    EXPECT_EQ(nullptr, dictionary_get(d, "a"));
    EXPECT_EQ(-3, dictionary_getint(d, "a", -3));
    EXPECT_EQ('d', dictionary_getchar(d, "a", 'd'));
    EXPECT_EQ(2.5, dictionary_getdouble(d, "a", 2.5));
    dictionary_del(d);
}

/* kfbea and kjmae share hash and first byte; whole keys tell them apart. */
TEST(Dictionary, KeysWithEqualHashStayDistinct)
{
    dictionary *d = dictionary_new(0);

    dictionary_set(d, "kfbea", "1");
    dictionary_set(d, "kjmae", "2");
    ASSERT_EQ(2, d->count);
    EXPECT_STREQ("1", dictionary_get(d, "kfbea"));
    EXPECT_STREQ("2", dictionary_get(d, "kjmae"));
    EXPECT_STREQ("kjmae", d->keys[1]);
    dictionary_del(d);
}

/* The lookup every other shares: the index of the whole key, a section-like
 * entry without value included; -1 for a key that only shares the hash of
 * a stored one (kjmae before it is stored), for another case and for null. */
TEST(Dictionary, IndexIsOfTheWholeKey)
{
    struct { const char *key; int want; } cases[] = {
        { "kfbea", 0 }, { "sec", 1 }, { "", 2 },
        { "kjmae", -1 }, { "Sec", -1 }, { NULL, -1 },
    };
    dictionary *d = dictionary_new(0);

    ASSERT_NE(nullptr, d);
    dictionary_set(d, "kfbea", "1");
    dictionary_set(d, "sec", NULL);
    dictionary_set(d, "", "e");
    for (auto &c : cases)
        EXPECT_EQ(c.want, dictionary_index(d, c.key)) << (c.key ? c.key : "(null)");
    EXPECT_EQ(-1, dictionary_index(NULL, "kfbea"));
    dictionary_set(d, "kjmae", "2");
    dictionary_set(d, "kfbea", "3"); /* a replaced value keeps its index */
    EXPECT_EQ(3, dictionary_index(d, "kjmae"));
    EXPECT_EQ(0, dictionary_index(d, "kfbea"));
    dictionary_del(d);
}

/* Every key is found at its entry and no absent one is, whatever the
 * starting capacity (a power of two or not) and through each growth: the
 * entries' order stays that of their first store, a store again changes
 * only the value, and keys sharing a hash (kfbea, kjmae) or a slot of the
 * index stay apart. */
TEST(Dictionary, LookupsHoldAtEverySize)
{
    const int sizes[] = { 1, 3, 0 };
    const int keys = 3000;

    for (int start : sizes) {
        dictionary *d = dictionary_new(start);
        ASSERT_NE(nullptr, d);
        for (int i = 0; i < keys; i++) {
            std::string key = i == 700 ? "kfbea" : i == 1900 ? "kjmae" : "k" + std::to_string(i);
            ASSERT_EQ(0, dictionary_store(d, key.c_str(), std::to_string(i).c_str()));
            if ((i & (i + 1)) == 0 || i == keys - 1) { /* around each doubling */
                for (int j = 0; j <= i; j++) {
                    ASSERT_EQ(j, dictionary_index(d, d->keys[j])) << start << " " << j;
                    ASSERT_EQ(std::to_string(j), dictionary_get(d, d->keys[j]));
                }
                EXPECT_EQ(-1, dictionary_index(d, ("k" + std::to_string(i + 1)).c_str()));
                EXPECT_EQ(-1, dictionary_index(d, ("absent" + std::to_string(i)).c_str()));
            }
        }
        EXPECT_EQ(-1, dictionary_index(d, "kjmae ")) << start;
        for (int i = 0; i < keys; i += 7)
            ASSERT_EQ(0, dictionary_store(d, d->keys[i], "again"));
        EXPECT_EQ(keys, d->count) << start;
        EXPECT_STREQ("kfbea", d->keys[700]);
        EXPECT_STREQ("kjmae", d->keys[1900]);
        EXPECT_STREQ("again", dictionary_get(d, "k14"));
        EXPECT_STREQ("15", dictionary_get(d, "k15"));
        dictionary_del(d);
    }
}

TEST(Dictionary, CaseMattersAndEmptyKeyWorks)
{
    dictionary *d = dictionary_new(0);

    dictionary_set(d, "Key", "upper");
    dictionary_set(d, "key", "lower");
    dictionary_set(d, "", "empty");
    EXPECT_EQ(3, d->count);
    EXPECT_STREQ("upper", dictionary_get(d, "Key"));
    EXPECT_STREQ("lower", dictionary_get(d, "key"));
    EXPECT_STREQ("empty", dictionary_get(d, ""));
    EXPECT_EQ(0u, d->hashes[2]);
    EXPECT_EQ(nullptr, dictionary_get(d, "KEY"));
    dictionary_del(d);
}

TEST(Dictionary, SetWithEntrysOwnValueKeepsIt)
{
    dictionary *d = dictionary_new(0);

    dictionary_set(d, "k", "a value of some length");
    dictionary_set(d, "k", dictionary_get(d, "k"));
    EXPECT_STREQ("a value of some length", dictionary_get(d, "k"));
    EXPECT_EQ(1, d->count);
    dictionary_del(d);
}

TEST(Dictionary, GetInt)
{
    struct { const char *val; int want; } cases[] = {
        { "  42abc", 42 }, { "abc", 0 }, { "0x1f", 0 }, { "010", 10 },
        { "-7", -7 }, { "+5", 5 }, { "", 0 },
        { "99999999999", INT_MAX }, { "-99999999999", INT_MIN },
    };
    dictionary *d = dictionary_new(0);

    for (auto &c : cases) {
        dictionary_set(d, "n", c.val);
        EXPECT_EQ(c.want, dictionary_getint(d, "n", 77)) << "[" << c.val << "]";
    }
    EXPECT_EQ(77, dictionary_getint(d, "missing", 77));
    dictionary_del(d);
}

/* A number is read as strtol reads it in base 10, clamped to an int: its
 * value, where the reading ends, and ERANGE past the int's range, at its
 * edges and far beyond them, after any white space and sign. */
TEST(Dictionary, StrtointReadsAsStrtolAndClampsToAnInt)
{
    const char *texts[] = {
        "0", "-0", "+0", "7x", " \t\n\v\f\r-12 3", "0x10", "007",
        "2147483647", "2147483648", "-2147483648", "-2147483649",
        "21474836470", "-21474836480", "-21474836481", "99999999999999999999999",
        "-99999999999999999999999", "", " ", "+", "-", " -", "+-3", "-+3", "x1",
        "\xa0" "5", "\x85" "5", "1\xa0",
    };
    for (const char *text : texts) {
        char *want_end;
        errno = 0;
        long want = strtol(text, &want_end, 10);
        int want_errno = errno;
        if (want > INT_MAX || want < INT_MIN) {
            want_errno = ERANGE;
            want = want > 0 ? INT_MAX : INT_MIN;
        }
        char *end = NULL;
        errno = 0;
        int got = dictionary_strtoint(text, &end);
        EXPECT_EQ(want, got) << "[" << text << "]";
        EXPECT_EQ(want_end, end) << "[" << text << "]";
        EXPECT_EQ(want_errno, errno) << "[" << text << "]";
        EXPECT_EQ(want, dictionary_strtoint(text, NULL)) << "[" << text << "]";
    }
}

TEST(Dictionary, GetCharAndDouble)
{
    dictionary *d = dictionary_new(0);

    dictionary_set(d, "empty", "");
    dictionary_set(d, "high", "\xe9t\xe9");
    dictionary_set(d, "num", " 2.5e1xyz");
    dictionary_set(d, "word", "abc");
    EXPECT_EQ(0, dictionary_getchar(d, "empty", 'x'));
    EXPECT_EQ(0xe9, dictionary_getchar(d, "high", 'x'));
    EXPECT_EQ('x', dictionary_getchar(d, "missing", 'x'));
    EXPECT_EQ(25.0, dictionary_getdouble(d, "num", -1.0));
    EXPECT_EQ(0.0, dictionary_getdouble(d, "word", -1.0));
    EXPECT_EQ(-1.0, dictionary_getdouble(d, "missing", -1.0));
    dictionary_del(d);
}

TEST(Dictionary, TypedSetters)
{
    dictionary *d = dictionary_new(0);

    dictionary_setint(d, "i", -7);
    dictionary_setdouble(d, "half", 0.5);
    dictionary_setdouble(d, "million", 1000000.0);
    EXPECT_STREQ("-7", dictionary_get(d, "i"));
    EXPECT_STREQ("0.5", dictionary_get(d, "half"));
    EXPECT_STREQ("1e+06", dictionary_get(d, "million"));
    dictionary_del(d);
}

TEST(Dictionary, Dump)
{
    dictionary *d = dictionary_new(3);
    std::string longkey(30, 'k');

    EXPECT_EQ("empty dictionary\n", dump_text(d));
    dictionary_set(d, "abc", "1");
    EXPECT_EQ(std::string(17, ' ') + "abc\t[1]\n", dump_text(d));
    dictionary_set(d, "sec", NULL);
    dictionary_set(d, longkey.c_str(), "v");
    EXPECT_EQ(std::string(17, ' ') + "abc\t[1]\n" +
              std::string(17, ' ') + "sec\t[UNDEF]\n" +
              longkey + "\t[v]\n",
              dump_text(d));
    dictionary_del(d);
}

TEST(Dictionary, NullArguments)
{
    dictionary *d = dictionary_new(0);
    cfgtest_stream s;

    dictionary_del(NULL);
    dictionary_set(NULL, "k", "v");
    dictionary_set(d, NULL, "v");
    EXPECT_EQ(0, d->count);
    EXPECT_EQ(-1, dictionary_store(d, NULL, "v"));
    EXPECT_EQ(nullptr, dictionary_get(NULL, "k"));
    EXPECT_EQ(nullptr, dictionary_get(d, NULL));
    EXPECT_EQ('d', dictionary_getchar(NULL, "k", 'd'));
    EXPECT_EQ(5, dictionary_getint(d, NULL, 5));
    EXPECT_EQ(1.5, dictionary_getdouble(NULL, NULL, 1.5));

    cfgtest_stream_open(&s);
    dictionary_dump(NULL, s.f);
    EXPECT_EQ("", cfgtest_stream_text(&s));
    dictionary_dump(d, NULL);
    dictionary_del(d);
}
