// test_hmond_check_nomem.cpp - hmond-check without memory to show its
// report in: it says so and the report counts as not loaded, never as a
// report cut short. The binary is linked with malloc wrapped, failing the
// blocks at least as large as the test asks.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "hmond-check.h"

extern "C" void *__real_malloc(size_t size);
extern "C" void *__wrap_malloc(size_t size);

namespace {

size_t fail_from; /* 0: every allocation is made */

} // namespace

extern "C" void *__wrap_malloc(size_t size)
{
    return fail_from > 0 && size >= fail_from ? NULL : __real_malloc(size);
}

namespace {

// A line 3000 bytes long is shown in a block of four times its length:
// that block is the only one this large, and it cannot be had.
TEST(CheckNoMemory, AReportThatCannotBeShownIsToldAndCountsAsNotLoaded)
{
    std::string path = "/nonexistent/" + std::string(3000, 'a');
    char *out_buf = NULL, *err_buf = NULL;
    size_t out_len = 0, err_len = 0;
    FILE *out = open_memstream(&out_buf, &out_len);
    FILE *err = open_memstream(&err_buf, &err_len);
    ASSERT_TRUE(out != NULL && err != NULL);
    fail_from = 4 * 3000;
    int status = hmon_check_report(path.c_str(), out, err);
    fail_from = 0;
    fclose(out);
    fclose(err);
    std::string said(err_buf, err_len);
    free(out_buf);
    free(err_buf);
    EXPECT_EQ(HMON_CHECK_UNLOADED, status);
    EXPECT_NE(std::string::npos,
              said.find("hmond-check: no memory for the report of " + path + "\n"))
        << said.substr(0, 200);
}

} // namespace
