/* host_internal.h - calls between the host platform's own files; nothing
 * outside platform/host includes this. */
#ifndef HMON_HOST_INTERNAL_H
#define HMON_HOST_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include "platform.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Makes `level` the pending trace level of `module` (empty: every module);
 * the daemon's next trace point applies it. Returns 0. */
int hostplat_trace_request(const char *module, int32_t level);

/* ---- host_ipc.cpp: the callbacks behind the endpoint ------------------- */

/* Runs one packet of n bytes, as received (n may exceed the largest packet
 * by one, to show that it was longer), through the registered callbacks or
 * the trace-level command. Returns the answer: the callback's result, or -1
 * for a packet too short or too long and for a command with no callback.
 * Called on the service thread only. */
int32_t hostplat_ipc_dispatch(const unsigned char *packet, size_t n);

/* ---- host_ipc_serve.cpp: the service thread ---------------------------- */

/* Starts the thread that serves the connections on listen_fd (listening,
 * non-blocking), taking packets of up to packet_max bytes and holding at
 * most peers_max connections that wait for theirs (more stay queued on the
 * endpoint). Returns 0, or -1 with nothing started. */
int hostplat_ipc_serve_start(int listen_fd, size_t packet_max, int peers_max);

/* Ends the thread started and closes every connection it held. */
void hostplat_ipc_serve_stop(void);

/* ---- host_status_schema.cpp: the members of hmond.status.json ---------- */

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

/* ---- host_status_json.cpp: the snapshot as JSON text ------------------- */

/* A growing text buffer; `failed` is set, and stays, once memory ran out. */
typedef struct hostplat_buf {
    char *data;
    size_t len;
    size_t cap;
    int failed;
} hostplat_buf;

/* Writes the whole file's text for `snap`, written by process `pid` that
 * started at `started` (hostplat_proc_started), into `out` (emptied
 * first). Returns 0, or -1 when memory ran out. */
int hostplat_status_to_json(const hmon_status_snapshot *snap, long pid, int64_t started,
                            hostplat_buf *out);

/* The widest an escaped text member gets per byte its reader decodes: a
 * control byte written as \u00XX. */
#define HOSTPLAT_JSON_ESCAPE_MAX 6
/* What the writer puts around a member's name beside its indent: ",\n"
 * before it, its two quotes and ": " after. */
#define HOSTPLAT_JSON_MEMBER_PUNCT 6

/* ---- host_json.cpp: a strict reader of JSON text ------------------------ */

/* Where reading stands. The first failure is written to err and sets
 * `failed`, which stays: it, not a call's result, tells whether the text
 * was read, and a later failure never overwrites the first reason. */
typedef struct hostplat_json {
    const char *p;
    const char *end;
    char *err;
    size_t errlen;
    int failed;
} hostplat_json;

/* Records `fmt` as the error unless one is recorded already; returns -1. */
int hostplat_json_fail(hostplat_json *in, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));

void hostplat_json_ws(hostplat_json *in);                /* skips blanks */
int hostplat_json_take(hostplat_json *in, char c);       /* 1 when c came next, taken */
int hostplat_json_expect(hostplat_json *in, char c);     /* 0, or -1 when c is not next */

/* A string into `out` (`size` bytes, NUL-terminated; null: skipped). Fails
 * when it does not fit, holds a raw control byte or an escaped NUL. */
int hostplat_json_string(hostplat_json *in, char *out, size_t size);

/* A whole number (no fraction, no exponent) below 10^18 in magnitude. */
int hostplat_json_integer(hostplat_json *in, int64_t *v);

/* 1 when the literal `word` (true, false, null) came next, taken. */
int hostplat_json_word(hostplat_json *in, const char *word);

/* Skips one value of any kind; `depth` is the nesting it stands at. */
int hostplat_json_skip(hostplat_json *in, int depth);

/* An object: `fn` is called with each member's name and reads its value. */
typedef int (*hostplat_json_member_fn)(hostplat_json *in, const char *name, void *ctx);
int hostplat_json_object(hostplat_json *in, hostplat_json_member_fn fn, void *ctx);

#ifdef __cplusplus
}
#endif

#endif /* HMON_HOST_INTERNAL_H */
