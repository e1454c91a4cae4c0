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

const char *cfgparser_getsecname(const dictionary *d, int n)
{
    int i, seen = 0;

    if (d == NULL || n < 0)
        return NULL;
    for (i = 0; i < d->count; i++) {
        if (!cfg_is_section(d->keys[i]))
            continue;
        if (seen == n)
            return d->keys[i];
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
