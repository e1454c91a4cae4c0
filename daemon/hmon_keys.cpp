/* hmon_keys.cpp - the keys the loader reads, in one table, and the walk over
 * a loaded file's keys that both the loader's trace of a key it does not
 * know and hmond-check's warnings read. It never decides what a value
 * means: that stays with the loader. */
#include "hmon_internal.h"

#include <stdio.h>
#include <string.h>

#include "cfgparser.h"
#include "strlib.h"

#define HMON_KEY_NEAR_MAX 2  /* the most edits a key is still "near"; every
                              * name has at least five letters, so two
                              * slips never make one short name another */
#define HMON_KEY_NAME_MAX 16 /* longer than any name in the table */

const hmon_config_key hmon_config_keys[] = {
    {HMON_KEY_POLLTIME, HMON_KEY_IN_GENERAL, 1},
    {HMON_KEY_DELAY, HMON_KEY_IN_GENERAL, 1},
    {HMON_KEY_METHOD, HMON_KEY_IN_TEST, 0},
    {HMON_KEY_DEVICE, HMON_KEY_IN_TEST, 0},
    {HMON_KEY_SEVERITY, HMON_KEY_IN_TEST, 0},
    {HMON_KEY_OUTPUT, HMON_KEY_IN_TEST, 0},
    {HMON_KEY_TIMEOUT, HMON_KEY_IN_TEST, 1},
    {NULL, 0, 0},
};

static int hmon_key_min(int a, int b)
{
    return a < b ? a : b;
}

/* The edits (a letter put in, left out, changed, or two side by side
 * swapped) that make `name` of `key`, a key as the library stores it (in
 * lower case), the name taken in lower case too. When the lengths alone
 * put them further apart than HMON_KEY_NEAR_MAX, that bound and one. */
static int hmon_key_distance(const char *key, const char *name)
{
    int rows[3][HMON_KEY_NAME_MAX + 1];
    size_t klen = strlen(key), nlen = strlen(name);

    if (nlen > HMON_KEY_NAME_MAX || klen > nlen + HMON_KEY_NEAR_MAX)
        return HMON_KEY_NEAR_MAX + 1;
    name = strlwc(name);
    for (size_t j = 0; j <= nlen; j++)
        rows[0][j] = (int)j;
    for (size_t i = 1; i <= klen; i++) {
        int *cur = rows[i % 3], *prev = rows[(i - 1) % 3], *prev2 = rows[(i + 1) % 3];

        cur[0] = (int)i;
        for (size_t j = 1; j <= nlen; j++) {
            /* changed or kept; put in or left out; swapped with the one before */
            cur[j] = hmon_key_min(prev[j - 1] + (key[i - 1] != name[j - 1]),
                                  hmon_key_min(prev[j], cur[j - 1]) + 1);
            if (i > 1 && j > 1 && key[i - 1] == name[j - 2] && key[i - 2] == name[j - 1])
                cur[j] = hmon_key_min(cur[j], prev2[j - 2] + 1);
        }
    }
    return rows[klen % 3][nlen];
}

static unsigned char hmon_key_lower(char c)
{
    return (unsigned char)(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}

/* 1 when a and b are one word but for the case of their ASCII letters, as
 * strcasecmp finds in the POSIX locale; strcasecmp's table of cases would
 * stay resident in the daemon for the few names each load compares. */
static int hmon_key_same(const char *a, const char *b)
{
    for (; *a != '\0' && hmon_key_lower(*a) == hmon_key_lower(*b); a++, b++)
        ;
    return hmon_key_lower(*a) == hmon_key_lower(*b);
}

const hmon_config_key *hmon_known_key(const char *key, int32_t reads)
{
    for (const hmon_config_key *k = hmon_config_keys; k->name != NULL; k++) {
        if ((k->in & reads) != 0 && hmon_key_same(k->name, key))
            return k;
    }
    return NULL;
}

const char *hmon_nearest_key(const char *key, int32_t reads)
{
    const char *nearest = NULL;
    int best = HMON_KEY_NEAR_MAX + 1;

    for (const hmon_config_key *k = hmon_config_keys; k->name != NULL; k++) {
        int d = (k->in & reads) != 0 ? hmon_key_distance(key, k->name) : best;

        if (d < best) {
            best = d;
            nearest = k->name;
        }
    }
    return nearest;
}

/* What the loader reads in the section stored as `section`, the first
 * section being `first`: the general section's keys in the section of
 * that name, a test's in every section after the first; nothing in a name
 * that is no section (keys before the first section line, a section name
 * with a colon). */
static int32_t hmon_section_reads(const dictionary *d, const char *section, const char *first)
{
    int32_t reads = 0;

    if (!cfgparser_find_entry(d, section)) /* "" too: no section has that name */
        return 0;
    if (strcmp(section, HMON_GENERAL_SECTION) == 0)
        reads |= HMON_KEY_IN_GENERAL;
    if (first != NULL && strcmp(section, first) != 0)
        reads |= HMON_KEY_IN_TEST;
    return reads;
}

void hmon_walk_keys(const struct dictionary *d, hmon_key_visit visit, void *ctx)
{
    const char *first = cfgparser_getsecname(d, 0);
    char section[STRLIB_BUFSIZE];

    for (int i = 0; i < d->count; i++) {
        const char *colon = strchr(d->keys[i], ':');
        size_t len;
        int32_t reads;

        /* A section's own entry, or the entry of one whose name holds a
         * colon, has no value. */
        if (colon == NULL || d->values[i] == NULL)
            continue;
        len = (size_t)(colon - d->keys[i]);
        if (len >= sizeof(section))
            continue;
        memcpy(section, d->keys[i], len);
        section[len] = '\0';
        reads = hmon_section_reads(d, section, first);
        if (reads != 0)
            visit(section, colon + 1, hmon_known_key(colon + 1, reads), d->values[i], reads, ctx);
    }
}

/* The loader's visitor: one trace line for each key it does not know. */
static void hmon_trace_unknown(const char *section, const char *key,
                               const hmon_config_key *known, const char *value, int32_t reads,
                               void *ctx)
{
    const char *nearest;

    (void)value;
    (void)ctx;
    if (known != NULL)
        return;
    nearest = hmon_nearest_key(key, reads);
    if (nearest != NULL)
        HMON_TRACE(HMON_LVL_INFO, "HMON:%s key %s is not known, ignored (did you mean %s?)\n",
                   section, key, nearest);
    else
        HMON_TRACE(HMON_LVL_INFO, "HMON:%s key %s is not known, ignored\n", section, key);
}

void hmon_trace_unknown_keys(const struct dictionary *d)
{
    hmon_walk_keys(d, hmon_trace_unknown, NULL);
}
