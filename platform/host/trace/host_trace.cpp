/* host_trace.cpp - the trace facility's levels on a Linux host: modules
 * registered, and level changes made pending while the daemon runs (the lines
 * themselves are written by host_trace_out.cpp). Only processDebugLevelChange
 * writes a module's level word, and only when the daemon's own trace point
 * asks it to. */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host_internal.h"
#include "host_platform.h"
#include "host_wire.h"
#include "platform.h"

#define TRACE_MODULE_MAX 16   /* modules dbgInit keeps from its table */

static pthread_mutex_t trace_lock = PTHREAD_MUTEX_INITIALIZER;
static dbg_module_t *trace_modules[TRACE_MODULE_MAX];
static int trace_module_count;

/* The pending change: a token of 1 while one waits (no caller looks at
 * more than its being nonzero), its level and the module it is for (empty:
 * every module). Token is read without the lock on every trace point, so it
 * is accessed atomically. */
#define TRACE_TOKEN_PENDING 1
static int32_t pending_token;
static int32_t pending_level;
static char pending_module[HOSTPLAT_TRACE_MOD_LEN];

/* Makes `level` pending for `module` (empty or null: every module). */
static void trace_set_pending(const char *module, int32_t level)
{
    pthread_mutex_lock(&trace_lock);
    pending_level = level;
    snprintf(pending_module, sizeof(pending_module), "%s", module ? module : "");
    __atomic_store_n(&pending_token, TRACE_TOKEN_PENDING, __ATOMIC_RELEASE);
    pthread_mutex_unlock(&trace_lock);
}

int hostplat_trace_request(const char *module, int32_t level)
{
    trace_set_pending(module, level);
    return 0;
}

int dbgInit(int flags, dbg_module_entry_t *table)
{
    const char *env = getenv(HOSTPLAT_TRACE_LEVEL_ENV);
    int32_t level = HOSTPLAT_TRACE_LEVEL_DEFAULT;

    (void)flags;
    pthread_mutex_lock(&trace_lock);
    for (int i = 0; table != NULL && table[i].module != NULL; i++) {
        if (trace_module_count < TRACE_MODULE_MAX)
            trace_modules[trace_module_count++] = table[i].module;
    }
    pthread_mutex_unlock(&trace_lock);
    /* The start level waits, like any change, for the daemon's first trace
     * point, which then already writes at that level. */
    if (env != NULL && env[0] != '\0')
        level = (int32_t)strtol(env, NULL, 10);
    trace_set_pending("", level);
    return 0;
}

int isDebugLevelChanged(void)
{
    return __atomic_load_n(&pending_token, __ATOMIC_ACQUIRE);
}

int processDebugLevelChange(int token)
{
    pthread_mutex_lock(&trace_lock);
    /* A newer change may have replaced the one the token names; the level
     * in force afterwards is the latest one either way. */
    if (token == 0 || pending_token == 0) {
        pthread_mutex_unlock(&trace_lock);
        return -1;
    }
    for (int i = 0; i < trace_module_count; i++) {
        dbg_module_t *mod = trace_modules[i];
        if (pending_module[0] == '\0' ||
            (mod->name && strcmp(mod->name, pending_module) == 0))
            __atomic_store_n(&mod->level, pending_level, __ATOMIC_RELAXED);
    }
    __atomic_store_n(&pending_token, 0, __ATOMIC_RELEASE);
    pthread_mutex_unlock(&trace_lock);
    return 0;
}

void hostplat_trace_reset(void)
{
    pthread_mutex_lock(&trace_lock);
    trace_module_count = 0;
    pending_module[0] = '\0';
    __atomic_store_n(&pending_token, 0, __ATOMIC_RELEASE);
    pthread_mutex_unlock(&trace_lock);
}
