/* platform.h - the switch platform's services as the daemon sees them: IPC,
 * trace, RAS events, the HA-manager client and four library initialisers,
 * with the records and command messages that cross between them.
 * The daemon reaches the platform only through this header; which
 * implementation stands behind it (recording, host or check) is chosen at
 * link time. The severity names are the same behind all (platform_names.cpp).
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

/* Their names, in lower case as printed and written to files. */
#define HMON_SEV_CRITICAL_NAME "critical"
#define HMON_SEV_MAJOR_NAME    "major"
#define HMON_SEV_MINOR_NAME    "minor"

/* The severity's name in lower case (HMON_SEV_*_NAME), or null for any
 * other value. */
const char *hmon_severity_name(int32_t severity);

/* The severity named by `text` written all in lower or all in upper case
 * ("minor", "MINOR"); 0 for any other text and for null. */
int32_t hmon_severity_code(const char *text);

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
 * ipcInit. Cannot fail. */
int ipc_max_msg_size(int unused);

/* Opens endpoint `name` and starts delivering its commands.
 * Returns 0 when the endpoint is open, any other value on failure. */
int ipcInit(const char *name, int flags, int msg_size, int queue_len);

/* From now on `cb` is called for each command numbered `cmd`. Returns 0,
 * or any other value when the command cannot be taken (a reserved number,
 * a null callback, no room left), in which case nothing calls `cb` for it;
 * start-up then ends with 1. */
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

/* Registers every module of `table`, whose level words the facility then
 * keeps, and makes the start level pending. Returns 0, or any other value
 * when the table cannot be taken, after which no level of it may ever be
 * set; start-up then ends with 1. */
int dbgInit(int flags, dbg_module_entry_t *table);

/* Nonzero when a change of trace level is pending. Cannot fail. */
int isDebugLevelChanged(void);

/* Applies the pending change named by `token` (the nonzero result of
 * isDebugLevelChanged); afterwards each module's level word holds the level
 * in force. Returns 0, or any other value when no change was pending (the
 * levels then stay as they are); the daemon does not look. */
int processDebugLevelChange(int token);

/* Writes one trace line for `mod` at `level`. Returns 0, or any other value
 * when the line could not be written; a line lost is lost, and the daemon
 * does not look. */
int log_debug(const char *file, int line, dbg_module_t *mod, int level,
              const char *fmt, ...)
    __attribute__((format(printf, 5, 6)));

/* ---- RAS-event service -------------------------------------------------- */

/* Opaque 32-byte handle, passed and returned by value. */
typedef struct rasevt_handle {
    uint8_t opaque[32];
} rasevt_handle_t;

/* Opens RAS events for `daemon`. Returns 0, or any other value when they
 * cannot be opened; later events are then lost, and the daemon runs on
 * without them (it does not look). */
int rasevt_init(const char *category, int flags, const char *daemon);

/* The handle to log an event with. Cannot fail. */
rasevt_handle_t rasevt_gethndl_internal(void);

/* Logs event `msg_no` raised by `func` at `line`, with the text `fmt` makes.
 * Returns 0, or any other value when the event could not be logged; the
 * daemon does not look, since it has nowhere else to tell it. */
int rasevt_log2(const char *file, const char *func, int line,
                const char *origin, rasevt_handle_t handle, int arg6, int arg7,
                uint32_t msg_no, const char *fmt, ...)
    __attribute__((format(printf, 9, 10)));

/* Closes RAS events. Returns 0, or any other value, which the daemon, on its
 * way out, does not look at. */
int rasevt_exit(void);

/* ---- HA-manager client -------------------------------------------------- */

#define HAM_STAT_ACTIVE 0x1u /* bit 0: this CP is the active CP */

/* The CP's status word; only HAM_STAT_ACTIVE is meaningful. Cannot fail:
 * a role that cannot be learned is told as active, so that no test runs on
 * a CP that might be the active one. */
uint32_t getHAMStat(void);

/* Delivers one event; the caller reuses `ev` as soon as this returns.
 * Returns 0, or any other value when the event could not be delivered (it
 * is then lost; the daemon does not send it again). */
int ham_hmon_events(const hmon_event *ev);

/* ---- Library initialisers ----------------------------------------------- */

/* Each brings up one platform library. Returns 0, or any other value when
 * that library is not there; the daemon needs none of them and does not
 * look. */
int ficulibInit(void);
int nslibInit(void);
int esslibInit(void);
int zonelibInit(void);

/* ---- Status service ------------------------------------------------------ */

/* What the daemon is doing, handed down whole by statsvc_publish at every
 * change that matters (the end of a pass, begin, stop, reload, a role
 * change). Times are wall-clock seconds since 1970 (0: never); durations
 * are milliseconds. Text fields are NUL-terminated within their width. */

#define HMON_STATUS_OUTPUT_LEN 201 /* a test's kept output line, NUL included */
#define HMON_STATUS_PATH_LEN   256 /* the configuration path, NUL included */

/* How a test's last run ended (hmon_status_test.outcome). */
#define HMON_RUN_NONE      0 /* not run since the list was loaded */
#define HMON_RUN_EXITED    1 /* outcome_code: its exit code */
#define HMON_RUN_SIGNALLED 2 /* outcome_code: the signal that ended it */
#define HMON_RUN_TIMED_OUT 3 /* outcome_code: the limit, in seconds */
#define HMON_RUN_NO_START  4 /* outcome_code: errno of the failed fork or exec */

/* Why monitoring last went on or off (hmon_status_snapshot.why). */
#define HMON_WHY_STARTUP       0 /* off since start-up */
#define HMON_WHY_BEGIN         1 /* on: begin command */
#define HMON_WHY_STOP          2 /* off: stop command */
#define HMON_WHY_CP_ACTIVE     3 /* off: this CP became the active one */
#define HMON_WHY_RELOADING     4 /* off while a reload works */
#define HMON_WHY_RELOAD        5 /* a reload succeeded: back as it was */
#define HMON_WHY_RELOAD_FAILED 6 /* off: a reload could not load its file */

/* One test, as the scan list holds it. */
typedef struct hmon_status_test {
    char     section[HMON_NAME_LEN];
    char     device[HMON_NAME_LEN];
    char     method[HMON_NAME_LEN];
    int32_t  severity;      /* HMON_SEV_* */
    int32_t  limit_s;       /* time limit of one run; 0: none */
    int32_t  status;        /* 0 pass, -1 fail */
    int32_t  outcome;       /* HMON_RUN_* of its last run */
    int32_t  outcome_code;  /* see HMON_RUN_* */
    int32_t  keep_output;   /* 1: Output = keep, and `output` is its last line */
    int64_t  pass_began;    /* when the last pass over it began */
    int64_t  runs_took_ms;  /* its runs in that pass, together */
    uint32_t runs;          /* since the list was loaded */
    uint32_t failed_runs;
    uint32_t same_passes;   /* passes in a row that left its status as it is */
    int64_t  status_since;  /* when its status last changed (else: the load) */
    char     output[HMON_STATUS_OUTPUT_LEN];
} hmon_status_test;

/* The daemon and its tests. `tests` holds `count` entries in poll order
 * and belongs to the caller. */
typedef struct hmon_status_snapshot {
    uint32_t serial;        /* one more for each snapshot the daemon takes */
    int32_t  monitoring;    /* 1 on, 0 off */
    int32_t  why;           /* HMON_WHY_* of its last change */
    int64_t  why_at;        /* when that was */
    uint32_t role_word;     /* the last word getHAMStat gave */
    int64_t  role_at;       /* when it was asked; 0: not yet */
    int32_t  polltime;      /* seconds */
    int32_t  delay;         /* seconds */
    char     config_path[HMON_STATUS_PATH_LEN]; /* the file loaded last */
    int64_t  loaded_at;     /* when; 0: none loaded */
    int64_t  last_pass;     /* when the last pass ended */
    int64_t  next_pass;     /* when the next one is due; 0: none while off */
    int64_t  taken_at;      /* when this snapshot was taken */
    uint32_t count;
    const hmon_status_test *tests;
} hmon_status_snapshot;

/* Hands one snapshot down; the platform takes what it keeps before it
 * returns and never calls back into the daemon for more. Both of the
 * daemon's flows publish, so snapshots may arrive out of order: one whose
 * serial is not newer than the last one kept is dropped. Returns 0 when
 * the snapshot was kept, -1 otherwise; the daemon does not look. */
int statsvc_publish(const hmon_status_snapshot *snap);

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
