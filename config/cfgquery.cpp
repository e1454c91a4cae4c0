/* cfgquery.cpp - the queries over a loaded dictionary and the one change
 * they allow (cfgparser_setstr). Keys are lower-cased through the text
 * helpers' shared buffer; nothing here reads a file or takes a lock. */
#include <string.h>

#include "cfgparser.h"
#include "strlib.h"

static int cfg_is_section(const char *key)
{
    return strchr(key, ':') == NULL;
}

int cfgparser_getnsec(const dictionary *d)
{
    int i, n = 0;

    if (d == NULL)
        return -1;
    for (i = 0; i < d->count; i++) {
        if (cfg_is_section(d->keys[i]))
            n++;
    }
    return n;
}

/* Where to start looking for section n: after the last one found when the
 * walk goes on from there, else at the start. Entries are only ever added
 * at the end, so what a step found stays true for good, and a walk over the
 * sections in order reads each key once in all. */
static int cfg_walk_from(const dictionary *d, int n, int *seen)
{
    if (d->walk_at >= 0 && d->walk_n <= n) {
        *seen = d->walk_n;
        return d->walk_at;
    }
    *seen = 0;
    return 0;
}

const char *cfgparser_getsecname(const dictionary *d, int n)
{
    dictionary *walk = (dictionary *)d; /* the walk's place is a cache, not content */
    int i, seen;

    if (d == NULL || n < 0)
        return NULL;
    for (i = cfg_walk_from(d, n, &seen); i < d->count; i++) {
        if (!cfg_is_section(d->keys[i]))
            continue;
        if (seen == n) {
            walk->walk_n = n;
            walk->walk_at = i;
            return d->keys[i];
        }
        seen++;
    }
    return NULL;
}

const char *cfgparser_getstr(const dictionary *d, const char *key)
{
    if (d == NULL || key == NULL)
        return NULL;
    return dictionary_get(d, strlwc(key));
}

/* The number rules are the dictionary's; only the key is lower-cased here. */
int cfgparser_getint(const dictionary *d, const char *key, int def)
{
    if (d == NULL || key == NULL)
        return def;
    return dictionary_getint(d, strlwc(key), def);
}

double cfgparser_getdouble(const dictionary *d, const char *key, double def)
{
    if (d == NULL || key == NULL)
        return def;
    return dictionary_getdouble(d, strlwc(key), def);
}

/* Only the first character decides. */
int cfgparser_getboolean(const dictionary *d, const char *key, int def)
{
    const char *val = cfgparser_getstr(d, key);

    if (val == NULL)
        return def;
    switch (val[0]) {
    case 'y': case 'Y': case 't': case 'T': case '1':
        return 1;
    case 'n': case 'N': case 'f': case 'F': case '0':
        return 0;
    default:
        return def;
    }
}

int cfgparser_find_entry(const dictionary *d, const char *key)
{
    if (d == NULL || key == NULL)
        return 0;
    return dictionary_index(d, strlwc(key)) >= 0;
}

int cfgparser_setstr(dictionary *d, const char *key, const char *val)
{
    if (d != NULL && key != NULL)
        dictionary_set(d, strlwc(key), val);
    return 0;
}
