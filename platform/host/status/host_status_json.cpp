/* host_status_json.cpp - turns a status snapshot into the text of
 * hmond.status.json, member by member as host_status_schema.cpp lists them.
 * It only formats: it never touches a file, and it never writes a byte that
 * is not valid JSON in UTF-8, whatever the snapshot's text fields hold. */
#include <stdlib.h>
#include <string.h>

#include "host_internal.h"
#include "host_platform.h"
#include "platform_text.h"

#define JSON_BUF_START 4096 /* first allocation; doubled as needed */
#define JSON_NUM_LEN   32   /* room for any 64-bit number */
#define JSON_REPLACEMENT "\xEF\xBF\xBD" /* U+FFFD, for bytes that are not UTF-8 */

/* Makes room for `more` bytes and a NUL. Returns 0, or -1 (failed set). */
static int buf_room(hostplat_buf *b, size_t more)
{
    size_t want = b->len + more + 1;
    size_t cap = b->cap > 0 ? b->cap : JSON_BUF_START;
    char *grown;

    if (b->failed)
        return -1;
    if (want <= b->cap)
        return 0;
    while (cap < want)
        cap *= 2;
    grown = (char *)realloc(b->data, cap);
    if (grown == NULL) {
        b->failed = 1;
        return -1;
    }
    b->data = grown;
    b->cap = cap;
    return 0;
}

static void buf_add(hostplat_buf *b, const char *s, size_t n)
{
    if (buf_room(b, n) != 0)
        return;
    memcpy(b->data + b->len, s, n);
    b->len += n;
    b->data[b->len] = '\0';
}

static void buf_puts(hostplat_buf *b, const char *s)
{
    buf_add(b, s, strlen(s));
}

/* Appends `v` in decimal, the digits made from the end backwards. */
static void buf_int(hostplat_buf *b, int64_t v)
{
    char num[JSON_NUM_LEN];
    char *at = num + sizeof(num);
    uint64_t mag = v < 0 ? 0 - (uint64_t)v : (uint64_t)v;

    do {
        *--at = (char)('0' + mag % 10);
        mag /= 10;
    } while (mag != 0);
    if (v < 0)
        *--at = '-';
    buf_add(b, at, (size_t)(num + sizeof(num) - at));
}

/* 1 for a byte a JSON string must hold as an escape. */
static int json_must_escape(unsigned char c)
{
    return c < 0x20 || c == 0x7F || c == '"' || c == '\\';
}

/* How many of the n bytes at p go into a string as they are: whole UTF-8
 * characters that need no escape, at most `room` bytes of them. */
static size_t json_plain_run(const unsigned char *p, size_t n, size_t room)
{
    size_t i = 0;

    while (i < n) {
        size_t len = p[i] < 0x80 ? !json_must_escape(p[i]) : hmon_utf8_len(p + i, n - i);

        if (len == 0 || len > room - i)
            break;
        i += len;
    }
    return i;
}

/* Appends the escape for byte c: \" or \\, else \u00XX. */
static void buf_escape(hostplat_buf *b, unsigned char c)
{
    static const char hex[] = "0123456789abcdef";
    char esc[HOSTPLAT_JSON_ESCAPE_MAX] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};

    if (c == '"' || c == '\\') {
        esc[1] = (char)c;
        buf_add(b, esc, 2);
    } else {
        buf_add(b, esc, sizeof(esc));
    }
}

/* Appends one JSON string: `s` up to its NUL or `max` bytes, escaped, and
 * cut in whole characters so that what a reader decodes, replacements
 * included, fits a field of `max` bytes with its NUL. What needs neither
 * escape nor replacement goes in whole runs. */
static void buf_string(hostplat_buf *b, const char *s, size_t max)
{
    const unsigned char *p = (const unsigned char *)s;
    size_t n = strnlen(s, max);
    size_t room = max > 0 ? max - 1 : 0; /* decoded bytes left */
    size_t i = 0;

    buf_add(b, "\"", 1);
    while (i < n) {
        size_t run = json_plain_run(p + i, n - i, room);

        if (run > 0) {
            buf_add(b, s + i, run);
            i += run;
            room -= run;
        } else if (hmon_utf8_len(p + i, n - i) == 0 && room >= sizeof(JSON_REPLACEMENT) - 1) {
            buf_add(b, JSON_REPLACEMENT, sizeof(JSON_REPLACEMENT) - 1);
            room -= sizeof(JSON_REPLACEMENT) - 1;
            i++;
        } else if (json_must_escape(p[i]) && room >= 1) {
            buf_escape(b, p[i++]);
            room--;
        } else {
            break; /* the next character does not fit */
        }
    }
    buf_add(b, "\"", 1);
}

/* A member's name and what stands before its value, in one piece: the
 * schema's names are plain words that need no escape. */
static void buf_member(hostplat_buf *b, const char *indent, const char *name, int first)
{
    size_t ni = strlen(indent);
    size_t nn = strlen(name);
    char *at;

    if (buf_room(b, HOSTPLAT_JSON_MEMBER_PUNCT + ni + nn) != 0)
        return;
    at = b->data + b->len;
    if (!first) {
        *at++ = ',';
        *at++ = '\n';
    }
    memcpy(at, indent, ni);
    at += ni;
    *at++ = '"';
    memcpy(at, name, nn);
    at += nn;
    memcpy(at, "\": ", 3);
    at += 3;
    b->len = (size_t)(at - b->data);
    b->data[b->len] = '\0';
}

/* One value, read from `base` as the field describes it. */
static void buf_value(hostplat_buf *b, const hostplat_field *f, const char *base)
{
    int32_t i32;
    uint32_t u32;
    int64_t i64;
    const char *word;

    switch (f->kind) {
    case HOSTPLAT_F_UINT32:
        memcpy(&u32, base + f->offset, sizeof(u32));
        buf_int(b, u32);
        return;
    case HOSTPLAT_F_INT64:
    case HOSTPLAT_F_TIME:
        memcpy(&i64, base + f->offset, sizeof(i64));
        if (f->kind == HOSTPLAT_F_TIME && i64 == 0)
            buf_puts(b, "null");
        else
            buf_int(b, i64);
        return;
    case HOSTPLAT_F_TEXT:
        buf_string(b, base + f->offset, f->size);
        return;
    default:
        break;
    }
    memcpy(&i32, base + f->offset, sizeof(i32));
    word = f->kind == HOSTPLAT_F_WORD ? hostplat_word_of(f->words, i32) : NULL;
    if (f->kind == HOSTPLAT_F_BOOL)
        buf_puts(b, i32 != 0 ? "true" : "false");
    else if (word != NULL)
        buf_string(b, word, strlen(word) + 1);
    else
        buf_int(b, i32);
}

static void buf_fields(hostplat_buf *b, const hostplat_field *fields, const void *base,
                       const char *indent, int first)
{
    for (; fields->name != NULL; fields++, first = 0) {
        buf_member(b, indent, fields->name, first);
        buf_value(b, fields, (const char *)base);
    }
}

/* Each member on a line of its own, so the raw file reads as a list. */
static void buf_tests(hostplat_buf *b, const hmon_status_snapshot *snap)
{
    uint32_t i;

    buf_member(b, "  ", HOSTPLAT_STATUS_MEMBER_TESTS, 0);
    buf_add(b, "[", 1);
    for (i = 0; i < snap->count; i++) {
        buf_add(b, i == 0 ? "\n    {\n" : ",\n    {\n", i == 0 ? 7 : 8);
        buf_fields(b, hostplat_test_fields, &snap->tests[i], "      ", 1);
        buf_add(b, "\n    }", 6);
    }
    buf_puts(b, snap->count > 0 ? "\n  ]" : "]");
}

int hostplat_status_to_json(const hmon_status_snapshot *snap, long pid, int64_t started,
                            hostplat_buf *out)
{
    out->len = 0;
    out->failed = 0;
    buf_add(out, "{\n", 2);
    buf_member(out, "  ", HOSTPLAT_STATUS_MEMBER_FORMAT, 1);
    buf_int(out, HOSTPLAT_STATUS_FORMAT);
    buf_member(out, "  ", HOSTPLAT_STATUS_MEMBER_PID, 0);
    buf_int(out, pid);
    buf_member(out, "  ", HOSTPLAT_STATUS_MEMBER_STARTED, 0);
    buf_int(out, started);
    buf_fields(out, hostplat_snapshot_fields, snap, "  ", 0);
    buf_tests(out, snap);
    buf_add(out, "\n}\n", 3);
    return out->failed ? -1 : 0;
}
