/* host_status_json.cpp - turns a status snapshot into the text of
 * hmond.status.json, member by member as host_status_schema.cpp lists them.
 * It only formats: it never touches a file, and it never writes a byte that
 * is not valid JSON in UTF-8, whatever the snapshot's text fields hold. */
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host_internal.h"
#include "host_platform.h"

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

static void buf_int(hostplat_buf *b, int64_t v)
{
    char num[JSON_NUM_LEN];
    int n = snprintf(num, sizeof(num), "%" PRId64, v);

    buf_add(b, num, (size_t)n);
}

/* Appends one JSON string: `s` up to its NUL or `max` bytes, escaped. */
static void buf_string(hostplat_buf *b, const char *s, size_t max)
{
    const unsigned char *p = (const unsigned char *)s;
    size_t n = strnlen(s, max);
    size_t i = 0;

    buf_add(b, "\"", 1);
    while (i < n) {
        size_t len = hostplat_utf8_len(p + i, n - i);
        char esc[8];

        if (len == 0) {
            buf_puts(b, JSON_REPLACEMENT);
            i++;
        } else if (p[i] == '"' || p[i] == '\\') {
            esc[0] = '\\';
            esc[1] = (char)p[i++];
            buf_add(b, esc, 2);
        } else if (p[i] < 0x20 || p[i] == 0x7F) {
            snprintf(esc, sizeof(esc), "\\u%04x", p[i++]);
            buf_add(b, esc, 6);
        } else {
            buf_add(b, (const char *)p + i, len);
            i += len;
        }
    }
    buf_add(b, "\"", 1);
}

static void buf_member(hostplat_buf *b, const char *indent, const char *name, int first)
{
    if (!first)
        buf_add(b, ",\n", 2);
    buf_puts(b, indent);
    buf_string(b, name, strlen(name));
    buf_add(b, ": ", 2);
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
        buf_string(b, word, strlen(word));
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

int hostplat_status_to_json(const hmon_status_snapshot *snap, long pid, hostplat_buf *out)
{
    out->len = 0;
    out->failed = 0;
    buf_add(out, "{\n", 2);
    buf_member(out, "  ", HOSTPLAT_STATUS_MEMBER_FORMAT, 1);
    buf_int(out, HOSTPLAT_STATUS_FORMAT);
    buf_member(out, "  ", HOSTPLAT_STATUS_MEMBER_PID, 0);
    buf_int(out, pid);
    buf_fields(out, hostplat_snapshot_fields, snap, "  ", 0);
    buf_tests(out, snap);
    buf_add(out, "\n}\n", 3);
    return out->failed ? -1 : 0;
}
