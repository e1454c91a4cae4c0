/* dictionary.cpp - the configuration library's store of string entries in
 * insertion order, with a hash index beside the arrays so that a lookup or
 * a store costs the same at any size. It never removes a single entry, never
 * writes through a failed allocation, and leaves the dictionary unchanged
 * when a store fails. */
#include <errno.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "dictionary.h"
#include "strlib.h"

#define DICT_DEFAULT_CAPACITY 128 /* used when the caller asks for 0 or less */
#define DICT_NUMBUF 1024          /* text buffer of the typed setters */

/* Allocates n slots of size bytes each, or null when n*size overflows. */
static void *dictionary_alloc_array(size_t n, size_t size)
{
    if (n != 0 && size > SIZE_MAX / n)
        return NULL;
    return malloc(n * size);
}

/* A private copy of s, or null when s is null or memory runs out. */
static char *dictionary_strdup(const char *s)
{
    size_t len;
    char *copy;

    if (s == NULL)
        return NULL;
    len = strlen(s) + 1;
    copy = (char *)malloc(len);
    if (copy != NULL)
        memcpy(copy, s, len);
    return copy;
}

/* A zero-filled block of twice size bytes starting with the bytes of ptr, or
 * null. The old block is left to the caller, who releases it only once every
 * array has been grown, so that a failed growth changes nothing. */
static void *dictionary_double_block(const void *ptr, size_t size)
{
    void *block = calloc(2, size);

    if (block == NULL)
        return NULL;
    memcpy(block, ptr, size);
    return block;
}

/* The index's slot count for `capacity` entries: the power of two at least
 * twice it, so that at most half the slots are used and probes stay short;
 * 0 when that would not fit an int. */
static int dictionary_slots_for(int capacity)
{
    int n = 1;

    if (capacity > INT_MAX / 4)
        return 0;
    while (n < 2 * capacity)
        n *= 2;
    return n;
}

/* Puts entry i in the index; there is always a free slot. */
static void dictionary_index_put(int *slots, int nslots, uint32_t hash, int i)
{
    uint32_t mask = (uint32_t)nslots - 1;
    uint32_t at = hash & mask;

    while (slots[at] != 0)
        at = (at + 1) & mask;
    slots[at] = i + 1;
}

/* A zero-filled index of `nslots` slots holding the first n entries of d,
 * or null when memory runs out. */
static int *dictionary_index_build(const dictionary *d, int nslots, int n)
{
    int *slots = (int *)calloc((size_t)nslots, sizeof(int));
    int i;

    if (slots == NULL)
        return NULL;
    for (i = 0; i < n; i++)
        dictionary_index_put(slots, nslots, d->hashes[i], i);
    return slots;
}

/* Doubles the capacity of all three arrays and of the index; -1 leaves d
 * as it was. */
static int dictionary_grow(dictionary *d)
{
    size_t slots = (size_t)d->capacity;
    void *values, *keys, *hashes;
    int *index;
    int nslots;

    if (d->capacity > INT_MAX / 2 || slots > SIZE_MAX / sizeof(char *))
        return -1;
    nslots = dictionary_slots_for(d->capacity * 2);
    if (nslots == 0)
        return -1;
    values = dictionary_double_block(d->values, slots * sizeof(char *));
    keys = dictionary_double_block(d->keys, slots * sizeof(char *));
    hashes = dictionary_double_block(d->hashes, slots * sizeof(uint32_t));
    index = dictionary_index_build(d, nslots, d->count);
    if (values == NULL || keys == NULL || hashes == NULL || index == NULL) {
        free(values);
        free(keys);
        free(hashes);
        free(index);
        return -1;
    }
    free(d->values);
    free(d->keys);
    free(d->hashes);
    free(d->slots);
    d->values = (char **)values;
    d->keys = (char **)keys;
    d->hashes = (uint32_t *)hashes;
    d->slots = index;
    d->nslots = nslots;
    d->capacity *= 2;
    return 0;
}

/* Index of the entry whose hash and whole key equal the key's, or -1. */
static int dictionary_find(const dictionary *d, const char *key, uint32_t hash)
{
    uint32_t mask = (uint32_t)d->nslots - 1;
    uint32_t at;

    for (at = hash & mask; d->slots[at] != 0; at = (at + 1) & mask) {
        int i = d->slots[at] - 1;

        if (d->hashes[i] == hash && strcmp(d->keys[i], key) == 0)
            return i;
    }
    return -1;
}

dictionary *dictionary_new(int capacity)
{
    dictionary *d;
    size_t slots;

    if (capacity <= 0)
        capacity = DICT_DEFAULT_CAPACITY;
    slots = (size_t)capacity;
    if (dictionary_slots_for(capacity) == 0)
        return NULL;
    d = (dictionary *)malloc(sizeof(*d));
    if (d == NULL)
        return NULL;
    d->count = 0;
    d->capacity = capacity;
    d->nslots = dictionary_slots_for(capacity);
    d->walk_n = 0;
    d->walk_at = -1;
    d->values = (char **)dictionary_alloc_array(slots, sizeof(char *));
    d->keys = (char **)dictionary_alloc_array(slots, sizeof(char *));
    d->hashes = (uint32_t *)dictionary_alloc_array(slots, sizeof(uint32_t));
    d->slots = (int *)calloc((size_t)d->nslots, sizeof(int));
    if (d->values == NULL || d->keys == NULL || d->hashes == NULL || d->slots == NULL) {
        free(d->values);
        free(d->keys);
        free(d->hashes);
        free(d->slots);
        free(d);
        return NULL;
    }
    return d;
}

void dictionary_del(dictionary *d)
{
    int i;

    if (d == NULL)
        return;
    for (i = 0; i < d->count; i++) {
        free(d->values[i]);
        free(d->keys[i]);
    }
    free(d->values);
    free(d->keys);
    free(d->hashes);
    free(d->slots);
    free(d);
}

/* Jenkins's one-at-a-time hash over the key's bytes taken as 0 to 255. */
uint32_t dictionary_hash(const char *key)
{
    const unsigned char *p = (const unsigned char *)key;
    uint32_t h = 0;

    if (key == NULL)
        return 0;
    for (; *p != '\0'; p++) {
        h += *p;
        h += h << 10;
        h ^= h >> 6;
    }
    h += h << 3;
    h ^= h >> 11;
    h += h << 15;
    return h;
}

int dictionary_index(const dictionary *d, const char *key)
{
    if (d == NULL || key == NULL)
        return -1;
    return dictionary_find(d, key, dictionary_hash(key));
}

const char *dictionary_get(const dictionary *d, const char *key)
{
    int i = dictionary_index(d, key);

    return i < 0 ? NULL : d->values[i];
}

int dictionary_getchar(const dictionary *d, const char *key, int def)
{
    const char *val = dictionary_get(d, key);

    return val == NULL ? def : (unsigned char)val[0];
}

#define DICT_INT_SPAN ((int64_t)INT_MAX + 1) /* the largest magnitude an int holds */

static int dictionary_is_digit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

/* strtol's reading in base 10, done here: strtol's table of character
 * classes would stay resident in the daemon for the few numbers a file
 * holds. Digits past what an int can hold are read but no longer counted. */
int dictionary_strtoint(const char *text, char **end)
{
    const char *p = strskp((char *)text); /* only reads */
    int64_t n = 0;
    int negative;

    negative = *p == '-';
    if (*p == '-' || *p == '+')
        p++;
    if (!dictionary_is_digit((unsigned char)*p)) {
        if (end != NULL)
            *end = (char *)text;
        return 0;
    }
    for (; dictionary_is_digit((unsigned char)*p); p++) {
        if (n <= DICT_INT_SPAN)
            n = n * 10 + (*p - '0');
    }
    if (end != NULL)
        *end = (char *)p;
    if (negative)
        n = -n;
    if (n > INT_MAX || n < INT_MIN) {
        errno = ERANGE;
        return n > 0 ? INT_MAX : INT_MIN;
    }
    return (int)n;
}

int dictionary_getint(const dictionary *d, const char *key, int def)
{
    const char *val = dictionary_get(d, key);

    return val == NULL ? def : dictionary_strtoint(val, NULL);
}

double dictionary_getdouble(const dictionary *d, const char *key, double def)
{
    const char *val = dictionary_get(d, key);

    return val == NULL ? def : strtod(val, NULL);
}

/* The new value is copied before the old one is released, so val may be the
 * very string the entry holds. */
static int dictionary_replace(dictionary *d, int i, const char *val)
{
    char *copy = dictionary_strdup(val);

    if (val != NULL && copy == NULL)
        return -1;
    free(d->values[i]);
    d->values[i] = copy;
    return 0;
}

/* Copies are made before growth so that any failure leaves d unchanged. */
static int dictionary_append(dictionary *d, const char *key, const char *val, uint32_t hash)
{
    char *kcopy = dictionary_strdup(key);
    char *vcopy = dictionary_strdup(val);

    if (kcopy == NULL || (val != NULL && vcopy == NULL))
        goto out_free;
    if (d->count == d->capacity && dictionary_grow(d) != 0)
        goto out_free;
    d->keys[d->count] = kcopy;
    d->values[d->count] = vcopy;
    d->hashes[d->count] = hash;
    dictionary_index_put(d->slots, d->nslots, hash, d->count);
    d->count++;
    return 0;

out_free:
    free(kcopy);
    free(vcopy);
    return -1;
}

int dictionary_store(dictionary *d, const char *key, const char *val)
{
    uint32_t hash;
    int i;

    if (d == NULL || key == NULL)
        return -1;
    hash = dictionary_hash(key);
    i = dictionary_find(d, key, hash);
    if (i >= 0)
        return dictionary_replace(d, i, val);
    return dictionary_append(d, key, val, hash);
}

void dictionary_set(dictionary *d, const char *key, const char *val)
{
    (void)dictionary_store(d, key, val);
}

void dictionary_setint(dictionary *d, const char *key, int val)
{
    char buf[DICT_NUMBUF];

    snprintf(buf, sizeof(buf), "%d", val);
    dictionary_set(d, key, buf);
}

void dictionary_setdouble(dictionary *d, const char *key, double val)
{
    char buf[DICT_NUMBUF];

    snprintf(buf, sizeof(buf), "%g", val);
    dictionary_set(d, key, buf);
}

/* A null value keeps its line's form, with UNDEF between the brackets. */
void dictionary_dump(const dictionary *d, FILE *out)
{
    int i;

    if (d == NULL || out == NULL)
        return;
    if (d->count <= 0) {
        fputs("empty dictionary\n", out);
        return;
    }
    for (i = 0; i < d->count; i++)
        fprintf(out, "%20s\t[%s]\n", d->keys[i], d->values[i] ? d->values[i] : "UNDEF");
}
