/* host_platform.h - what the host platform offers beyond platform.h: its run
 * directory and the files in it, the status file's schema, and the teardown
 * the tests need; the programs around the daemon (platform/client) read the
 * same names. The daemon itself never includes this header.
 * Must stay includable from C. */
#ifndef HMON_HOST_PLATFORM_H
#define HMON_HOST_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

#include "platform.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Linked in, never offered to the platform's shared libraries: kept out of
 * the dynamic symbol table of a program that exports its globals. */
#pragma GCC visibility push(hidden)

#define HOSTPLAT_RUN_DIR_ENV     "MORVA_RUN_DIR"    /* overrides the run directory */
#define HOSTPLAT_RUN_DIR_DEFAULT "/run/morva"
#define HOSTPLAT_TRACE_LEVEL_ENV "MORVA_TRACE_LEVEL" /* level set pending by dbgInit */
#define HOSTPLAT_TRACE_LEVEL_DEFAULT 4 /* without it: failures, commands, time-outs */
#define HOSTPLAT_NOTIFY_SOCKET_ENV "NOTIFY_SOCKET" /* where svcmgr_ready says READY=1 */
#define HOSTPLAT_JOURNAL_ENV     "JOURNAL_STREAM"  /* "DEV:INO" of the journal's stream */
#define HOSTPLAT_PATH_MAX        108 /* sun_path size: every run-dir path fits it */

/* The files in the run directory. An endpoint opened as NAME listens on
 * NAME.sock; the daemon opens its endpoint as "hmond". */
#define HOSTPLAT_SOCK_SUFFIX     ".sock"
#define HOSTPLAT_IPC_NAME_MAX    58    /* longest NAME ipcInit takes: NAME.sock fits */
#define HOSTPLAT_IPC_MSG_MAX     65536 /* largest message size ipcInit takes */
#define HOSTPLAT_HMOND_SOCK      "hmond" HOSTPLAT_SOCK_SUFFIX /* command endpoint */
#define HOSTPLAT_HAMD_SOCK       "hamd.sock" /* the HA-manager stand-in's events */
#define HOSTPLAT_HAMD_ROLE       "hamd.role" /* the CP role; missing: standby */
#define HOSTPLAT_RAS_LOG         "ras.log"   /* one line per RAS event */
#define HOSTPLAT_LOCK_SUFFIX     ".lock"     /* held by an endpoint's owner for its life */
#define HOSTPLAT_HMOND_LOCK      "hmond" HOSTPLAT_LOCK_SUFFIX /* held by the daemon */
#define HOSTPLAT_HAMD_LOCK       "hamd" HOSTPLAT_LOCK_SUFFIX  /* held by the stand-in */

#define HOSTPLAT_ROLE_ACTIVE     "active"  /* the role file's words */
#define HOSTPLAT_ROLE_STANDBY    "standby"

#define HOSTPLAT_STATUS_FILE     "hmond.status.json"     /* the newest snapshot */
#define HOSTPLAT_STATUS_TMP      "hmond.status.json.tmp" /* written, then renamed */
#define HOSTPLAT_ERR_LEN         256 /* room for any reason the host platform gives */

/* ---- rundir/host_rundir.cpp: the run directory -------------------------- */

/* The run directory: MORVA_RUN_DIR when set and not empty, else /run/morva. */
const char *hostplat_rundir(void);

/* Writes "<rundir>/<name>" into out. Returns 0, or -1 when it does not fit
 * (out is then the empty text). */
int hostplat_path(const char *name, char *out, size_t outlen);

/* The run directory's descriptor. The directory is made with mode 0700 when
 * missing and opened once, without following a link; it must be a directory
 * of our own that no one else may enter (an existing one is used with the
 * mode it has, never changed), which is checked again on every call. It is
 * opened anew only when MORVA_RUN_DIR names another directory or the one
 * held has been removed, under the same descriptor number; but once the
 * process is pinned to it (host_internal.h), a held directory that has
 * been removed, moved away or replaced at its path ends the process with a
 * notice and exit status 1 at the next call. The platform keeps it: callers
 * never close it. Returns it, or -1 with errno set (ELOOP: the path is a
 * symbolic link; EPERM: another user owns it; EACCES: its mode is wider than
 * 0700, or it cannot be made or opened; ENOTDIR). */
int hostplat_rundir_fd(void);

/* hostplat_rundir_fd's check alone: 0 when the run directory is usable, -1
 * with errno set otherwise. */
int hostplat_make_rundir(void);

/* What stands at `name` in the run directory, looked at without following a
 * link: its S_IFMT type, 0 when nothing does, -1 (errno set) when it cannot
 * be looked at. */
int hostplat_rundir_type(const char *name);

/* Words for a refusal: why the run directory (name null) or `name` in it
 * could not be used, after a call that failed with errno `err`. The text is
 * static. */
const char *hostplat_rundir_why(const char *name, int err);

/* The refusal of the run directory itself after a call that failed with
 * errno `err`, into out (outlen bytes, always terminated): the words of
 * hostplat_rundir_why, and for a directory refused for its owner or its
 * mode, the owner and mode it has now, as in "its mode is wider than 0700
 * (owner uid 0, mode 1777)". */
void hostplat_rundir_refusal(int err, char *out, size_t outlen);

/* ---- rundir/host_rundir_files.cpp: the files in it ---------------------- */

/* None of these follows a link or opens anything but a regular file; what
 * stands in the way is refused with EEXIST and left as it is. */

/* Binds socket `sock` to `name` with mode 0600, by a path that is checked
 * to still name the directory held. A socket file found there is removed
 * first: the caller holds the lock that makes it the only owner, so that
 * one is left by an owner that has gone. Returns 0 or -1 (errno set). */
int hostplat_rundir_bind(int sock, const char *name);

/* Removes `name` from the run directory (a socket or file of the caller's). */
void hostplat_rundir_unlink(const char *name);

/* Opens the regular file `name` (flags: access mode, O_APPEND, O_CREAT;
 * created 0600), never waiting (O_NONBLOCK) and never through a link or a
 * second name (one with more than one link is refused). Returns a
 * close-on-exec descriptor, or -1 with errno set. */
int hostplat_rundir_open_regular(const char *name, int flags);

/* Writes len bytes of data as `name`, whole: into the new file `tmp` (one of
 * ours left there is replaced), then renamed over `name`. Returns 0, or -1
 * with errno set and nothing left behind. */
int hostplat_rundir_replace(const char *name, const char *tmp, const void *data,
                            size_t len);

/* Takes an exclusive lock on the file `name` (made when missing) and writes
 * our pid into it; the lock holds while the returned descriptor stays open,
 * at most for the process's life. Returns the descriptor, or -1 with errno
 * set: EWOULDBLOCK when another process holds it, its pid then in *holder
 * (0 when it could not be learned). Nothing else in the process may open
 * that file: closing any descriptor of it would end the lock. */
int hostplat_rundir_lock(const char *name, long *holder);

/* ---- ipc/host_ipc.cpp: the endpoint ------------------------------------- */

/* Stops the IPC service's thread, closes and unlinks the endpoint and forgets
 * every callback, so that ipcInit can be called again. For tests; the daemon
 * never stops its endpoint. */
void hostplat_ipc_shutdown(void);

/* ---- trace/host_trace.cpp: trace modules and levels --------------------- */

/* Forgets the registered trace modules, any pending level and whether
 * standard error is the journal's stream (the first line after it looks
 * again: a test that moves standard error or sets JOURNAL_STREAM calls it
 * after). For tests. */
void hostplat_trace_reset(void);

/* ---- trace/host_trace_out.cpp: trace lines ------------------------------ */

/* Writes one platform line to standard error in the trace line's format,
 * under the module name given; used by the platform for its own notices
 * (a refused peer, a lost event). */
void hostplat_notice(const char *module, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));

/* ---- status/host_status.cpp: the snapshot service (statsvc_publish) ----- */

/* Waits until every snapshot handed to statsvc_publish so far has been
 * written (or failed). For tests and the benchmark. */
void hostplat_status_flush(void);

/* Flushes, then forgets the last serial, so the next snapshot is taken
 * whatever its serial. For tests. */
void hostplat_status_reset(void);

/* ---- status/host_status_schema.cpp: the members of hmond.status.json ---- */

/* How a member is written: a number, a boolean (int32 0/1), a time (int64
 * seconds, 0 written as null), a word for an int32 (the number itself when
 * it has none) or text (a char field of `size` bytes). */
enum {
    HOSTPLAT_F_INT32,
    HOSTPLAT_F_UINT32,
    HOSTPLAT_F_INT64,
    HOSTPLAT_F_TIME,
    HOSTPLAT_F_BOOL,
    HOSTPLAT_F_WORD,
    HOSTPLAT_F_TEXT
};

typedef struct hostplat_word {
    int32_t value;
    const char *word;
} hostplat_word; /* tables end with a null word */

typedef struct hostplat_field {
    const char *name;            /* member name; null ends a table */
    int kind;                    /* HOSTPLAT_F_* */
    size_t offset;               /* within the snapshot or the test */
    size_t size;                 /* bytes of the field */
    const hostplat_word *words;  /* HOSTPLAT_F_WORD only */
} hostplat_field;

extern const hostplat_field hostplat_snapshot_fields[]; /* hmon_status_snapshot */
extern const hostplat_field hostplat_test_fields[];     /* hmon_status_test */

#define HOSTPLAT_STATUS_FORMAT   2        /* "format": bumped on any incompatible change */
#define HOSTPLAT_STATUS_MEMBER_FORMAT "format"
#define HOSTPLAT_STATUS_MEMBER_PID    "pid"   /* the writing process */
#define HOSTPLAT_STATUS_MEMBER_STARTED "started" /* when it started */
#define HOSTPLAT_STATUS_MEMBER_TESTS  "tests" /* the array of tests */

/* The word for `value` in `words`, or null. */
const char *hostplat_word_of(const hostplat_word *words, int32_t value);

/* The widest an escaped text member gets per byte its reader decodes: a
 * control byte written as \u00XX. */
#define HOSTPLAT_JSON_ESCAPE_MAX 6
/* What the writer puts around a member's name beside its indent: ",\n"
 * before it, its two quotes and ": " after. */
#define HOSTPLAT_JSON_MEMBER_PUNCT 6

/* The most bytes the writer can give a snapshot of `count` tests, whatever
 * their text holds: the limit of the file a reader takes. */
size_t hostplat_status_max_bytes(uint32_t count);

/* The words the status file uses (beside the severity names of platform.h):
 * how a run ended, why monitoring changed. Null for a value that has none. */
const char *hostplat_outcome_word(int32_t outcome);
const char *hostplat_why_word(int32_t why);

/* ---- host_clock.cpp: the clocks (deadlines, ras.log's and the tools' times) */

#define HOSTPLAT_MS_PER_S  1000
#define HOSTPLAT_NS_PER_MS 1000000
#define HOSTPLAT_STAMP_LEN   32               /* room for any stamp below */
#define HOSTPLAT_STAMP_UNKNOWN "time-unknown" /* the stamp where the clock fails */

/* The monotonic clock in milliseconds, for waits and time limits; the wall
 * clock where it cannot be read, so that they still end; 0 where neither
 * can. */
int64_t hostplat_mono_ms(void);

/* Wall-clock seconds since the epoch, or HMON_TIME_UNKNOWN when the clock
 * cannot be read. */
int64_t hostplat_wall_s(void);

/* Writes `t` seconds since the epoch as "2024-05-01T12:00:00" (UTC, the year
 * in as many digits as it takes) into out. Returns the length written, or 0
 * (out untouched) when the year is beyond what a struct tm holds or out has
 * no room for the text and its terminator. */
size_t hostplat_utc_text(int64_t t, char *out, size_t outlen);

/* Writes the wall clock's time as "2024-05-01T12:00:00Z" (UTC) into out.
 * Returns 0, or -1 with HOSTPLAT_STAMP_UNKNOWN in out when the clock or the
 * date it gives cannot be had. outlen must be HOSTPLAT_STAMP_LEN or more. */
int hostplat_utc_stamp(char *out, size_t outlen);

/* ---- host_proc.cpp: processes ------------------------------------------- */

/* Reads the decimal digits that start text (no sign, no blank before them)
 * into *value, and points *end, when end is not null, past them. Returns 0,
 * 1 when the number does not fit in 64 bits (*value is then UINT64_MAX),
 * or -1 (nothing set) when no digit starts text. strtoull and its kin are
 * not used: their table of character classes would stay resident in the
 * daemon for the few numbers it reads. */
int hostplat_decimal(const char *text, uint64_t *value, const char **end);

/* When process `pid` started, in clock ticks since boot, as the kernel's
 * /proc tells it: the same value to every reader, the process itself
 * included, even under an emulator; two processes that share a pid one
 * after the other differ in it. 0 when it cannot be learned. */
int64_t hostplat_proc_started(long pid);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif /* HMON_HOST_PLATFORM_H */
