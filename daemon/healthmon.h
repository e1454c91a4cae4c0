/* healthmon.h - the health-monitor daemon's records, globals and operations:
 * the monitor state, the scan list, the loader, the runner, the command
 * callbacks and the poll loop. The test record, the HA event and the command
 * numbers are the platform's (platform.h). Must stay includable from C.
 * Inherited names: scan = monitoring, reparse = reload,
 * hmon_get_status_device = run one test once, and the RAS function name
 * "hmond_main" is what the HA side expects. Declarations are grouped under
 * the file defining them. */
#ifndef HMON_HEALTHMON_H
#define HMON_HEALTHMON_H

#include <stddef.h>
#include <stdint.h>

#include "platform.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HMON_TEST_RETRIES      4  /* further runs a failing test gets per pass */
#define HMON_DELIMS            " ,\t\n" /* between a Method's program and arguments */
#define HMON_MAX_TOKENS        6  /* program and five arguments; more are dropped */

#define HMON_RAS_CONFIG_ERROR  0x2F0001u

/* What the status snapshot tells of a test beyond its record (see
 * hmon_status_test in platform.h); zero when the entry is made, but for
 * status_since. */
typedef struct hmon_test_tally {
    int32_t  outcome;       /* HMON_RUN_* of its last run */
    int32_t  outcome_code;
    int64_t  pass_began;    /* wall clock, when the last pass reached it */
    int64_t  runs_took_ms;  /* its runs in that pass, together */
    uint32_t runs;          /* since the list was loaded */
    uint32_t failed_runs;
    uint32_t same_passes;   /* passes in a row that left its status as it is */
    int64_t  status_since;  /* wall clock of its last change, else of the load */
    char     output[HMON_STATUS_OUTPUT_LEN]; /* last line of its last run */
} hmon_test_tally;

/* One configured test in the scan list. Only `rec` travels; the fields
 * after it stay in the daemon. */
typedef struct hmon_test_entry {
    struct hmon_test_entry *prev; /* toward the head; null for the head */
    struct hmon_test_entry *next; /* toward the tail; null for the tail */
    uint32_t count;               /* entries in the list; anchor only */
    hmon_test_record rec;
    int32_t limit_s;              /* Timeout key in seconds; 0: no limit */
    char section[HMON_NAME_LEN];  /* section name, lower case, cut to 79 */
    int32_t keep_output;          /* Output = keep: its output is read and kept */
    hmon_test_tally tally;        /* guarded by the daemon's lock, like rec */
} hmon_test_entry;

/* hmon_state.cpp */

/* Monitoring enabled (1) or not (0). Shared by the poll loop and the command
 * callbacks; read and written only through __atomic builtins. */
extern int32_t hmon_scanning;
extern int32_t hmon_polltime; /* seconds of sleep after each pass */
extern int32_t hmon_delay;    /* seconds between idle looks; reload settle time */
extern hmon_test_entry scanlist; /* anchor: next is the head, count the size */

/* The HMON trace module and the table handed to dbgInit. */
extern dbg_module_t mod_HMON;
extern dbg_module_entry_t hmon_trace_modules[2];

/* hmon_list.cpp */

/* Frees every entry after `start` (in practice the anchor), tail first.
 * Takes the daemon's lock itself; callers must not hold it. */
void hmon_clean_scanlist(hmon_test_entry *start);

/* Turns monitoring off and frees the scan list, under the daemon's lock.
 * Ignores its argument. Not async-signal-safe: never install it as a
 * handler (hmon_RegisterSigHandler installs a safe one). */
void hmon_cleanup(int unused_signo);

/* hmon_cfgfile.cpp */

/* The largest configuration file loaded. A real one holds some hundred
 * bytes per test; a file of this size is no configuration, and reading it
 * must stay cheap whatever the path names. */
#define HMON_CONFIG_MAX_BYTES  (1024 * 1024)

/* Opens `path` as a configuration file: read-only, without blocking (a FIFO
 * without writer or a device is never waited for), close-on-exec and
 * without acquiring a controlling terminal; then checks on that descriptor
 * that it is a regular file of at most HMON_CONFIG_MAX_BYTES bytes, and that
 * the path is trusted (only root or the daemon's user can change it or any
 * step leading to it) and still leads to that file. Returns the descriptor,
 * which the caller reads and closes, or -1 after one level-4 trace line
 * naming the path and the reason (the errno text, what kind of file it is,
 * or the step that is not trusted; "not found" only for a missing file). */
int hmon_config_open(const char *path);

/* The bytes of `path`, opened with hmon_config_open and read through that
 * descriptor, in a block the caller frees, with their count in *len; null
 * after the one trace line hmon_parse_config would write for the file
 * (one that grew past HMON_CONFIG_MAX_BYTES since it was looked at
 * included). For a caller that reads the file itself and hands the bytes
 * to hmon_parse_config_text. */
char *hmon_config_slurp(const char *path, size_t *len);

/* hmon_loader.cpp */

/* Loads `path`, opened with hmon_config_open and read through that
 * descriptor: sets hmon_polltime and hmon_delay (at least 1) and puts one
 * entry per accepted test at the head of the scan list. The file is read
 * and the tests built without holding the daemon's lock, which is taken
 * only to put them in place. Returns 0 when the file was read (tests or
 * not), -1 when it could not be loaded, in which case nothing changes. */
int32_t hmon_parse_config(const char *path);

/* hmon_keys.cpp */

#define HMON_GENERAL_SECTION "general" /* the section the intervals are read from */
#define HMON_KEY_POLLTIME    "polltime"
#define HMON_KEY_DELAY       "delay"
#define HMON_KEY_METHOD      "Method"
#define HMON_KEY_DEVICE      "Device"
#define HMON_KEY_SEVERITY    "Severity"
#define HMON_KEY_OUTPUT      "Output"
#define HMON_KEY_TIMEOUT     "Timeout"

#define HMON_KEY_IN_GENERAL  1 /* read in the section named general */
#define HMON_KEY_IN_TEST     2 /* read in every section after the first */

/* A key the loader reads: where, and whether as a number. */
typedef struct hmon_config_key {
    const char *name; /* as the manual spells it; any letter case is read */
    int32_t in;       /* HMON_KEY_IN_GENERAL or HMON_KEY_IN_TEST */
    int32_t number;   /* 1: read as a whole number (cfgparser_getint) */
} hmon_config_key;

/* Every key the loader reads, ended by a null name. */
extern const hmon_config_key hmon_config_keys[];

/* The key of the table read where `reads` (HMON_KEY_IN_* bits) says whose
 * name is `key` in any letter case, or null when there is none. */
const hmon_config_key *hmon_known_key(const char *key, int32_t reads);

/* The name of the key read where `reads` says that `key` (in lower case,
 * as the library stores keys) is a slip of: at most two edits away (a
 * letter put in, left out or changed, two side by side swapped), the
 * nearest, the table's first between equals. Null when none is. Uses the
 * text helpers' buffers, like every query of the library. */
const char *hmon_nearest_key(const char *key, int32_t reads);

/* Called for one key: its section and key as stored (lower case), the
 * table's entry (null: a key the loader does not read), its value and what
 * the section reads. */
typedef void (*hmon_key_visit)(const char *section, const char *key,
                               const hmon_config_key *known, const char *value,
                               int32_t reads, void *ctx);

/* Calls `visit` for every key, in the file's order, of a section the
 * loader reads keys from: the section named general, and every section
 * after the first. Keys before the first section line, in a first section
 * of another name and in a section whose name holds a colon are passed
 * over, as the loader passes them over. Changes nothing. */
void hmon_walk_keys(const struct dictionary *d, hmon_key_visit visit, void *ctx);

/* Called by the loader before it reads each test section, with the
 * section's name (null: none). hmond-check uses it to name the section of
 * each complaint. */
void hmon_set_section_hook(void (*hook)(const char *section));

/* Called by the loader with each load's dictionary, once its tests are
 * read and before it is freed; the dictionary is the hook's to look at
 * only. hmond-check uses it to warn of what the loader passes over
 * without reading the file again. Null: none. */
void hmon_set_loaded_hook(void (*hook)(const struct dictionary *d));

/* hmon_parse_config for the `len` bytes of `text` that the caller read
 * from `path` with hmon_config_slurp: the same tests, intervals, traces and
 * result; `path` is what the status tells as the configuration. */
int32_t hmon_parse_config_text(const char *path, const char *text, size_t len);

/* hmon_runner.cpp */

/* Runs the test in `rec` once as a child process and reaps it. The program
 * starts with every signal at its default action and none blocked, whatever
 * the daemon inherited or set. Cuts rec->method into tokens in place, so
 * pass a copy. Returns 0 when the child exited with code 0, -1 for any other
 * end, a start that made no child or a failed wait. */
int32_t hmon_get_status_device(hmon_test_record *rec);

#define HMON_KILL_GRACE_S  2 /* seconds between SIGTERM and SIGKILL */

/* As hmon_get_status_device, with a limit: limit_s <= 0 is exactly
 * hmon_get_status_device. Otherwise the child runs in a process group of its
 * own; if it still runs after limit_s seconds the group gets SIGTERM, and
 * SIGKILL once HMON_KILL_GRACE_S more seconds have passed without the
 * child's end (or at once for members left behind by a child that ended).
 * The child is reaped in every case; an overrun is traced at level 4 and
 * returns -1. Waits without spinning and without holding the daemon's lock. */
int32_t hmon_get_status_device_limited(hmon_test_record *rec, int32_t limit_s);

/* How one run ended, beyond pass or fail. */
typedef struct hmon_run_info {
    int32_t keep_output;  /* in: read the test's standard output and error */
    int32_t outcome;      /* out: HMON_RUN_EXITED, _SIGNALLED, _TIMED_OUT, _NO_START */
    int32_t code;         /* out: exit code, signal, limit in seconds, or errno */
    char output[HMON_STATUS_OUTPUT_LEN]; /* out: the last line it wrote, cut to
                                          * 200 bytes; empty without keep_output */
} hmon_run_info;

/* hmon_get_status_device_limited, and tells in *info how the run ended: a
 * program that could not be started (no process to be had, or its exec
 * failed) is told as such, not as an exit code. With info->keep_output the program's standard output
 * and error go to a pipe that is drained while the run is waited for, so a
 * chatty program never blocks on it; the wait still ends at the limit. */
int32_t hmon_run_test(hmon_test_record *rec, int32_t limit_s, hmon_run_info *info);

/* hmon_status.cpp */

/* Takes a snapshot of the monitor state and the tests under the daemon's
 * lock, then hands it to statsvc_publish with the lock released. The
 * daemon calls it at every change that matters; the caller must not hold
 * the lock. */
void hmon_publish_status(void);

/* hmon_commands.cpp: the command callbacks (IPC service's thread) and
 * the signal handler */

int32_t hmon_begin_scan(uint32_t arg, uint32_t unused, void *msg);  /* always 0 */
int32_t hmon_stop_scan(uint32_t arg, uint32_t unused, void *msg);   /* always 0 */
/* Reloads from the path in bytes 88..167 of `msg`. -1 for a zero `arg`, a
 * null `msg`, a path field without NUL or a reload before start-up's own
 * load (nothing changes then), or for a file that cannot be loaded
 * (monitoring stays off, list empty, one RAS event). */
int32_t hmon_reparse_config(uint32_t arg, uint32_t unused, void *msg);

/* Installs a signal handler for SIGINT, SIGQUIT, SIGILL, SIGABRT, SIGFPE,
 * SIGSEGV, SIGTERM and SIGPIPE. The handler turns monitoring off; for INT,
 * QUIT and TERM it then ends the process by the signal's default action, and
 * for ILL, FPE, SEGV and ABRT it re-raises with the default action. Nothing
 * in the daemon calls this. */
void hmon_RegisterSigHandler(void);

/* hmon_loop.cpp */

/* One cycle of the poll loop: a pass over the list when monitoring is on.
 * Returns the seconds to sleep before the next cycle (hmon_polltime after a
 * pass, hmon_delay while idle). */
int32_t hmon_poll_cycle(void);

/* for (;;) sleep(hmon_poll_cycle()); never returns. */
void hmon_poll_loop(void);

/* hmon_start.cpp */

/* Start-up before the load: sets SIGCHLD to its default action and
 * unblocks it (whatever the daemon inherited; no handler is installed),
 * opens RAS events and the endpoint "hmond", registers the three commands,
 * the trace module and the four libraries. From the registration until the
 * first hmon_parse_config that loads, a reload is refused. Returns -1 after
 * one level-4 trace line naming the step: when the endpoint cannot be opened
 * (nothing registered), when a command is refused (the trace module is
 * still registered, so the line can be seen; the commands after it are
 * not) or when the trace module is; the libraries are then left alone. */
int hmon_start_services(void);

/* hmon_main.cpp */

/* The daemon's start-up; enters the poll loop and returns only on the two
 * failure exits, with 1. */
int hmon_main(void);

/* hmon_trust.cpp */

/* Returns 0 when `path` is trusted: every step of its resolved path (the
 * root directory, each directory, each symbolic link and the file itself)
 * is owned by root or by the daemon's effective user, and no directory or
 * file among them is writable by group or others, except a directory owned
 * by root with the sticky bit (like /tmp), whose own entries must then pass
 * the rule like any other step. A relative path is taken from the working
 * directory. Returns -1 otherwise, and also when a step cannot be examined
 * (missing, not a directory, too many links, too long); `reason` (of
 * `reason_len` bytes, may be null when 0) then names the step that failed
 * and why, as in "directory /tmp/x writable by others", cut to fit; the
 * caller adds the path it asked about. Changes nothing on disk. */
int hmon_trust_path(const char *path, char *reason, size_t reason_len);

#ifdef __cplusplus
}
#endif

#endif /* HMON_HEALTHMON_H */
