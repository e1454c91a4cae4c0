/* hmond-check-warn.cpp - what hmond would do with a configuration without a
 * word: drop a Method's arguments past the fifth, pass over a section whose
 * name holds a colon, read the tail of an overlong line as a line of its
 * own, take a file of carriage returns without line feeds as one line, read
 * a number that is none as 0 and one with text after it up to that text. It
 * looks at the bytes and the dictionary of the one load and decides nothing
 * the loader decides. */
#include "hmond-check.h"

#include <errno.h>
#include <stdint.h>
#include <string.h>

#include "cfgparser.h"
#include "healthmon.h"
#include "strlib.h"

#define HMON_CHECK_KEY_LEN (STRLIB_BUFSIZE + 16) /* section name plus ":method" */

/* Lines over CFGPARSER_LINE_MAX characters, line feed not counted. */
static int hmon_check_long_lines(const char *buf, size_t len, FILE *out)
{
    size_t at = 0;
    int line = 1;
    int found = 0;

    while (at < len) {
        const char *lf = (const char *)memchr(buf + at, '\n', len - at);
        size_t end = lf != NULL ? (size_t)(lf - buf) : len;

        if (end - at > CFGPARSER_LINE_MAX) {
            fprintf(out, "  line %d: %zu characters, over %d: the rest is read as a line of its own\n",
                    line, end - at, CFGPARSER_LINE_MAX);
            found++;
        }
        at = end + 1;
        line++;
    }
    return found;
}

static int hmon_check_line_ends(const char *buf, size_t len, FILE *out)
{
    if (memchr(buf, '\r', len) == NULL || memchr(buf, '\n', len) != NULL)
        return 0;
    fprintf(out, "  line 1: carriage returns but no line feed: the file is read as one line\n");
    return 1;
}

/* Sections stored with a colon in their name, which no section count sees. */
static int hmon_check_colon_sections(const dictionary *d, FILE *out)
{
    int found = 0;
    int i;

    for (i = 0; i < d->count; i++) {
        if (d->values[i] == NULL && strchr(d->keys[i], ':') != NULL) {
            fprintf(out, "  [%s] section name holds a colon: not read as a test\n", d->keys[i]);
            found++;
        }
    }
    return found;
}

static int hmon_check_count_tokens(const char *line)
{
    int n = 0;

    for (line += strspn(line, HMON_DELIMS); *line != '\0'; line += strspn(line, HMON_DELIMS)) {
        n++;
        line += strcspn(line, HMON_DELIMS);
    }
    return n;
}

/* Test sections, as the loader numbers them, whose Method names more
 * arguments than a run passes. */
static int hmon_check_arguments(const dictionary *d, FILE *out)
{
    char key[HMON_CHECK_KEY_LEN];
    int n = cfgparser_getnsec(d);
    int found = 0;
    int i;

    for (i = 1; i < n; i++) {
        const char *section = cfgparser_getsecname(d, i);
        const char *method;
        int tokens;

        snprintf(key, sizeof(key), "%s:%s", section, HMON_KEY_METHOD);
        method = cfgparser_getstr(d, key);
        tokens = method != NULL ? hmon_check_count_tokens(method) : 0;
        if (tokens > HMON_MAX_TOKENS) {
            fprintf(out, "  [%s] Method has %d arguments: only the first %d are passed\n",
                    section, tokens - 1, HMON_MAX_TOKENS - 1);
            found++;
        }
    }
    return found;
}

/* What hmon_check_numbers' visitor needs. */
typedef struct hmon_check_numbers_ctx {
    FILE *out;
    int found;
} hmon_check_numbers_ctx;

/* A value read as a number that is none, has text after it, or does not
 * fit, with the value it is read as: the library's own reading of it. */
static void hmon_check_number(const char *section, const char *key,
                              const hmon_config_key *known, const char *value, int32_t reads,
                              void *ctx)
{
    hmon_check_numbers_ctx *c = (hmon_check_numbers_ctx *)ctx;
    char *end;
    int read_as;

    (void)key;
    (void)reads;
    if (known == NULL || !known->number)
        return;
    errno = 0;
    read_as = dictionary_strtoint(value, &end);
    if (end == value)
        fprintf(c->out, "  [%s] %s = %s: not a number, read as %d\n", section, known->name,
                value, read_as);
    else if (errno == ERANGE)
        fprintf(c->out, "  [%s] %s = %s: out of range, read as %d\n", section, known->name,
                value, read_as);
    else if (*end != '\0')
        fprintf(c->out, "  [%s] %s = %s: read as %d, \"%s\" after it ignored\n", section,
                known->name, value, read_as, end);
    else
        return;
    c->found++;
}

/* Every value the loader reads as a number that does not read as one whole. */
static int hmon_check_numbers(const dictionary *d, FILE *out)
{
    hmon_check_numbers_ctx ctx = {out, 0};

    hmon_walk_keys(d, hmon_check_number, &ctx);
    return ctx.found;
}

int hmon_check_text_warnings(const char *text, size_t len, FILE *out)
{
    return hmon_check_line_ends(text, len, out) + hmon_check_long_lines(text, len, out);
}

int hmon_check_dict_warnings(const dictionary *d, FILE *out)
{
    return hmon_check_colon_sections(d, out) + hmon_check_arguments(d, out) +
           hmon_check_numbers(d, out);
}
