/* test_status_alloc.cpp - the status file's reader when memory runs out:
 * whichever allocation of a load fails, the load fails saying so and leaves
 * nothing to release (the allocators wrapped as alloc_fault.h says). */
#include <stdlib.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "alloc_fault.h"
#include "host_client.h"
#include "host_test_support.h"

namespace {

/* The file's text, then the list of tests at its first size and grown:
 * each fails in turn, until a load runs through with none failed. */
TEST(StatusAlloc, EachAllocationOfALoadThatFailsIsSaidAndLeavesNothing)
{
    TempRunDir rd;
    ASSERT_EQ(0, hostplat_make_rundir());
    std::string path = rd.in_run(HOSTPLAT_STATUS_FILE);
    const unsigned tests = 17; /* one more than the list first holds */
    std::string text = "{\"format\": 2, \"tests\": [{}";
    for (unsigned i = 1; i < tests; i++)
        text += ", {}";
    ASSERT_TRUE(write_file(path, text + "]}", 0600));

    long n;
    for (n = 1;; n++) {
        hostplat_status st;
        char err[HOSTPLAT_ERR_LEN] = "";
        alloc_fault_arm(n);
        int rc = hostplat_status_load(path.c_str(), &st, err, sizeof(err));
        alloc_fault_disarm();
        if (alloc_fault_failed() == 0) {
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
