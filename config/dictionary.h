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
} dictionary;

dictionary *dictionary_new(int capacity);
void dictionary_del(dictionary *d);
uint32_t dictionary_hash(const char *key);
const char *dictionary_get(const dictionary *d, const char *key);
int dictionary_getchar(const dictionary *d, const char *key, int def);
int dictionary_getint(const dictionary *d, const char *key, int def);
double dictionary_getdouble(const dictionary *d, const char *key, double def);
void dictionary_set(dictionary *d, const char *key, const char *val);
int dictionary_store(dictionary *d, const char *key, const char *val);
void dictionary_setint(dictionary *d, const char *key, int val);
void dictionary_setdouble(dictionary *d, const char *key, double val);
void dictionary_dump(const dictionary *d, FILE *out);

#ifdef __cplusplus
}
#endif

#endif /* HMON_DICTIONARY_H */
