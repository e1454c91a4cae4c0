/* cfgtest.h - helpers shared by the configuration library's tests: fixture
 * paths, temporary files and capture of what a stream or stderr receives. */
#ifndef HMON_CFGTEST_H
#define HMON_CFGTEST_H

#include <stdio.h>
#include <string>

/* Path of a fixture file under tests/config/fixtures. */
std::string cfgtest_fixture(const char *name);

/* Writes the bytes of content (NUL bytes included) to a new temporary file
 * and returns its path; the file is removed by cfgtest_remove. */
std::string cfgtest_write_temp(const std::string &content);
void cfgtest_remove(const std::string &path);

/* The descriptor that the next open would get: a load that leaves one open
 * shows as a higher number after it. */
int cfgtest_lowest_free_fd(void);

/* A memory stream for a dump; cfgtest_stream_text closes it and returns
 * everything written to it. */
struct cfgtest_stream {
    FILE *f;
    char *buf;
    size_t len;
};
void cfgtest_stream_open(cfgtest_stream *s);
std::string cfgtest_stream_text(cfgtest_stream *s);

/* Redirects standard error to a temporary file until cfgtest_stderr_end,
 * which restores it and returns what was written. */
void cfgtest_stderr_begin(void);
std::string cfgtest_stderr_end(void);

#endif /* HMON_CFGTEST_H */
