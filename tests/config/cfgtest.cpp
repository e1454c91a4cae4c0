/* cfgtest.cpp - helpers shared by the configuration library's tests. They
 * abort the test run on a setup failure rather than test against garbage. */
#include "cfgtest.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

static int saved_stderr = -1;
static std::string stderr_path;

static std::string cfgtest_tmpdir(void)
{
    const char *dir = getenv("TMPDIR");

    return std::string(dir != NULL && *dir != '\0' ? dir : "/tmp");
}

std::string cfgtest_fixture(const char *name)
{
    return std::string(CFGTEST_FIXTURES) + "/" + name;
}

std::string cfgtest_write_temp(const std::string &content)
{
    std::string path = cfgtest_tmpdir() + "/cfgtest.XXXXXX";
    int fd = mkstemp(&path[0]);

    if (fd < 0)
        abort();
    if (write(fd, content.data(), content.size()) != (ssize_t)content.size())
        abort();
    close(fd);
    return path;
}

void cfgtest_remove(const std::string &path)
{
    unlink(path.c_str());
}

int cfgtest_lowest_free_fd(void)
{
    int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);

    if (fd < 0)
        abort();
    close(fd);
    return fd;
}

void cfgtest_stream_open(cfgtest_stream *s)
{
    s->buf = NULL;
    s->len = 0;
    s->f = open_memstream(&s->buf, &s->len);
    if (s->f == NULL)
        abort();
}

std::string cfgtest_stream_text(cfgtest_stream *s)
{
    std::string text;

    fclose(s->f);
    text.assign(s->buf, s->len);
    free(s->buf);
    return text;
}

void cfgtest_stderr_begin(void)
{
    int fd;

    stderr_path = cfgtest_write_temp("");
    fflush(stderr);
    saved_stderr = dup(STDERR_FILENO);
    fd = open(stderr_path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (saved_stderr < 0 || fd < 0)
        abort();
    dup2(fd, STDERR_FILENO);
    close(fd);
}

std::string cfgtest_stderr_end(void)
{
    std::string text;
    char buf[4096];
    ssize_t n;
    int fd;

    fflush(stderr);
    dup2(saved_stderr, STDERR_FILENO);
    close(saved_stderr);
    saved_stderr = -1;
    fd = open(stderr_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        abort();
    while ((n = read(fd, buf, sizeof(buf))) > 0)
        text.append(buf, (size_t)n);
    close(fd);
    cfgtest_remove(stderr_path);
    return text;
}
