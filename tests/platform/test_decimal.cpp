/* test_decimal.cpp - the platform's reading of the plain decimal numbers
 * the kernel and the service manager write, held to strtoull's reading of
 * the same digits. */
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

#include "host_platform.h"

namespace {

/* Digits are read as strtoull reads them, up to the first other byte, and
 * a number past 64 bits is told and held at the largest; text that starts
 * with anything but a digit (a sign, a blank) is no number, and nothing
 * is set. */
TEST(Decimal, DigitsAreReadAsStrtoullReadsThemAndNothingElseIs)
{
    const char *numbers[] = {
        "0", "7", "007", "42:17", "10\n", "123abc",
        "18446744073709551615",   /* the largest */
        "18446744073709551616",   /* one more */
        "99999999999999999999999", "184467440737095516150",
    };
    for (const char *text : numbers) {
        char *want_end;
        errno = 0;
        unsigned long long want = strtoull(text, &want_end, 10);
        int want_rc = errno == ERANGE ? 1 : 0;
        uint64_t got = 1;
        const char *end = NULL;
        EXPECT_EQ(want_rc, hostplat_decimal(text, &got, &end)) << text;
        EXPECT_EQ((uint64_t)want, got) << text;
        EXPECT_EQ(want_end, end) << text;
        EXPECT_EQ(want_rc, hostplat_decimal(text, &got, NULL)) << text;
    }
    for (const char *text : {"", "x1", "-1", "+1", " 1", "\xb3" "1", ":1"}) {
        uint64_t got = 5;
        const char *end = text + 99;
        EXPECT_EQ(-1, hostplat_decimal(text, &got, &end)) << text;
        EXPECT_EQ(5u, got) << text;
        EXPECT_EQ(text + 99, end) << text;
    }
}

} // namespace
