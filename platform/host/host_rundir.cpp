/* host_rundir.cpp - where the host platform keeps its sockets, role file and
 * RAS log. Reads the environment once; never creates anything but the run
 * directory itself, and never loosens the mode of one that exists. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "host_platform.h"

const char *hostplat_rundir(void)
{
    /* Read on every call: tests point MORVA_RUN_DIR elsewhere between cases. */
    const char *env = getenv(HOSTPLAT_RUN_DIR_ENV);

    if (env != NULL && env[0] != '\0')
        return env;
    return HOSTPLAT_RUN_DIR_DEFAULT;
}

int hostplat_path(const char *name, char *out, size_t outlen)
{
    int n = snprintf(out, outlen, "%s/%s", hostplat_rundir(), name);

    if (n < 0 || (size_t)n >= outlen) {
        if (outlen > 0)
            out[0] = '\0';
        return -1;
    }
    return 0;
}

int hostplat_make_rundir(void)
{
    const char *dir = hostplat_rundir();
    struct stat st;

    if (mkdir(dir, 0700) == 0)
        return 0;
    if (errno != EEXIST)
        return -1;
    if (stat(dir, &st) != 0)
        return -1;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return -1;
    }
    return 0;
}
