/* test_allocfail.cpp - the library under failed allocations. The binary is
 * linked with malloc and calloc wrapped: a countdown makes exactly one chosen
 * call fail, so each test walks every allocation of an operation in turn. */
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "cfgparser.h"
#include "cfgtest.h"
#include "dictionary.h"

extern "C" void *__real_malloc(size_t size);
extern "C" void *__real_calloc(size_t nmemb, size_t size);
extern "C" void *__wrap_malloc(size_t size);
extern "C" void *__wrap_calloc(size_t nmemb, size_t size);

static int fail_countdown = -1; /* calls to let through before one fails; -1 off */
static int failed_calls;

/* True for the one call that the armed countdown picks to fail. */
static int fail_this_call(void)
{
    if (fail_countdown >= 0 && fail_countdown-- == 0) {
        failed_calls++;
        return 1;
    }
    return 0;
}

extern "C" void *__wrap_malloc(size_t size)
{
    return fail_this_call() ? NULL : __real_malloc(size);
}

extern "C" void *__wrap_calloc(size_t nmemb, size_t size)
{
    return fail_this_call() ? NULL : __real_calloc(nmemb, size);
}

/* Arms the countdown so that the (n+1)-th following call fails. */
static void fail_after(int n)
{
    failed_calls = 0;
    fail_countdown = n;
}

/* Disarms it and tells whether the armed failure happened. */
static int fail_done(void)
{
    fail_countdown = -1;
    return failed_calls;
}

/* Upper bound on the allocations of any one operation tested here. */
#define ALLOC_STEPS_MAX 64

TEST(AllocFail, WrapperIsInPlace)
{
    fail_after(0);
    dictionary *d = dictionary_new(0);
    ASSERT_EQ(1, fail_done()) << "the library's malloc is not wrapped";
    EXPECT_EQ(nullptr, d);
}

TEST(AllocFail, NewReturnsNull)
{
    int n;

    for (n = 0; n < ALLOC_STEPS_MAX; n++) {
        fail_after(n);
        dictionary *d = dictionary_new(4);
        if (!fail_done()) {
            ASSERT_NE(nullptr, d);
            dictionary_del(d);
            break;
        }
        EXPECT_EQ(nullptr, d) << "failing allocation " << n;
    }
    EXPECT_EQ(5, n); /* the record, three arrays and the index */
}

/* Fills d with entries "k0".."k(n-1)" whose values are their indices. */
static void fill(dictionary *d, int n)
{
    for (int i = 0; i < n; i++)
        dictionary_setint(d, ("k" + std::to_string(i)).c_str(), i);
}

static void expect_filled(const dictionary *d, int n, int capacity)
{
    EXPECT_EQ(n, d->count);
    EXPECT_EQ(capacity, d->capacity);
    for (int i = 0; i < n; i++) {
        EXPECT_EQ("k" + std::to_string(i), d->keys[i]);
        EXPECT_EQ(i, dictionary_getint(d, d->keys[i], -1));
    }
}

/* Insertion into a full dictionary: key copy, value copy and growth of the
 * three arrays and of the index each fail in turn, and each leaves the dictionary as it was
 * and says so with -1. */
TEST(AllocFail, SetLeavesDictionaryUnchanged)
{
    int n;

    for (n = 0; n < ALLOC_STEPS_MAX; n++) {
        dictionary *d = dictionary_new(2);
        ASSERT_NE(nullptr, d);
        fill(d, 2);
        fail_after(n);
        int rc = dictionary_store(d, "new", "value");
        if (!fail_done()) {
            EXPECT_EQ(0, rc);
            EXPECT_STREQ("value", dictionary_get(d, "new"));
            EXPECT_EQ(4, d->capacity);
            dictionary_del(d);
            break;
        }
        EXPECT_EQ(-1, rc) << "failing allocation " << n;
        expect_filled(d, 2, 2);
        EXPECT_EQ(nullptr, dictionary_get(d, "new"));
        dictionary_set(d, "new", "value"); /* a later store still works */
        EXPECT_STREQ("value", dictionary_get(d, "new"));
        dictionary_del(d);
    }
    EXPECT_EQ(6, n);
}

TEST(AllocFail, ReplaceKeepsOldValue)
{
    dictionary *d = dictionary_new(0);

    ASSERT_NE(nullptr, d);
    dictionary_set(d, "k", "old");
    fail_after(0);
    EXPECT_EQ(-1, dictionary_store(d, "k", "new"));
    ASSERT_EQ(1, fail_done());
    EXPECT_STREQ("old", dictionary_get(d, "k"));
    EXPECT_EQ(1, d->count);
    dictionary_del(d);
}

/* Makes each allocation of load in turn fail: null every time (with ENOMEM
 * when want_errno), then, once none fails, a whole dictionary of nsec
 * sections. The loader allocates more than the dictionary's five blocks. */
static void expect_load_fails_cleanly(const std::function<dictionary *()> &load, int nsec,
                                      bool want_errno)
{
    int n;

    for (n = 0; n < ALLOC_STEPS_MAX; n++) {
        int lowest = cfgtest_lowest_free_fd();
        fail_after(n);
        errno = 0;
        dictionary *d = load();
        int saved = errno;
        EXPECT_EQ(lowest, cfgtest_lowest_free_fd()) << "failing allocation " << n;
        if (!fail_done()) {
            ASSERT_NE(nullptr, d);
            EXPECT_EQ(nsec, cfgparser_getnsec(d));
            cfgparser_freedict(d);
            break;
        }
        EXPECT_EQ(nullptr, d) << "failing allocation " << n;
        if (want_errno) {
            EXPECT_EQ(ENOMEM, saved) << "failing allocation " << n;
        }
    }
    EXPECT_LT(4, n);
    EXPECT_GT(ALLOC_STEPS_MAX, n);
}

TEST(AllocFail, LoadReturnsNull)
{
    std::string path = cfgtest_fixture("sections.ini");

    expect_load_fails_cleanly([&] { return cfgparser_load(path.c_str()); }, 4, false);
}

/* The descriptor and memory forms under the same failures. */
TEST(AllocFail, LoadFdAndMemReturnNull)
{
    std::string path = cfgtest_fixture("sections.ini");
    static const char text[] = "[a]\nk = 1\n[b]\nj = 2\n[c]\n";

    expect_load_fails_cleanly([&] {
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        dictionary *d = fd < 0 ? NULL : cfgparser_load_fd(fd, (size_t)-1);
        int saved = errno;
        if (fd >= 0)
            close(fd);
        errno = saved;
        return d;
    }, 4, true);
    expect_load_fails_cleanly([&] { return cfgparser_load_mem(text, sizeof(text) - 1); }, 3,
                              false);

    /* with nothing to read, a failed start still gives ENOMEM, not an empty
     * file's answer */
    int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_LE(0, fd);
    fail_after(0);
    errno = 0;
    EXPECT_EQ(nullptr, cfgparser_load_fd(fd, (size_t)-1));
    EXPECT_EQ(ENOMEM, errno);
    EXPECT_EQ(1, fail_done());
    close(fd);
}
