/* test_libs.cpp - the host platform's four library initialisers. */
#include <gtest/gtest.h>

#include "platform.h"

namespace {

TEST(Libraries, InitialisersSucceed)
{
    EXPECT_EQ(0, ficulibInit());
    EXPECT_EQ(0, nslibInit());
    EXPECT_EQ(0, esslibInit());
    EXPECT_EQ(0, zonelibInit());
}

} // namespace
