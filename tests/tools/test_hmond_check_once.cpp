// test_hmond_check_once.cpp - hmond-check reads its file once: the report,
// warnings included, comes from one open of the path. The binary is linked
// with open (and open64, which 32-bit builds with 64-bit offsets call)
// wrapped, counting the opens of one path.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "hmond-check.h"

extern "C" int __real_open(const char *path, int flags, ...);
extern "C" int __wrap_open(const char *path, int flags, ...);
extern "C" int __real_open64(const char *path, int flags, ...);
extern "C" int __wrap_open64(const char *path, int flags, ...);

namespace {

std::string watched;
int opens;

typedef int (*open_fn)(const char *path, int flags, ...);

// Counts an open of the watched path and makes it with `real`.
int counted_open(open_fn real, const char *path, int flags, va_list ap)
{
    mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? (mode_t)va_arg(ap, int) : 0;
    opens += !watched.empty() && watched == path;
    return real(path, flags, mode);
}

} // namespace

extern "C" int __wrap_open(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    int fd = counted_open(__real_open, path, flags, ap);
    va_end(ap);
    return fd;
}

extern "C" int __wrap_open64(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    int fd = counted_open(__real_open64, path, flags, ap);
    va_end(ap);
    return fd;
}

namespace {

TEST(CheckOnce, TheFileIsOpenedOnceForTheWholeReport)
{
    struct {
        const char *file;
        int status;
    } cases[] = {
        {"all_accepted.cfg", HMON_CHECK_OK},
        {"warn_many_arguments.cfg", HMON_CHECK_ISSUES}, // a warning of the dictionary
        {"warn_cr_only.cfg", HMON_CHECK_ISSUES},        // a warning of the bytes
        {"missing.cfg", HMON_CHECK_UNLOADED},
    };
    for (const auto &c : cases) {
        char *text = NULL;
        size_t len = 0;
        FILE *out = open_memstream(&text, &len);
        ASSERT_NE(nullptr, out);
        watched = std::string(HMON_CHECK_FIXTURES) + "/" + c.file;
        opens = 0;
        int status = hmon_check_report(watched.c_str(), out, out);
        watched.clear();
        fclose(out);
        std::string report(text, len);
        free(text);
        EXPECT_EQ(c.status, status) << c.file << ": " << report;
        EXPECT_EQ(1, opens) << c.file;
        EXPECT_EQ(c.status == HMON_CHECK_ISSUES, report.find("warnings: 1\n") != std::string::npos)
            << c.file << ": " << report;
    }
}

} // namespace
