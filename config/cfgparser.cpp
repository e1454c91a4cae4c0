/* cfgparser.cpp - reads an INI file into a dictionary and answers queries on
 * it. Not reentrant: it shares the text helpers' buffers and takes no lock.
 * It never leaves a half-built dictionary with the caller. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "cfgparser.h"
#include "diag.h"
#include "strlib.h"

#define CFG_LINE_SIZE 1024               /* one read takes at most 1023 characters */
#define CFG_PIECE_SIZE STRLIB_BUFSIZE    /* a section name, key or value */
#define CFG_FULLKEY_SIZE (2 * CFG_PIECE_SIZE + 1) /* section, colon, key, zero */

/* What one line of the file holds once it has been parsed. */
enum cfg_line_kind { CFG_LINE_SKIP, CFG_LINE_SECTION, CFG_LINE_SETTING };

/* Copies src into dst of CFG_PIECE_SIZE bytes; pieces of a line always fit. */
static void cfg_copy_piece(char *dst, const char *src)
{
    snprintf(dst, CFG_PIECE_SIZE, "%s", src);
}

/* Scans key and value by the three formats in turn: double-quoted,
 * single-quoted, then bare up to a comment. 0 when one yields both. */
static int cfg_scan_setting(const char *text, char *key, char *val)
{
    if (sscanf(text, "%1024[^=] = \"%1024[^\"]\"", key, val) == 2)
        return 0;
    if (sscanf(text, "%1024[^=] = '%1024[^']'", key, val) == 2)
        return 0;
    if (sscanf(text, "%1024[^=] = %1024[^;#]", key, val) == 2)
        return 0;
    return -1;
}

/* Trims and folds what cfg_scan_setting found: the key loses its trailing
 * white space and its case, the value its trailing white space; a value of
 * two quotation marks alone stands for the empty text. */
static void cfg_clean_setting(char *key, char *val)
{
    const char *v;

    cfg_copy_piece(key, strlwc(strcrop(key)));
    v = strcrop(val);
    if (strcmp(v, "\"\"") == 0 || strcmp(v, "''") == 0)
        v = "";
    cfg_copy_piece(val, v);
}

/* Classifies one line. A section line fills section with the lower-cased
 * name; a setting fills key and val. */
static enum cfg_line_kind cfg_parse_line(char *line, char *section, char *key, char *val)
{
    char *text = strskp(line);

    if (*text == '\0' || *text == ';' || *text == '#')
        return CFG_LINE_SKIP;
    if (sscanf(text, "[%1024[^]]", key) == 1) {
        /* nothing is trimmed: blanks and a missing "]"'s line end stay */
        cfg_copy_piece(section, strlwc(key));
        return CFG_LINE_SECTION;
    }
    if (cfg_scan_setting(text, key, val) != 0)
        return CFG_LINE_SKIP;
    cfg_clean_setting(key, val);
    return CFG_LINE_SETTING;
}

/* Stores what one line holds; -1 when memory ran out. */
static int cfg_store_line(dictionary *d, char *line, char *section)
{
    char key[CFG_PIECE_SIZE];
    char val[CFG_PIECE_SIZE];
    char fullkey[CFG_FULLKEY_SIZE];

    switch (cfg_parse_line(line, section, key, val)) {
    case CFG_LINE_SECTION:
        return dictionary_store(d, section, NULL);
    case CFG_LINE_SETTING:
        snprintf(fullkey, sizeof(fullkey), "%s:%s", section, key);
        return dictionary_store(d, fullkey, val);
    default:
        return 0;
    }
}

/* Reads every line of f into d; -1 when memory ran out. A read error ends
 * the reading like the end of the file. */
static int cfg_read_file(dictionary *d, FILE *f)
{
    char line[CFG_LINE_SIZE];
    char section[CFG_PIECE_SIZE] = "";

    while (fgets(line, sizeof(line), f) != NULL) {
        if (cfg_store_line(d, line, section) != 0)
            return -1;
    }
    return 0;
}

/* Opens path for reading, close-on-exec. A directory counts as a file that
 * cannot be opened: reading it would yield an empty configuration and let a
 * wrong path pass for a file without tests. */
static FILE *cfg_open(const char *path)
{
    struct stat st;
    FILE *f = fopen(path, "re");

    if (f == NULL)
        return NULL;
    if (fstat(fileno(f), &st) != 0 || S_ISDIR(st.st_mode)) {
        fclose(f);
        return NULL;
    }
    return f;
}

dictionary *cfgparser_load(const char *path)
{
    dictionary *d;
    FILE *f;

    if (path == NULL)
        return NULL;
    f = cfg_open(path);
    if (f == NULL) {
        e_error("cannot open file %s\n", path);
        return NULL;
    }
    d = dictionary_new(0);
    if (d != NULL && cfg_read_file(d, f) != 0) {
        /* a dictionary missing a line would mislead its caller */
        dictionary_del(d);
        d = NULL;
    }
    fclose(f);
    return d;
}

void cfgparser_freedict(dictionary *d)
{
    dictionary_del(d);
}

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
