/* fuzz_support.cpp - the scratch directory and checks of the fuzz targets.
 * It touches nothing outside its own scratch directory. */
#include "fuzz_support.h"

#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define FUZZ_PATH_MAX 256
#define FUZZ_NFTW_FDS 8

static char fuzz_dir[FUZZ_PATH_MAX];

static int fuzz_remove_one(const char *path, const struct stat *st, int flag,
                           struct FTW *ftw)
{
    (void)st;
    (void)flag;
    (void)ftw;
    remove(path);
    return 0;
}

/* Only the process that made the directory removes it: a test child that
 * exits must not take it from its parent. */
static pid_t fuzz_owner;

static void fuzz_remove_dir(void)
{
    if (fuzz_dir[0] != '\0' && getpid() == fuzz_owner)
        nftw(fuzz_dir, fuzz_remove_one, FUZZ_NFTW_FDS, FTW_DEPTH | FTW_PHYS);
}

const char *fuzz_scratch_dir(void)
{
    const char *tmp = getenv("TMPDIR");

    if (fuzz_dir[0] != '\0')
        return fuzz_dir;
    if (tmp == NULL || tmp[0] == '\0')
        tmp = "/tmp";
    /* Short on purpose: reload paths and socket paths must fit their fields. */
    if (snprintf(fuzz_dir, sizeof(fuzz_dir), "%s/hmfz.XXXXXX", tmp) >=
            (int)sizeof(fuzz_dir) ||
        mkdtemp(fuzz_dir) == NULL) {
        fprintf(stderr, "fuzz: cannot make a scratch directory under %s\n", tmp);
        abort();
    }
    fuzz_owner = getpid();
    atexit(fuzz_remove_dir);
    return fuzz_dir;
}

void fuzz_scratch_path(const char *name, char *out, size_t outlen)
{
    if (snprintf(out, outlen, "%s/%s", fuzz_scratch_dir(), name) >= (int)outlen) {
        fprintf(stderr, "fuzz: scratch path for %s too long\n", name);
        abort();
    }
}

void fuzz_write_file(const char *path, const uint8_t *data, size_t size)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    size_t done = 0;

    if (fd < 0) {
        perror(path);
        abort();
    }
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) {
            perror(path);
            abort();
        }
        done += (size_t)n;
    }
    close(fd);
}

void fuzz_fail(const char *file, int line, const char *what)
{
    fprintf(stderr, "fuzz: %s:%d: property broken: %s\n", file, line, what);
    abort();
}
