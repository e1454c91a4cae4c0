/* host_trace.cpp - the trace facility's levels on a Linux host: modules
 * registered, and level changes made pending while the daemon runs (the lines
 * themselves are written by host_trace_out.cpp). Only processDebugLevelChange
 * writes a module's level word, and only when the daemon's own trace point
 * asks it to; a change for a module it does not know is refused. */
#include <errno.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host_internal.h"
#include "host_platform.h"
#include "host_wire.h"
#include "platform.h"

#define TRACE_MODULE_MAX 16   /* modules dbgInit keeps from its table */
#define TRACE_NOTICE_MODULE "TRACE"

static pthread_mutex_t trace_lock = PTHREAD_MUTEX_INITIALIZER;
static dbg_module_t *trace_modules[TRACE_MODULE_MAX];
static int trace_module_count;

/* One pending change per module, so that two changes made between trace
 * points both take effect (the later one wins only for the modules both
 * name). The token is 1 while any waits (no caller looks at more than its
 * being nonzero); it is read without the lock on every trace point, so it
 * is accessed atomically. */
#define TRACE_TOKEN_PENDING 1
static int32_t pending_token;
static int32_t pending_level[TRACE_MODULE_MAX];
static int pending_set[TRACE_MODULE_MAX];

/* Makes `level` pending for every module named `module` (empty or null:
 * every module). Returns how many it was made pending for. */
static int trace_set_pending(const char *module, int32_t level)
{
    int matched = 0;

    pthread_mutex_lock(&trace_lock);
    for (int i = 0; i < trace_module_count; i++) {
        const char *name = trace_modules[i]->name;
        if (module != NULL && module[0] != '\0' &&
            (name == NULL || strcmp(name, module) != 0))
            continue;
        pending_level[i] = level;
        pending_set[i] = 1;
        matched++;
    }
    if (matched > 0)
        __atomic_store_n(&pending_token, TRACE_TOKEN_PENDING, __ATOMIC_RELEASE);
    pthread_mutex_unlock(&trace_lock);
    return matched;
}

int hostplat_trace_request(const char *module, int32_t level)
{
    if (trace_set_pending(module, level) > 0 || module == NULL || module[0] == '\0')
        return 0;
    hostplat_notice(TRACE_NOTICE_MODULE, "trace level %ld refused: no module named %s",
                    (long)level, module);
    return -1;
}

/* The start level: the variable's when it holds a whole decimal number in
 * the level's range, else (told on standard error) the default. */
static int32_t trace_start_level(void)
{
    const char *env = getenv(HOSTPLAT_TRACE_LEVEL_ENV);
    char *end = NULL;
    long level;

    if (env == NULL || env[0] == '\0')
        return HOSTPLAT_TRACE_LEVEL_DEFAULT;
    errno = 0;
    level = strtol(env, &end, 10);
    if (errno == 0 && end != env && *end == '\0' && level >= INT32_MIN && level <= INT32_MAX)
        return (int32_t)level;
    hostplat_notice(TRACE_NOTICE_MODULE, "%s=%s is not a level: the level is %d",
                    HOSTPLAT_TRACE_LEVEL_ENV, env, HOSTPLAT_TRACE_LEVEL_DEFAULT);
    return HOSTPLAT_TRACE_LEVEL_DEFAULT;
}

int dbgInit(int flags, dbg_module_entry_t *table)
{
    (void)flags;
    pthread_mutex_lock(&trace_lock);
    for (int i = 0; table != NULL && table[i].module != NULL; i++) {
        if (trace_module_count < TRACE_MODULE_MAX)
            trace_modules[trace_module_count++] = table[i].module;
    }
    pthread_mutex_unlock(&trace_lock);
    /* The start level waits, like any change, for the daemon's first trace
     * point, which then already writes at that level. */
    trace_set_pending("", trace_start_level());
    return 0;
}

int isDebugLevelChanged(void)
{
    return __atomic_load_n(&pending_token, __ATOMIC_ACQUIRE);
}

int processDebugLevelChange(int token)
{
    pthread_mutex_lock(&trace_lock);
    if (token == 0 || pending_token == 0) {
        pthread_mutex_unlock(&trace_lock);
        return -1;
    }
    for (int i = 0; i < trace_module_count; i++) {
        if (pending_set[i])
            __atomic_store_n(&trace_modules[i]->level, pending_level[i], __ATOMIC_RELAXED);
        pending_set[i] = 0;
    }
    __atomic_store_n(&pending_token, 0, __ATOMIC_RELEASE);
    pthread_mutex_unlock(&trace_lock);
    return 0;
}

void hostplat_trace_reset(void)
{
    pthread_mutex_lock(&trace_lock);
    trace_module_count = 0;
    memset(pending_set, 0, sizeof(pending_set));
    __atomic_store_n(&pending_token, 0, __ATOMIC_RELEASE);
    pthread_mutex_unlock(&trace_lock);
    hostplat_trace_out_reset();
}
