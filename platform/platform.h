/* platform.h - the switch platform's services as the daemon sees them: IPC,
 * trace, RAS events, the HA-manager client and four library initialisers,
 * with the records and command messages that cross between them.
 * The daemon reaches the platform only through this header; which
 * implementation stands behind it (recording or host) is chosen at link time.
 * Must stay includable from C. */
#ifndef HMON_PLATFORM_H
#define HMON_PLATFORM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Records that cross the platform boundary ------------------------- */

#define HMON_NAME_LEN          80 /* device and method fields, NUL included */

#define HMON_SEV_CRITICAL      1
#define HMON_SEV_MAJOR         2
#define HMON_SEV_MINOR         3

#define HMON_EVT_TEST_STATUS   1  /* a test's status changed */
#define HMON_EVT_RESTART       2  /* the daemon has (re)started */

/* One test's description and state; travels to the runner and, inside an
 * hmon_event, to the HA manager. 172 bytes. */
typedef struct hmon_test_record {
    char    device[HMON_NAME_LEN];
    char    method[HMON_NAME_LEN];
    int32_t status;   /* 0 pass, -1 fail */
    int32_t severity; /* HMON_SEV_* */
    int32_t retries;  /* further runs a failing test gets per pass */
} hmon_test_record;

/* The record handed to the HA manager, 176 bytes, CP byte order. */
typedef struct hmon_event {
    int32_t type; /* HMON_EVT_* */
    hmon_test_record rec;
} hmon_event;

/* The commands the daemon registers, and the layout of their message. */
#define HMON_CMD_BEGIN_SCAN      1
#define HMON_CMD_STOP_SCAN       2
#define HMON_CMD_REPARSE_CONFIG  3

#define HMON_MSG_SIZE          256 /* bytes of every command message */
#define HMON_MSG_PATH_OFFSET   88  /* reload path field within a command message */
#define HMON_MSG_PATH_LEN      80

/* ---- IPC service ------------------------------------------------------ */

/* A command callback: first word (tested against zero by the daemon), a
 * word the daemon ignores, and the command's message (ipc_max_msg_size
 * bytes). Returns 0 for done, -1 for refused or failed. Runs on the IPC
 * service's own thread. */
typedef int32_t (*ipc_callback_t)(uint32_t arg, uint32_t unused, void *msg);

/* Size of every command message, HMON_MSG_SIZE; handed on unchanged to
 * ipcInit. */
int ipc_max_msg_size(int unused);

/* Opens endpoint `name` and starts delivering its commands.
 * Returns 0 when the endpoint is open, any other value on failure. */
int ipcInit(const char *name, int flags, int msg_size, int queue_len);

/* From now on `cb` is called for each command numbered `cmd`. */
int ipcRegisterCB(int cmd, ipc_callback_t cb, int flags);

/* ---- Trace facility ---------------------------------------------------- */

/* A trace module descriptor: four words; only the trace facility writes
 * `level`, the daemon only reads it. */
typedef struct dbg_module {
    const char *name;
    int32_t     flags;
    int32_t     level;
    int32_t     reserved;
} dbg_module_t;

/* One row of the module table handed to dbgInit; the table ends with a row
 * whose name is the empty text and whose module is null. */
typedef struct dbg_module_entry {
    const char   *name;
    dbg_module_t *module;
} dbg_module_entry_t;

int dbgInit(int flags, dbg_module_entry_t *table);

/* Nonzero when a change of trace level is pending. */
int isDebugLevelChanged(void);

/* Applies the pending change named by `token` (the nonzero result of
 * isDebugLevelChanged); afterwards each module's level word holds the level
 * in force. */
int processDebugLevelChange(int token);

/* Writes one trace line for `mod` at `level`. */
int log_debug(const char *file, int line, dbg_module_t *mod, int level,
              const char *fmt, ...)
    __attribute__((format(printf, 5, 6)));

/* ---- RAS-event service -------------------------------------------------- */

/* Opaque 32-byte handle, passed and returned by value. */
typedef struct rasevt_handle {
    uint8_t opaque[32];
} rasevt_handle_t;

int rasevt_init(const char *category, int flags, const char *daemon);
rasevt_handle_t rasevt_gethndl_internal(void);
int rasevt_log2(const char *file, const char *func, int line,
                const char *origin, rasevt_handle_t handle, int arg6, int arg7,
                uint32_t msg_no, const char *fmt, ...)
    __attribute__((format(printf, 9, 10)));
int rasevt_exit(void);

/* ---- HA-manager client -------------------------------------------------- */

#define HAM_STAT_ACTIVE 0x1u /* bit 0: this CP is the active CP */

/* The CP's status word; only HAM_STAT_ACTIVE is meaningful. */
uint32_t getHAMStat(void);

/* Delivers one event; the caller reuses `ev` as soon as this returns. */
int ham_hmon_events(const hmon_event *ev);

/* ---- Library initialisers ----------------------------------------------- */

int ficulibInit(void);
int nslibInit(void);
int esslibInit(void);
int zonelibInit(void);

/* ---- Globals the executable defines for the platform libraries ---------- */

extern int32_t self_diagnostic_in_progress; /* defined by config/diag.cpp */
extern uint32_t cfg_time;
extern uint32_t eFICU_IPC_TIME_STATS;
extern uint32_t ep_auth_e;
extern uint32_t eFICU_API_TIME_STATS;
extern uint32_t ep_mgmt_e;
extern uint8_t sa_td[32];

#ifdef __cplusplus
}
#endif

#endif /* HMON_PLATFORM_H */
