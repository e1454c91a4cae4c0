/* hmon_state.cpp - the daemon's globals, the lock and the trace helper. It
 * never runs a test program or touches a file.
 *
 * Why a reload can free the scan list while the poll loop is in a pass:
 *  - hmon_lock guards the list, every entry's status, hmon_polltime,
 *    hmon_delay and hmon_generation, and is never held while a test program
 *    runs or while anyone sleeps;
 *  - every free or rebuild of the list bumps hmon_generation under the lock
 *    (hmon_list.cpp);
 *  - the list is freed tail first, under the lock (hmon_clean_scanlist_locked);
 *  - a load builds its tests in a list of its own without the lock; the
 *    reload then frees the old list and puts the new one in its place in
 *    one hold of the lock (hmon_reload_config in hmon_loader.cpp, called by
 *    hmon_reparse_config in hmon_commands.cpp), so the loop never sees half
 *    a list;
 *  - the loop copies an entry and the generation under the lock, runs the
 *    copy with the lock released, and stores the result only when the
 *    generation is still the same (hmon_loop.cpp); otherwise the pass ends,
 *    and a failing test under way is not run again.
 */
#include "hmon_internal.h"

#define HMON_RAS_ORIGIN   "MRV"
#define HMON_RAS_TEXT     "configuration file error"

int32_t hmon_scanning = 0;
int32_t hmon_polltime = 0;
int32_t hmon_delay = 0;
hmon_test_entry scanlist;

dbg_module_t mod_HMON = {"HMON", 0, 0, 0};
dbg_module_entry_t hmon_trace_modules[2] = {{"HMON", &mod_HMON}, {"", NULL}};

/* Defined for the platform libraries; the daemon never uses them. */
uint32_t cfg_time = 0;
uint32_t eFICU_IPC_TIME_STATS = 0;
uint32_t ep_auth_e = 0;
uint32_t eFICU_API_TIME_STATS = 0;
uint32_t ep_mgmt_e = 0;
uint8_t sa_td[32];

pthread_mutex_t hmon_lock = PTHREAD_MUTEX_INITIALIZER;
uint32_t hmon_generation = 0;

int hmon_trace_on(int32_t level)
{
    int token = isDebugLevelChanged();

    if (token != 0)
        processDebugLevelChange(token);
    return __atomic_load_n(&mod_HMON.level, __ATOMIC_RELAXED) >= level;
}

void hmon_log_config_error(const char *func, int line)
{
    rasevt_handle_t h = rasevt_gethndl_internal();

    rasevt_log2(HMON_SRC, func, line, HMON_RAS_ORIGIN, h, 0, 0,
                HMON_RAS_CONFIG_ERROR, HMON_RAS_TEXT);
}

int32_t hmon_get_scanning(void)
{
    return __atomic_load_n(&hmon_scanning, __ATOMIC_SEQ_CST);
}

void hmon_set_scanning(int32_t on)
{
    __atomic_store_n(&hmon_scanning, on, __ATOMIC_SEQ_CST);
}

int32_t hmon_locked_read(const int32_t *value)
{
    int32_t v;

    pthread_mutex_lock(&hmon_lock);
    v = *value;
    pthread_mutex_unlock(&hmon_lock);
    return v;
}
