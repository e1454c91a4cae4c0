/* host_json.cpp - a strict reader of JSON text for the status file: blanks,
 * strings (escapes decoded to UTF-8), whole numbers, true/false/null, and
 * objects and arrays. It takes its input as hostile: it never reads past the
 * end it is given, never nests without bound and never fills a buffer past
 * its size. */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "client_internal.h"

#define JSON_MAX_DEPTH 8  /* nesting a skipped value may have */
#define JSON_KEY_LEN   64 /* longest member name worth reading */

/* Records the first error only; returns -1. */
int hostplat_json_fail(hostplat_json *in, const char *fmt, ...)
{
    va_list ap;

    if (!in->failed && in->err != NULL && in->errlen > 0) {
        va_start(ap, fmt);
        vsnprintf(in->err, in->errlen, fmt, ap);
        va_end(ap);
    }
    in->failed = 1;
    return -1;
}

void hostplat_json_ws(hostplat_json *in)
{
    while (in->p < in->end && (*in->p == ' ' || *in->p == '\t' || *in->p == '\n' || *in->p == '\r'))
        in->p++;
}

/* Skips blanks and takes `c` when it comes next. Returns 1 when taken. */
int hostplat_json_take(hostplat_json *in, char c)
{
    hostplat_json_ws(in);
    if (in->p < in->end && *in->p == c) {
        in->p++;
        return 1;
    }
    return 0;
}

int hostplat_json_expect(hostplat_json *in, char c)
{
    return hostplat_json_take(in, c) ? 0 : hostplat_json_fail(in, "expected '%c' at byte %ld", c,
                                            (long)(in->end - in->p));
}

static int json_hex4(hostplat_json *in, uint32_t *cp)
{
    int i;

    *cp = 0;
    if (in->end - in->p < 4)
        return hostplat_json_fail(in, "short \\u escape");
    for (i = 0; i < 4; i++) {
        char c = *in->p++;
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0)
            return hostplat_json_fail(in, "bad \\u escape");
        *cp = (*cp << 4) | (uint32_t)d;
    }
    return 0;
}

/* A \u escape, a surrogate pair taken whole; never U+0000. */
static int json_unicode(hostplat_json *in, uint32_t *cp)
{
    uint32_t low;

    if (json_hex4(in, cp) != 0)
        return -1;
    if (*cp >= 0xD800 && *cp <= 0xDBFF) {
        if (in->end - in->p < 2 || in->p[0] != '\\' || in->p[1] != 'u')
            return hostplat_json_fail(in, "lone surrogate");
        in->p += 2;
        if (json_hex4(in, &low) != 0 || low < 0xDC00 || low > 0xDFFF)
            return hostplat_json_fail(in, "bad surrogate pair");
        *cp = 0x10000 + ((*cp - 0xD800) << 10) + (low - 0xDC00);
    } else if ((*cp >= 0xDC00 && *cp <= 0xDFFF) || *cp == 0) {
        return hostplat_json_fail(in, "bad \\u escape");
    }
    return 0;
}

static size_t json_utf8(uint32_t cp, char out[4])
{
    if (cp < 0x80) {
        out[0] = (char)cp;
        return 1;
    }
    if (cp < 0x800) {
        out[0] = (char)(0xC0 | (cp >> 6));
        out[1] = (char)(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = (char)(0xE0 | (cp >> 12));
        out[1] = (char)(0x80 | ((cp >> 6) & 0x3F));
        out[2] = (char)(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = (char)(0xF0 | (cp >> 18));
    out[1] = (char)(0x80 | ((cp >> 12) & 0x3F));
    out[2] = (char)(0x80 | ((cp >> 6) & 0x3F));
    out[3] = (char)(0x80 | (cp & 0x3F));
    return 4;
}

/* One escape after the backslash, decoded into `out`; returns its length,
 * or 0 on a bad escape (in->failed set). */
static size_t json_escape(hostplat_json *in, char out[4])
{
    static const char from[] = "\"\\/bfnrt";
    static const char to[] = "\"\\/\b\f\n\r\t";
    const char *hit;
    uint32_t cp;

    if (in->p >= in->end) {
        hostplat_json_fail(in, "unended string");
        return 0;
    }
    hit = *in->p != '\0' ? strchr(from, *in->p) : NULL;
    if (hit != NULL) {
        in->p++;
        out[0] = to[hit - from];
        return 1;
    }
    if (*in->p++ != 'u') {
        hostplat_json_fail(in, "bad escape");
        return 0;
    }
    if (json_unicode(in, &cp) != 0)
        return 0;
    return json_utf8(cp, out);
}

/* A string into `out` (`size` bytes, NUL-terminated); a null `out` skips
 * it. Fails when it does not fit. */
int hostplat_json_string(hostplat_json *in, char *out, size_t size)
{
    size_t len = 0;

    if (hostplat_json_expect(in, '"') != 0)
        return -1;
    while (in->p < in->end && *in->p != '"') {
        char piece[4];
        size_t n = 1;

        if ((unsigned char)*in->p < 0x20)
            return hostplat_json_fail(in, "control byte in a string");
        if (*in->p == '\\') {
            in->p++;
            n = json_escape(in, piece);
            if (in->failed)
                return -1;
        } else {
            piece[0] = *in->p++;
        }
        if (out != NULL && len + n >= size)
            return hostplat_json_fail(in, "string longer than %lu bytes", (unsigned long)size - 1);
        if (out != NULL)
            memcpy(out + len, piece, n);
        len += n;
    }
    if (in->p >= in->end)
        return hostplat_json_fail(in, "unended string");
    in->p++;
    if (out != NULL)
        out[len] = '\0';
    return 0;
}

/* An integer: optional minus, digits, nothing fractional. */
int hostplat_json_integer(hostplat_json *in, int64_t *v)
{
    int neg;
    uint64_t mag = 0;
    int digits = 0;

    hostplat_json_ws(in);
    neg = in->p < in->end && *in->p == '-';
    in->p += neg;
    while (in->p < in->end && *in->p >= '0' && *in->p <= '9') {
        mag = mag * 10 + (uint64_t)(*in->p++ - '0');
        if (mag > (uint64_t)INT64_MAX / 10)
            return hostplat_json_fail(in, "number out of range");
        digits++;
    }
    if (digits == 0 || (in->p < in->end && (*in->p == '.' || *in->p == 'e' || *in->p == 'E')))
        return hostplat_json_fail(in, "not a whole number");
    *v = neg ? -(int64_t)mag : (int64_t)mag;
    return 0;
}

int hostplat_json_word(hostplat_json *in, const char *word)
{
    size_t n = strlen(word);

    hostplat_json_ws(in);
    if ((size_t)(in->end - in->p) < n || memcmp(in->p, word, n) != 0)
        return 0;
    in->p += n;
    return 1;
}

/* Skips one value of any kind, nested at most JSON_MAX_DEPTH deep. */
int hostplat_json_skip(hostplat_json *in, int depth)
{
    char open;
    int64_t ignored;

    if (depth > JSON_MAX_DEPTH)
        return hostplat_json_fail(in, "nested too deep");
    hostplat_json_ws(in);
    if (in->p >= in->end)
        return hostplat_json_fail(in, "value missing");
    if (*in->p == '"')
        return hostplat_json_string(in, NULL, 0);
    if (hostplat_json_word(in, "true") || hostplat_json_word(in, "false") || hostplat_json_word(in, "null"))
        return 0;
    if (*in->p != '{' && *in->p != '[')
        return hostplat_json_integer(in, &ignored);
    open = *in->p++;
    if (hostplat_json_take(in, open == '{' ? '}' : ']'))
        return 0;
    do {
        if (open == '{' && (hostplat_json_string(in, NULL, 0) != 0 || hostplat_json_expect(in, ':') != 0))
            return -1;
        if (hostplat_json_skip(in, depth + 1) != 0)
            return -1;
    } while (hostplat_json_take(in, ','));
    return hostplat_json_expect(in, open == '{' ? '}' : ']');
}

/* An object: each member's name handed to `fn`, which reads its value. */
int hostplat_json_object(hostplat_json *in, hostplat_json_member_fn fn, void *ctx)
{
    char name[JSON_KEY_LEN];

    if (hostplat_json_expect(in, '{') != 0)
        return -1;
    if (hostplat_json_take(in, '}'))
        return 0;
    do {
        if (hostplat_json_string(in, name, sizeof(name)) != 0 || hostplat_json_expect(in, ':') != 0 ||
            fn(in, name, ctx) != 0)
            return -1;
    } while (hostplat_json_take(in, ','));
    return hostplat_json_expect(in, '}');
}

