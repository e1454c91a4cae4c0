/* cfgdump.cpp - writes a dictionary as a key/value listing, as Lua
 * assignments or as an INI file. It never changes the dictionary, never
 * flushes or closes the stream, and never writes past its 1025-byte buffers. */
#include <stdio.h>
#include <string.h>

#include "cfgdump.h"
#include "cfgparser.h"
#include "strlib.h"

#define DUMP_BUFSIZE STRLIB_BUFSIZE /* 1024 characters and the terminating zero */

void cfgparser_dump(const dictionary *d, FILE *out)
{
    int i;

    if (d == NULL || out == NULL)
        return;
    for (i = 0; i < d->count; i++) {
        if (d->values[i] != NULL)
            fprintf(out, "[%s]=[%s]\n", d->keys[i], d->values[i]);
        else
            fprintf(out, "[%s]=UNDEF\n", d->keys[i]);
    }
}

/* Copies key into buf with every ":" and "/" turned into ".". A key longer
 * than 1024 characters is cut at 1024: the buffer holds no more. */
static void dump_lua_name(char *buf, const char *key)
{
    size_t i;

    memset(buf, 0, DUMP_BUFSIZE);
    for (i = 0; i < DUMP_BUFSIZE - 1 && key[i] != '\0'; i++)
        buf[i] = (key[i] == ':' || key[i] == '/') ? '.' : key[i];
}

void cfgparser_dump_lua(const dictionary *d, FILE *out)
{
    char name[DUMP_BUFSIZE];
    int i;

    if (d == NULL || out == NULL)
        return;
    fputs("cfg={}\n", out);
    for (i = 0; i < d->count; i++) {
        dump_lua_name(name, d->keys[i]);
        if (d->values[i] != NULL)
            fprintf(out, "cfg.%s='%s'\n", name, d->values[i]);
        else
            fprintf(out, "cfg.%s={}\n", name);
    }
}

/* A null value, which only a caller's own store can make, is written as the
 * empty text. */
static const char *dump_value(const char *val)
{
    return val != NULL ? val : "";
}

/* Writes one section's header and settings. A name longer than 1023
 * characters leaves its prefix cut short of the colon, and such a cut prefix
 * can equal a whole key of 1024 characters, whose rest would then lie past
 * its end; such a section is written with its header alone. */
static void dump_cfg_section(const dictionary *d, const char *name, FILE *out)
{
    char prefix[DUMP_BUFSIZE];
    size_t len = strlen(name);
    int i;

    fprintf(out, "\n[%s]\n", name);
    if (len + 1 >= sizeof(prefix))
        return;
    snprintf(prefix, sizeof(prefix), "%s:", name);
    for (i = 0; i < d->count; i++) {
        if (strncmp(d->keys[i], prefix, len + 1) == 0)
            fprintf(out, "%-30s = %s\n", d->keys[i] + len + 1, dump_value(d->values[i]));
    }
}

void cfgparser_dump_cfg(const dictionary *d, FILE *out)
{
    int i, nsec;

    if (d == NULL || out == NULL)
        return;
    nsec = cfgparser_getnsec(d);
    if (nsec < 1) {
        for (i = 0; i < d->count; i++)
            fprintf(out, "%s = %s\n", d->keys[i], dump_value(d->values[i]));
        return;
    }
    for (i = 0; i < nsec; i++)
        dump_cfg_section(d, cfgparser_getsecname(d, i), out);
    fputs("\n", out);
}
