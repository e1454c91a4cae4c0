/* host_test_support.cpp - the helpers of host_test_support.h. */
#include "host_test_support.h"

#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "host_platform.h"

static int remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
    return remove(path);
}

TempRunDir::TempRunDir()
{
    char tmpl[] = "/tmp/hmon-XXXXXX";
    if (mkdtemp(tmpl) == NULL)
        abort();
    dir = tmpl;
    run = dir + "/run";
    setenv(HOSTPLAT_RUN_DIR_ENV, run.c_str(), 1);
}

TempRunDir::~TempRunDir()
{
    nftw(dir.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    unsetenv(HOSTPLAT_RUN_DIR_ENV);
}

std::string read_file(const std::string &path)
{
    std::string out;
    char buf[4096];
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ssize_t n;

    if (fd < 0)
        return out;
    while ((n = read(fd, buf, sizeof(buf))) > 0)
        out.append(buf, (size_t)n);
    close(fd);
    return out;
}

bool write_file(const std::string &path, const std::string &text, int mode)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    bool ok;

    if (fd < 0)
        return false;
    ok = write(fd, text.data(), text.size()) == (ssize_t)text.size();
    ok = close(fd) == 0 && ok;
    return ok && chmod(path.c_str(), (mode_t)mode) == 0;
}

int count_lines_with(const std::string &text, const std::string &needle)
{
    int count = 0;
    size_t start = 0;

    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        if (text.substr(start, end - start).find(needle) != std::string::npos)
            count++;
        start = end + 1;
    }
    return count;
}

StderrCapture::StderrCapture()
{
    char tmpl[] = "/tmp/hmon-stderr-XXXXXX";
    int fd = mkostemp(tmpl, O_CLOEXEC);

    if (fd < 0)
        abort();
    path = tmpl;
    fflush(stderr);
    saved_fd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    dup2(fd, STDERR_FILENO);
    close(fd);
}

StderrCapture::~StderrCapture()
{
    fflush(stderr);
    dup2(saved_fd, STDERR_FILENO);
    close(saved_fd);
    unlink(path.c_str());
}

std::string StderrCapture::text()
{
    fflush(stderr);
    return read_file(path);
}

bool wait_until(const std::function<bool()> &cond, int seconds)
{
    struct timespec pause = {0, 20 * 1000 * 1000};
    time_t end = time(NULL) + seconds;

    while (!cond()) {
        if (time(NULL) > end)
            return cond();
        nanosleep(&pause, NULL);
    }
    return true;
}
