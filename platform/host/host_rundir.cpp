/* host_rundir.cpp - where the host platform keeps its sockets, role file and
 * RAS log. Never creates anything but the run directory itself, never loosens
 * its mode, and never uses one that another user owns. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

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

    if (mkdir(dir, 0700) != 0 && errno != EEXIST)
        return -1;
    if (stat(dir, &st) != 0)
        return -1;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return -1;
    }
    /* Whoever owns the directory can swap the endpoint or plant a link as
     * ras.log; only a directory of our own is safe to put them in. */
    if (st.st_uid != geteuid()) {
        errno = EPERM;
        return -1;
    }
    /* A directory found wider, or made narrower by the umask, becomes 0700:
     * nobody else gets to list, add or rename anything in it. */
    if ((st.st_mode & 07777) != 0700 && chmod(dir, 0700) != 0)
        return -1;
    return 0;
}
