/* recording.h - the recording platform's test API. Every platform call is
 * recorded with its arguments in call order; tests script the HA status
 * word, deliver commands as the IPC service would and change trace levels.
 * Thread-safe; it never calls a callback while holding its own lock.
 * Must stay includable from C. */
#ifndef HMON_RECORDING_H
#define HMON_RECORDING_H

#include <stddef.h>
#include <stdint.h>

#include "platform.h"

#ifdef __cplusplus
extern "C" {
#endif

#define REC_NAME_LEN   32
#define REC_STR_LEN    96
#define REC_TEXT_LEN   256
#define REC_BLOB_LEN   sizeof(hmon_event) /* an event, or a 32-byte RAS handle */
#define REC_MAX_CMDS   16    /* command numbers 0..15 can be registered */
#define REC_LOG_MAX    16384 /* calls kept in the log; later ones only counted */

/* One recorded call. Which slot holds which argument, per call:
 *  ipc_max_msg_size   i[0] argument, ret
 *  ipcInit            s[0] name, i[0] flags, i[1] size, i[2] queue, ret
 *  ipcRegisterCB      i[0] cmd, ptr callback, i[1] flags
 *  dbgInit            i[0] flags, ptr table
 *  isDebugLevelChanged ret
 *  processDebugLevelChange i[0] token
 *  log_debug          s[0] file, i[0] line, ptr module, i[1] level, s[1] format,
 *                     text the formatted line
 *  rasevt_init        s[0] category, i[0] flags, s[1] daemon
 *  rasevt_gethndl_internal blob the handle returned
 *  rasevt_log2        s[0] file, s[1] function, i[0] line, s[2] origin,
 *                     blob handle, i[1] arg6, i[2] arg7, i[3] message number,
 *                     s[3] format, text the formatted text
 *  getHAMStat         ret the status word
 *  ham_hmon_events    blob the 176-byte event
 *  others             nothing but the name */
typedef struct rec_call {
    char     name[REC_NAME_LEN];
    int64_t  i[4];
    char     s[4][REC_STR_LEN];
    const void *ptr;
    char     text[REC_TEXT_LEN];
    uint8_t  blob[REC_BLOB_LEN];
    size_t   blob_len;
    int64_t  ret;
} rec_call;

/* Forgets every call, script, callback, module table and failure. */
void rec_reset(void);

/* Forgets the recorded calls only; scripts, callbacks and the module table
 * stay. */
void rec_clear_log(void);

/* Number of calls named `name` since the last reset (all calls for null);
 * counts also calls beyond REC_LOG_MAX. */
int rec_count(const char *name);

/* Copies call number `index` (0 = first since reset) to `out`.
 * Returns 0, or -1 when there is no such call in the log. */
int rec_get(int index, rec_call *out);

/* Copies up to `max` logged calls from the start into `out`; returns how
 * many were copied. */
int rec_calls(rec_call *out, int max);

/* Index of the first logged call named `name` at or after `from`, or -1. */
int rec_find(const char *name, int from);

/* Index of the first log_debug call at or after `from` whose format equals
 * `fmt`, or -1. */
int rec_find_trace(const char *fmt, int from);

/* Number of log_debug calls whose format equals `fmt`. */
int rec_count_trace(const char *fmt);

/* getHAMStat returns queued words first, in order, then the default (0 at
 * reset). */
void rec_ham_push(uint32_t word);
void rec_ham_default(uint32_t word);

/* Result of the next ipcInit calls (0 at reset). */
void rec_set_ipcinit_result(int result);
/* Result of the next ipcRegisterCB calls, and whether they then register
 * nothing (both 0 at reset). */
void rec_set_register_result(int result, int register_nothing);
/* The next ipcRegisterCB calls for command `cmd` answer -1 and register
 * nothing, whatever the result set above (0 at reset: none is refused). */
void rec_set_register_refused(int cmd);
/* Result of the next dbgInit calls (0 at reset); the table is taken either
 * way. */
void rec_set_dbginit_result(int result);

/* Calls the callback registered for `cmd` as the IPC service would, with a
 * HMON_MSG_SIZE-byte message: `len` bytes of `msg` then zeros. A null `msg`
 * is passed on as null. Stores the callback's result in *result and returns
 * 0, or returns -1 when no callback is registered for `cmd`. */
int rec_deliver(int cmd, uint32_t arg, uint32_t unused, const void *msg, size_t len,
                int32_t *result);

/* Delivers command 3 with `path` placed at the reload path field. */
int rec_deliver_reload(uint32_t arg, const char *path, int32_t *result);

/* Makes a level change pending: the next isDebugLevelChanged returns
 * nonzero, and processDebugLevelChange then sets every module of the table
 * given to dbgInit to `level`. Queued changes are applied one per
 * processDebugLevelChange call. */
void rec_queue_level(int32_t level);

/* Sets every registered module's level at once, with no pending change. */
void rec_set_level(int32_t level);

/* Called after each recorded call, outside the recording lock (null: none). */
void rec_set_hook(void (*hook)(const rec_call *call));

/* The module table most recently given to dbgInit, or null. */
dbg_module_entry_t *rec_trace_table(void);

/* statsvc_publish is logged with i[0] the serial, i[1] the count, i[2]
 * monitoring and i[3] why, and each snapshot is kept whole (the newest
 * REC_STATUS_KEEP of them), every one, whatever its serial. */
#define REC_STATUS_KEEP 64

/* Snapshots published since the last reset. */
int rec_status_count(void);

/* Copies snapshot number `index` (0 = first since reset, -1 = the newest)
 * into *snap, and up to `max` of its tests into `tests` (snap->tests then
 * points there). Returns the number of tests it holds, which may be more
 * than `max`, or -1 when that snapshot is not kept. */
int rec_status_get(int index, hmon_status_snapshot *snap, hmon_status_test *tests,
                   uint32_t max);

#ifdef __cplusplus
}
#endif

#endif /* HMON_RECORDING_H */
