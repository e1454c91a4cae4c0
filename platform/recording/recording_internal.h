/* recording_internal.h - what the recording platform's files share: the
 * one lock, the scripts the tests set and the stand-ins follow, and the
 * recording of a call. Nothing outside platform/recording includes this. */
#ifndef HMON_RECORDING_INTERNAL_H
#define HMON_RECORDING_INTERNAL_H

#include <pthread.h>

#include "recording.h"

#ifdef __cplusplus
extern "C" {
#endif

#define REC_QUEUE_MAX  256 /* queued HA words and level changes */

typedef struct rec_queue {
    int64_t items[REC_QUEUE_MAX];
    int head;
    int len;
} rec_queue;

/* What the tests have scripted and the stand-ins have been given; all zero
 * after rec_reset. */
typedef struct rec_script {
    rec_queue ham_queue;       /* words getHAMStat returns first */
    uint32_t ham_word;         /* then this one */
    rec_queue level_queue;     /* pending trace-level changes */
    int ipcinit_result;
    int register_result;
    int register_nothing;
    int register_refused;      /* the command ipcRegisterCB refuses; 0: none */
    int dbginit_result;
    ipc_callback_t callbacks[REC_MAX_CMDS];
    dbg_module_entry_t *table; /* given to dbgInit */
    uint32_t handle_serial;    /* of the last RAS handle made */
} rec_script;

/* Guards the log and rec_scripts. Never held while a callback or the
 * test's hook runs, so they may call back in. */
extern pthread_mutex_t rec_lock;
extern rec_script rec_scripts;

/* ---- recording_log.cpp (the caller holds rec_lock where _locked) --------- */

/* Writes `level` into every module of the table given to dbgInit. */
void rec_apply_level_locked(int32_t level);

/* Starts call `c` named `name`, every other field zero. */
void rec_begin(rec_call *c, const char *name);

/* Puts `s` (null as "(null)") into string slot `slot` of `c`, cut to fit. */
void rec_str(rec_call *c, int slot, const char *s);

/* Logs `c` and then calls the hook. Takes rec_lock itself. */
void rec_record(const rec_call *c);

/* Records a call that has nothing but its name; returns 0, what every such
 * stand-in answers. */
int rec_simple(const char *name);

/* Empties the log and forgets the scripts and the hook: rec_reset's part
 * for this file. */
void rec_log_reset_locked(void);

/* ---- recording_status.cpp (the caller holds rec_lock) -------------------- */

/* Forgets every kept snapshot. */
void rec_status_clear_locked(void);

#ifdef __cplusplus
}
#endif

#endif /* HMON_RECORDING_INTERNAL_H */
