/* test_loadforms.cpp - the three loaders (path, descriptor, memory) give the
 * same dictionary for the same bytes; the descriptor form's limit and read
 * failures; the memory form never reads past its length. */
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "cfgparser.h"
#include "cfgtest.h"

#define LOADFORMS_NO_LIMIT ((size_t)-1)

static std::string read_all(const std::string &path)
{
    std::string text;
    char buf[4096];
    ssize_t n;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);

    if (fd < 0)
        return "(cannot open " + path + ")";
    while ((n = read(fd, buf, sizeof(buf))) > 0)
        text.append(buf, (size_t)n);
    close(fd);
    return text;
}

static dictionary *load_by_fd(const std::string &path, size_t max_bytes)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    dictionary *d;

    if (fd < 0)
        return NULL;
    d = cfgparser_load_fd(fd, max_bytes);
    close(fd);
    return d;
}

/* Entry by entry: keys, values (null or text), hashes, in order. */
static void expect_same(const dictionary *want, const dictionary *got, const char *what)
{
    ASSERT_NE(nullptr, want) << what;
    ASSERT_NE(nullptr, got) << what;
    ASSERT_EQ(want->count, got->count) << what;
    for (int i = 0; i < want->count; i++) {
        EXPECT_STREQ(want->keys[i], got->keys[i]) << what << " entry " << i;
        EXPECT_EQ(want->hashes[i], got->hashes[i]) << what << " entry " << i;
        if (want->values[i] == NULL)
            EXPECT_EQ(nullptr, got->values[i]) << what << " entry " << i;
        else
            EXPECT_STREQ(want->values[i], got->values[i]) << what << " entry " << i;
    }
}

/* Loads path by all three forms and checks that they agree. */
static void expect_forms_agree(const std::string &path, const char *what)
{
    std::string bytes = read_all(path);
    dictionary *by_path = cfgparser_load(path.c_str());
    dictionary *by_fd = load_by_fd(path, LOADFORMS_NO_LIMIT);
    dictionary *by_mem = cfgparser_load_mem(bytes.data(), bytes.size());

    expect_same(by_path, by_fd, what);
    expect_same(by_path, by_mem, what);
    cfgparser_freedict(by_path);
    cfgparser_freedict(by_fd);
    cfgparser_freedict(by_mem);
}

TEST(CfgLoadForms, FixturesGiveEqualDictionaries)
{
    const char *names[] = {
        "booleans.ini", "comments.ini", "empty.ini", "emptydq_noeol.ini",
        "general.ini", "numbers.ini", "sections.ini", "values.ini",
    };

    for (const char *name : names)
        expect_forms_agree(cfgtest_fixture(name), name);
}

/* Bytes where the cutting into lines matters: NUL bytes, CR, no last line
 * feed, lines at and over the 1023-character read, lines across the
 * descriptor form's read blocks. */
TEST(CfgLoadForms, HostileBytesGiveEqualDictionaries)
{
    static const char nul[] = "[s]\nk = ab\0cd\n\0hidden = 1\n[t\0u]\nm = 3\n";
    std::string many = "[s]\n";
    for (int i = 0; i < 3000; i++)
        many += "k" + std::to_string(i % 70) + " = " + std::to_string(i) + "\n";
    struct { const char *what; std::string bytes; } cases[] = {
        { "nul bytes", std::string(nul, sizeof(nul) - 1) },
        { "crlf", "[Sec]\r\nkey = val\r\n\r\nn = 5\r\n" },
        { "cr only", "[s]\rk = 1\rj = 2\r" },
        { "no last line feed", "[s]\nk = ''" },
        { "1023 then line feed", "[s]\nk = " + std::string(1019, 'a') + "\nj = 1\n" },
        { "1500 characters", "[s]\nk = " + std::string(1017, 'a') + "t = " + std::string(476, 'b') },
        { "100000 characters", "[s]\n" + std::string(100000, 'x') + "\nk = 1\n" },
        { "many lines", many },
        { "empty", "" },
    };

    for (auto &c : cases) {
        std::string path = cfgtest_write_temp(c.bytes);
        expect_forms_agree(path, c.what);
        cfgtest_remove(path);
    }
}

/* The input ends at the last byte of a readable page and the next page is
 * inaccessible: a read past the length faults. The value is cut by len. */
TEST(CfgLoadForms, MemoryFormStopsAtItsLength)
{
    long page = sysconf(_SC_PAGESIZE);
    char *map = (char *)mmap(NULL, (size_t)page * 2, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    const char text[] = "[s]\nk = 12345";
    size_t len = sizeof(text) - 1;

    ASSERT_NE(MAP_FAILED, (void *)map);
    ASSERT_EQ(0, mprotect(map + page, (size_t)page, PROT_NONE));
    char *at = map + page - len;
    memcpy(at, text, len);
    dictionary *whole = cfgparser_load_mem(at, len);
    dictionary *cut = cfgparser_load_mem(at, len - 3);
    ASSERT_NE(nullptr, whole);
    ASSERT_NE(nullptr, cut);
    EXPECT_STREQ("12345", cfgparser_getstr(whole, "s:k"));
    EXPECT_STREQ("12", cfgparser_getstr(cut, "s:k"));
    cfgparser_freedict(whole);
    cfgparser_freedict(cut);
    munmap(map, (size_t)page * 2);
}

TEST(CfgLoadForms, MemoryFormNullBuffer)
{
    dictionary *d = cfgparser_load_mem(NULL, 0);

    ASSERT_NE(nullptr, d);
    EXPECT_EQ(0, d->count);
    cfgparser_freedict(d);
    EXPECT_EQ(nullptr, cfgparser_load_mem(NULL, 1));
}

/* A setting of 10 bytes, then a comment that pads the text to size bytes
 * (10, or 12 and more). */
static std::string text_of_size(size_t size)
{
    std::string head = "[s]\nk = 1\n";

    if (size <= head.size())
        return head;
    return head + ";" + std::string(size - head.size() - 2, 'x') + "\n";
}

/* Exactly the limit loads; one byte more is refused with EFBIG, also where
 * the limit falls at or next to the end of a whole read block. */
TEST(CfgLoadForms, DescriptorFormLimit)
{
    struct { size_t size, limit; bool loads; } cases[] = {
        { 10, 10, true },     { 10, 9, false },     { 10, 0, false },
        { 4096, 4096, true }, { 4097, 4096, false }, { 4097, 4095, false },
        { 8192, 8192, true }, { 8193, 8192, false },
    };

    for (auto &c : cases) {
        std::string path = cfgtest_write_temp(text_of_size(c.size));
        errno = 0;
        dictionary *d = load_by_fd(path, c.limit);
        if (c.loads) {
            EXPECT_NE(nullptr, d) << c.size << " bytes, limit " << c.limit;
            EXPECT_STREQ("1", cfgparser_getstr(d, "s:k"));
        } else {
            EXPECT_EQ(nullptr, d) << c.size << " bytes, limit " << c.limit;
            EXPECT_EQ(EFBIG, errno) << c.size << " bytes, limit " << c.limit;
        }
        cfgparser_freedict(d);
        cfgtest_remove(path);
    }
}

static void loadforms_on_signal(int) {}

/* A signal that cuts a read short (a test program's SIGCHLD during a
 * reload) only makes the read start again; and errno left at EINTR by an
 * earlier call does not turn the end of the input into another try. */
TEST(CfgLoadForms, DescriptorFormRetriesAnInterruptedRead)
{
    struct sigaction sa, old;
    const char text[] = "[s]\nk = v\n";
    int p[2];
    dictionary *d = NULL;

    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = loadforms_on_signal; /* no SA_RESTART: read fails with EINTR */
    ASSERT_EQ(0, sigaction(SIGUSR1, &sa, &old));
    ASSERT_EQ(0, pipe2(p, O_CLOEXEC));
    std::thread reader([&] { d = cfgparser_load_fd(p[0], LOADFORMS_NO_LIMIT); });
    usleep(100 * 1000); /* the reader waits in read by now */
    pthread_kill(reader.native_handle(), SIGUSR1);
    usleep(100 * 1000);
    ASSERT_EQ((ssize_t)sizeof(text) - 1, write(p[1], text, sizeof(text) - 1));
    close(p[1]);
    reader.join();
    sigaction(SIGUSR1, &old, NULL);
    close(p[0]);
    ASSERT_NE(nullptr, d);
    EXPECT_STREQ("v", cfgparser_getstr(d, "s:k"));
    cfgparser_freedict(d);

    std::string path = cfgtest_write_temp(text);
    errno = EINTR;
    d = load_by_fd(path, LOADFORMS_NO_LIMIT);
    ASSERT_NE(nullptr, d);
    EXPECT_STREQ("v", cfgparser_getstr(d, "s:k"));
    cfgparser_freedict(d);
    cfgtest_remove(path);
}

/* It reads from the descriptor's offset on and leaves the descriptor open. */
TEST(CfgLoadForms, DescriptorFormReadsFromOffsetAndKeepsFd)
{
    std::string path = cfgtest_write_temp("[a]\nk = 1\n[b]\nk = 2\n");
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);

    ASSERT_LE(0, fd);
    ASSERT_EQ(10, lseek(fd, 10, SEEK_SET));
    dictionary *d = cfgparser_load_fd(fd, LOADFORMS_NO_LIMIT);
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(2, d->count);
    EXPECT_STREQ("2", cfgparser_getstr(d, "b:k"));
    EXPECT_EQ(nullptr, cfgparser_getstr(d, "a:k"));
    EXPECT_NE(-1, fcntl(fd, F_GETFD));
    cfgparser_freedict(d);
    close(fd);
    cfgtest_remove(path);
}

/* A read that fails gives null and its errno: a bad descriptor, a directory,
 * and a non-blocking pipe whose writer is still open (EAGAIN, not a hang). */
TEST(CfgLoadForms, DescriptorFormReadFailures)
{
    int p[2];
    int dir = open(cfgtest_fixture("").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    errno = 0;
    EXPECT_EQ(nullptr, cfgparser_load_fd(-1, LOADFORMS_NO_LIMIT));
    EXPECT_EQ(EBADF, errno);
    ASSERT_LE(0, dir);
    errno = 0;
    EXPECT_EQ(nullptr, cfgparser_load_fd(dir, LOADFORMS_NO_LIMIT));
    EXPECT_EQ(EISDIR, errno);
    close(dir);
    ASSERT_EQ(0, pipe2(p, O_CLOEXEC | O_NONBLOCK));
    ASSERT_EQ(4, write(p[1], "[s]\n", 4));
    errno = 0;
    EXPECT_EQ(nullptr, cfgparser_load_fd(p[0], LOADFORMS_NO_LIMIT));
    EXPECT_EQ(EAGAIN, errno);
    close(p[0]);
    close(p[1]);
}

/* A pipe whose writer has finished is read to its end like a file. */
TEST(CfgLoadForms, DescriptorFormReadsAPipe)
{
    int p[2];
    const char text[] = "[s]\nk = v\nno end";

    ASSERT_EQ(0, pipe2(p, O_CLOEXEC));
    ASSERT_EQ((ssize_t)sizeof(text) - 1, write(p[1], text, sizeof(text) - 1));
    close(p[1]);
    dictionary *d = cfgparser_load_fd(p[0], LOADFORMS_NO_LIMIT);
    dictionary *m = cfgparser_load_mem(text, sizeof(text) - 1);
    expect_same(m, d, "pipe");
    cfgparser_freedict(d);
    cfgparser_freedict(m);
    close(p[0]);
}
