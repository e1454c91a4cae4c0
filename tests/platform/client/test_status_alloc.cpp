/* test_status_alloc.cpp - the status file's reader when memory runs out:
 * whichever allocation of a load fails, the load fails saying so and leaves
 * nothing to release. The binary is linked with malloc and realloc wrapped;
 * a countdown makes exactly the n-th call after arming fail. */
#include <stdlib.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "host_client.h"
#include "host_test_support.h"

extern "C" void *__real_malloc(size_t size);
extern "C" void *__real_realloc(void *old, size_t size);
extern "C" void *__wrap_malloc(size_t size);
extern "C" void *__wrap_realloc(void *old, size_t size);

namespace {

long countdown; /* 0: disarmed; n > 0: the n-th allocation from now fails */
long failed;    /* allocations failed since arming */

bool should_fail()
{
    if (countdown <= 0 || --countdown > 0)
        return false;
    failed++;
    return true;
}

} // namespace

extern "C" void *__wrap_malloc(size_t size)
{
    return should_fail() ? nullptr : __real_malloc(size);
}

extern "C" void *__wrap_realloc(void *old, size_t size)
{
    return should_fail() ? nullptr : __real_realloc(old, size);
}

namespace {

/* The file's text, then the list of tests at its first size and grown:
 * each fails in turn, until a load runs through with none failed. */
TEST(StatusAlloc, EachAllocationOfALoadThatFailsIsSaidAndLeavesNothing)
{
    TempRunDir rd;
    ASSERT_EQ(0, hostplat_make_rundir());
    std::string path = rd.in_run(HOSTPLAT_STATUS_FILE);
    const unsigned tests = 17; /* one more than the list first holds */
    std::string text = "{\"format\": 1, \"tests\": [{}";
    for (unsigned i = 1; i < tests; i++)
        text += ", {}";
    ASSERT_TRUE(write_file(path, text + "]}", 0600));

    long n;
    for (n = 1;; n++) {
        hostplat_status st;
        char err[HOSTPLAT_ERR_LEN] = "";
        failed = 0;
        countdown = n;
        int rc = hostplat_status_load(path.c_str(), &st, err, sizeof(err));
        countdown = 0;
        if (failed == 0) {
            EXPECT_EQ(0, rc) << err;
            EXPECT_EQ(tests, st.snap.count);
            hostplat_status_free(&st);
            break;
        }
        EXPECT_EQ(-1, rc) << n;
        EXPECT_NE(nullptr, strstr(err, (path + ": out of memory").c_str())) << n << ": " << err;
        EXPECT_EQ(nullptr, st.text) << n; /* nothing to release */
        EXPECT_EQ(nullptr, st.tests) << n;
    }
    EXPECT_GT(n, 3) << "the text and the list at both sizes were not each failed";
}

} // namespace
