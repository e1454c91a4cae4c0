/* hmon_internal.h - what the daemon's files share and nothing outside the
 * daemon may use: the lock, the generation counter, the trace macro and the
 * *_locked contracts. Prototypes are grouped under the file defining them. */
#ifndef HMON_INTERNAL_H
#define HMON_INTERNAL_H

#include <pthread.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "cfgparser.h"
#include "healthmon.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Shared between the daemon's files only: kept out of the dynamic symbol
 * table that a daemon build exports to the platform. */
#pragma GCC visibility push(hidden)

#define HMON_SRC          "healthmon" /* source name of every trace line */
#define HMON_LVL_INFO     4           /* ordinary trace lines */
#define HMON_LVL_RUN      9           /* the runner's per-run line */

/* hmon_state.cpp */

/* Guards the scan list, every entry's status, hmon_polltime, hmon_delay and
 * hmon_generation. Never held while a child runs or while sleeping. Why a
 * reload is safe is told at the top of hmon_state.cpp. */
extern pthread_mutex_t hmon_lock;

/* Bumped under hmon_lock whenever the list is freed or rebuilt, so the poll
 * loop can tell that the entry it copied before a run may be gone. */
extern uint32_t hmon_generation;

/* Applies a pending level change, then says whether `level` is traced. */
int hmon_trace_on(int32_t level);

/* A macro only because the trace line must carry the caller's __LINE__. */
#define HMON_TRACE(level, ...)                                              \
    do {                                                                    \
        if (hmon_trace_on(level))                                           \
            log_debug(HMON_SRC, __LINE__, &mod_HMON, (level), __VA_ARGS__); \
    } while (0)

/* Logs the RAS event HMON_RAS_CONFIG_ERROR as raised by `func` at `line`. */
void hmon_log_config_error(const char *func, int line);

/* hmon_scanning through the atomic builtins. */
int32_t hmon_get_scanning(void);
void hmon_set_scanning(int32_t on);

/* Reads *value under hmon_lock; the caller must not hold it. */
int32_t hmon_locked_read(const int32_t *value);

/* hmon_list.cpp */

/* Frees every entry after `start`, tail first and without recursion, and
 * bumps hmon_generation. Caller holds hmon_lock. */
void hmon_clean_scanlist_locked(hmon_test_entry *start);

/* Copies `src` into an HMON_NAME_LEN field, zero-filled; values too long are
 * cut to 79 characters. Returns 1 when the value was cut. */
int hmon_copy_name(char *dst, const char *src);

/* Puts a new entry at the head of the list behind `anchor`, a list of the
 * loader's own that nobody else sees yet, and counts it in anchor->count.
 * Returns it, or null (list unchanged) when it could not be allocated. */
hmon_test_entry *hmon_insert_head(hmon_test_entry *anchor, const char *method,
                                  const char *device, int32_t severity);

/* Moves the entries of `fresh` (a list built by hmon_insert_head) in front
 * of the scan list's, in their order, leaves `fresh` empty and bumps
 * hmon_generation. Caller holds hmon_lock. */
void hmon_splice_locked(hmon_test_entry *fresh);

/* hmon_cfgfile.cpp */

/* Opens `path` with hmon_config_open and reads it through that descriptor
 * into a new dictionary, which the caller frees with cfgparser_freedict.
 * Null after one trace line naming the path and the reason. */
dictionary *hmon_config_read(const char *path);

/* The dictionary of `len` bytes of `text`, read from `path` by
 * hmon_config_slurp, which the caller frees with cfgparser_freedict. Null
 * (memory ran out) after one trace line naming the path and the reason. */
dictionary *hmon_config_read_text(const char *path, const char *text, size_t len);

/* hmon_loader.cpp */

/* From start-up's registration of the commands until its own load: while
 * this is pending a reload is refused, so it cannot come before, or be
 * overlaid by, the start-up load. The first successful hmon_parse_config
 * ends it. */
void hmon_await_startup_load(void);
int hmon_startup_load_pending(void);

/* The reload's load: reads `path` without holding hmon_lock, then, in one
 * hold of it, frees the scan list and, when the file loaded, puts the new
 * tests and intervals in its place. Returns 0, or -1 when the file could not
 * be loaded (the list is then empty and the intervals unchanged). The
 * caller must not hold hmon_lock. */
int32_t hmon_reload_config(const char *path);

/* hmon_keys.cpp */

/* Traces at level 4, once each, the keys hmon_walk_keys finds that the
 * loader does not read, with the nearest known key when one is near. */
void hmon_trace_unknown_keys(const struct dictionary *d);

/* hmon_runner.cpp */

/* Cuts `line` into at most HMON_MAX_TOKENS tokens in place; every slot after
 * the last token is null, since execl is handed all of them. Returns the
 * number of tokens. */
int hmon_split(char *line, char *argv[HMON_MAX_TOKENS + 1]);

/* hmon_output.cpp */

/* A test's output on its way to the daemon: the pipe, the line being read
 * and the last whole line. */
typedef struct hmon_output {
    int rfd;                              /* daemon's end; -1 once closed */
    int wfd;                              /* the program's end, until it is started */
    size_t cur_len;
    char cur[HMON_STATUS_OUTPUT_LEN];
    char last[HMON_STATUS_OUTPUT_LEN];
} hmon_output;

/* Opens the pipe. Returns 0, or -1 (the run then goes without it). */
int hmon_output_open(hmon_output *o);

/* In the daemon, once the program has been started (or could not be):
 * closes the program's end. */
void hmon_output_parent(hmon_output *o);

/* Reads what is there, a bounded amount, without blocking; at the pipe's
 * end it closes the daemon's end and sets rfd to -1. */
void hmon_output_drain(hmon_output *o);

/* After the run: the last drain, the pipe closed, and the last line (cut to
 * 200 bytes, empty when there was none) copied to `line`. A run that was
 * `killed` (a signal, its time limit) keeps its last complete line; what
 * it was writing when it died counts only when no line came whole. */
void hmon_output_close(hmon_output *o, int killed, char line[HMON_STATUS_OUTPUT_LEN]);

/* hmon_clock.cpp */

#define HMON_MS_PER_S  1000

/* Wall-clock seconds, HMON_TIME_UNKNOWN when the clock cannot be read;
 * the monotonic clock in milliseconds (the wall clock where it cannot be
 * read, 0 where neither can). */
int64_t hmon_wall_s(void);
int64_t hmon_mono_ms(void);

/* hmon_timelimit.cpp */

/* Waits for child `pid`, retrying a wait cut short by a signal. Returns the
 * raw wait status, or -1 when the child could not be waited for. */
int32_t hmon_reap(pid_t pid);

/* Waits for child `pid`, which runs `rec`'s test, draining `out` (null:
 * none) meanwhile. With limit_s > 0 the limit is kept as
 * hmon_get_status_device_limited tells, and *overran set when it passed;
 * with no descriptor to wait with it looks every HMON_TICK_MS, traced once
 * per spell. Returns the raw wait status, or -1. */
int32_t hmon_wait_child(const hmon_test_record *rec, pid_t pid, int32_t limit_s,
                        hmon_output *out, int *overran);

/* hmon_status.cpp */

/* Records, under hmon_lock, what the snapshot tells: why monitoring last
 * changed (HMON_WHY_*), the last HA status word, a configuration loaded
 * (its path and the sections it left out; every entry's status_since
 * becomes now), and the end of a pass that took `took_ms` (next due after
 * hmon_polltime while monitoring stays on). */
void hmon_status_why_locked(int32_t why);
void hmon_status_role_locked(uint32_t word);
void hmon_status_loaded_locked(const char *path, uint32_t left_out);
void hmon_status_pass_end_locked(int64_t took_ms);

/* hmon_trust.cpp */

#define HMON_TRUST_REASON_LEN  512 /* room for a reason naming a long path */
#define HMON_TRUST_MAX_LINKS   40  /* symbolic links followed in one path */

/* Between begin and end, on the calling thread only, a directory that a
 * walk has found trusted is taken as found by the walks after it, not
 * looked at again; end forgets them all. A load brackets its programs'
 * walks with them, holding the load's lock. Neither can fail: when memory
 * runs out, steps are looked at as without. */
void hmon_trust_share_begin(void);
void hmon_trust_share_end(void);

/* As hmon_trust_path, for a file the caller has opened by `path` and
 * fstat'ed into `opened`: the path must also still lead to that very file
 * (same device and inode), so what is read is what was checked. */
int hmon_trust_file(const char *path, const struct stat *opened, char *reason,
                    size_t reason_len);

/* hmon_trust_method.cpp */

#define HMON_SHEBANG_MAX       256 /* bytes of a #! line that exec reads */
#define HMON_METHOD_REASON_LEN (HMON_TRUST_REASON_LEN + 2 * HMON_SHEBANG_MAX + 32)

/* Returns 0 when everything `method` makes the daemon run or hand on is
 * trusted by hmon_trust_path's rule: `program` (its first token), each
 * interpreter its #! line names (and theirs, up to five deep, as exec
 * follows them), and every later word of `method` that names an existing
 * file or directory, taken from the working directory; words that name
 * nothing are left alone. Returns -1 otherwise, with `reason` (`len`
 * bytes) naming what failed: hmon_trust_path's reason for the program,
 * "interpreter I of S: ..." or "argument W: ..." for the others. Reads at
 * most the first line of a script; changes nothing on disk. */
int hmon_trust_method(const char *program, const char *method, char *reason, size_t len);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif /* HMON_INTERNAL_H */
