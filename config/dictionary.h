/* dictionary.h - the configuration library's store of string entries: keys,
 * optional values and key hashes in insertion order. It never removes a
 * single entry and takes no lock. Must stay includable from C. */
#ifndef HMON_DICTIONARY_H
#define HMON_DICTIONARY_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dictionary {
    int       count;    /* entries in use, indices 0 .. count-1 */
    int       capacity; /* slots in each of the three arrays */
    char    **values;   /* value of each entry, may be null */
    char    **keys;     /* key of each entry, never null */
    uint32_t *hashes;   /* dictionary_hash of each key */
    int      *slots;    /* the entries by hash, open-addressed: index + 1, 0 free */
    int       nslots;   /* a power of two, twice capacity */
    int       walk_n;   /* the walk_n-th section of the last walk step is */
    int       walk_at;  /* entry walk_at (-1: no step yet); cfgquery.cpp's */
} dictionary;

/* An entry matches a key when its stored hash and its whole key equal the
 * key's; a store never makes a second entry for a key, so the first match
 * from index 0 is the only one, and lookups find it through `slots` without
 * a scan. The dictionary owns copies of every key and value; strings it
 * hands out stay its own. */

/* A new empty dictionary of the given capacity (128 for 0 or less), or null
 * when memory runs out. */
dictionary *dictionary_new(int capacity);
/* Releases d and everything it owns; null is ignored. */
void dictionary_del(dictionary *d);
/* Jenkins's one-at-a-time hash of key; the empty key and null hash to 0. */
uint32_t dictionary_hash(const char *key);
/* Index of the entry matching key, or -1 when none does or d or key is
 * null. Every lookup goes through it. */
int dictionary_index(const dictionary *d, const char *key);
/* The value stored under key (null for an entry without value), or null
 * when nothing matches or d or key is null. */
const char *dictionary_get(const dictionary *d, const char *key);
/* First byte of the value (0 to 255), or def when there is no value. */
int dictionary_getchar(const dictionary *d, const char *key, int def);
/* The value read as by dictionary_strtoint, or def. */
int dictionary_getint(const dictionary *d, const char *key, int def);
/* text read as strtol reads it in base 10 in the POSIX locale (*end, when
 * end is not null, past what was read: text itself when no number starts
 * it), clamped to 32 bits. errno is ERANGE when the number does not fit
 * (callers that look clear it first). */
int dictionary_strtoint(const char *text, char **end);
/* The value read as by strtod, or def. */
double dictionary_getdouble(const dictionary *d, const char *key, double def);
/* Stores a copy of val (or null) under key, replacing a matching entry's
 * value in place or appending a new entry, growing by doubling. val may be
 * the entry's own value. A null d or key, or memory running out, leaves d
 * as it was. */
void dictionary_set(dictionary *d, const char *key, const char *val);
/* dictionary_set that tells the caller: 0 stored, -1 nothing changed. */
int dictionary_store(dictionary *d, const char *key, const char *val);
/* Stores val written with "%d". */
void dictionary_setint(dictionary *d, const char *key, int val);
/* Stores val written with "%g". */
void dictionary_setdouble(dictionary *d, const char *key, double val);
/* Writes "empty dictionary\n", or one "%20s\t[%s]\n" line per entry, with
 * UNDEF for a null value; null d or out writes nothing. */
void dictionary_dump(const dictionary *d, FILE *out);

#ifdef __cplusplus
}
#endif

#endif /* HMON_DICTIONARY_H */
