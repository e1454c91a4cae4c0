/* cfgparser.h - INI file loader and queries over a dictionary. Not reentrant:
 * every operation shares the text helpers' static buffers and takes no lock.
 * Must stay includable from C. */
#ifndef HMON_CFGPARSER_H
#define HMON_CFGPARSER_H

#include <stddef.h>

#include "dictionary.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Characters one read of a line takes: a longer line is cut there, and its
 * rest is read as a line of its own. */
#define CFGPARSER_LINE_MAX 1023

/* Keys of the queries are full keys ("section:key") in any letter case;
 * sections are the entries whose key holds no colon. A null dictionary or
 * key gives null, the default or 0. Returned strings belong to the
 * dictionary. */

/* Reads the INI file at path into a new dictionary that the caller frees
 * with cfgparser_freedict. Null when path is null, when the file cannot be
 * opened or is a directory (reported through e_error) or when memory runs
 * out; a read error ends the reading like the end of the file. The three
 * loaders give equal dictionaries for equal bytes. */
dictionary *cfgparser_load(const char *path);
/* The same reading from the open descriptor fd, from its offset to its end,
 * taking at most max_bytes bytes; fd stays open, at an unspecified offset.
 * It reads fd as it is: a descriptor opened without O_NONBLOCK on a FIFO or
 * a terminal can block, so callers with untrusted paths check what they
 * opened first. Null, with errno set and nothing reported, when more than
 * max_bytes bytes remain (EFBIG), a read fails (its errno; EINTR is
 * retried), or memory runs out (ENOMEM). */
dictionary *cfgparser_load_fd(int fd, size_t max_bytes);
/* The same reading from the len bytes at buf, which may hold NUL bytes and
 * need not end in a line feed or a NUL; nothing past buf + len is read.
 * Null when buf is null and len is not 0, or when memory runs out. */
dictionary *cfgparser_load_mem(const char *buf, size_t len);
/* Releases d; null is ignored. */
void cfgparser_freedict(dictionary *d);
/* Number of sections, or -1 for a null d. */
int cfgparser_getnsec(const dictionary *d);
/* The n-th section name (from 0, in order of appearance), or null. Asked
 * for in order, each name costs only the keys since the one before. */
const char *cfgparser_getsecname(const dictionary *d, int n);
/* The value of key, or null when missing or a section. */
const char *cfgparser_getstr(const dictionary *d, const char *key);
/* The value read as by strtol base 10, clamped to 32 bits, or def. */
int cfgparser_getint(const dictionary *d, const char *key, int def);
/* The value read as by strtod, or def. */
double cfgparser_getdouble(const dictionary *d, const char *key, double def);
/* 1 for a value starting with y, Y, t, T or 1; 0 for n, N, f, F or 0;
 * otherwise def. */
int cfgparser_getboolean(const dictionary *d, const char *key, int def);
/* 1 when an entry with exactly this (lower-cased) key exists, else 0. */
int cfgparser_find_entry(const dictionary *d, const char *key);
/* Stores val (or null) under the lower-cased key; always 0. */
int cfgparser_setstr(dictionary *d, const char *key, const char *val);

#ifdef __cplusplus
}
#endif

#endif /* HMON_CFGPARSER_H */
