/* client_internal.h - calls between the client library's own files;
 * nothing outside platform/client includes this. */
#ifndef HMON_CLIENT_INTERNAL_H
#define HMON_CLIENT_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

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

#endif /* HMON_CLIENT_INTERNAL_H */
