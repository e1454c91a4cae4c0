/* host_status_read.cpp - reads hmond.status.json back into a snapshot for
 * hmonctl: a bounded read of a regular file, then the members that
 * host_status_schema.cpp lists (others are skipped). Nothing in the file
 * can overrun a field or make the reader hang. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "client_internal.h"
#include "host_client.h"

// The status file is loaded whole into memory and parsed in one pass into a hostplat_status.
// hostplat_status_load opens and reads it, then hostplat_status_parse walks the top object through
// json_top_member, which treats tests, format and pid itself and looks other names up in a field
// table. The table gives each value's kind and its offset in the target struct, so json_value
// serves both the snapshot and the test entries. The first error is kept in the shared reader
// state. A loaded status owns its text and its tests array until hostplat_status_free.
#define STATUS_WORD_LEN    32 /* longest word value */
#define STATUS_TESTS_START 16

// A linear search of a table ended by an entry with a null name; NULL tells the caller to skip the
// member.
static const hostplat_field *json_field(const hostplat_field *fields, const char *name)
{
    for (; fields->name != NULL; fields++) {
        if (strcmp(fields->name, name) == 0)
            return fields;
    }
    return NULL;
}

/* A word member: one of the table's words, or the number itself. */
static int json_word_value(hostplat_json *in, const hostplat_field *f, int64_t *v)
{
    char word[STATUS_WORD_LEN];
    const hostplat_word *w;

    hostplat_json_ws(in);
    // Only a quote starts a word. Anything else is read as a number, so a value without a word in
    // the table can still be read back.
    if (in->p >= in->end || *in->p != '"')
        return hostplat_json_integer(in, v);
    if (hostplat_json_string(in, word, sizeof(word)) != 0)
        return -1;
    for (w = f->words; w->word != NULL; w++) {
        if (strcmp(w->word, word) == 0) {
            *v = w->value;
            return 0;
        }
    }
    return hostplat_json_fail(in, "%s: unknown word %s", f->name, word);
}

/* One member's value into its place in `base`. */
static int json_value(hostplat_json *in, const hostplat_field *f, char *base)
{
    int64_t v = 0;
    int32_t v32;

    // Text is decoded straight into the struct, with the field's size as the limit, terminator
    // included.
    if (f->kind == HOSTPLAT_F_TEXT)
        return hostplat_json_string(in, base + f->offset, f->size);
    if (f->kind == HOSTPLAT_F_BOOL) {
        if (hostplat_json_word(in, "true"))
            v = 1;
        else if (!hostplat_json_word(in, "false"))
            return hostplat_json_fail(in, "%s: not true or false", f->name);
    } else if (f->kind == HOSTPLAT_F_WORD) {
        // The word's number lands in v and then passes the same range check as a plain number.
        if (json_word_value(in, f, &v) != 0)
            return -1;
    } else if (!(f->kind == HOSTPLAT_F_TIME && hostplat_json_word(in, "null")) &&
               hostplat_json_integer(in, &v) != 0) {
        return -1;
    }
    // These two kinds are stored in 64 bits and leave before the 32-bit check. A time given as
    // null arrives here with v still 0.
    if (f->kind == HOSTPLAT_F_INT64 || f->kind == HOSTPLAT_F_TIME) {
        memcpy(base + f->offset, &v, sizeof(v));
        return 0;
    }
    // The upper limit depends on the kind: 3000000000 fits HOSTPLAT_F_UINT32 but is refused for
    // the other 32-bit kinds, whose limit is 2147483647.
    if (v < INT32_MIN || v > (int64_t)UINT32_MAX ||
        (f->kind != HOSTPLAT_F_UINT32 && v > INT32_MAX))
        return hostplat_json_fail(in, "%s: out of range", f->name);
    // Going through uint32_t keeps the bit pattern, so 4294967295 is stored as 0xFFFFFFFF and one
    // copy serves signed and unsigned fields.
    v32 = (int32_t)(uint32_t)v;
    memcpy(base + f->offset, &v32, sizeof(v32));
    return 0;
}

/* A member of the table, or one to skip. */
static int json_table_member(hostplat_json *in, const hostplat_field *fields, void *base,
                             const char *name)
{
    // An unknown name is no error, but its value must still be consumed, or the reader would stand
    // in the middle of it when it looks for the next comma.
    const hostplat_field *f = json_field(fields, name);

    return f != NULL ? json_value(in, f, (char *)base) : hostplat_json_skip(in, 1);
}

static int json_test_member(hostplat_json *in, const char *name, void *ctx)
{
    return json_table_member(in, hostplat_test_fields, ctx, name);
}

// Relies on st being zeroed by hostplat_status_parse: count starts at 0, in step with the local
// cap. On failure the array stays in st for the caller to free.
static int json_tests(hostplat_json *in, hostplat_status *st)
{
    uint32_t cap = 0;

    if (st->tests != NULL)
        return hostplat_json_fail(in, "tests given twice");
    if (hostplat_json_expect(in, '[') != 0)
        return -1;
    if (hostplat_json_take(in, ']'))
        return 0;
    do {
        if (st->snap.count == HOSTPLAT_STATUS_MAX_TESTS)
            return hostplat_json_fail(in, "more than %d tests", HOSTPLAT_STATUS_MAX_TESTS);
        if (st->snap.count == cap) {
            // Capacity doubles from 16 to 32 to 64, so appending stays cheap without knowing the
            // number of tests beforehand.
            uint32_t grown_cap = cap == 0 ? STATUS_TESTS_START : cap * 2;
            hmon_status_test *grown = (hmon_status_test *)realloc(
                st->tests, (size_t)grown_cap * sizeof(*grown));
            if (grown == NULL)
                return hostplat_json_fail(in, "out of memory");
            // Stored at once, because realloc may have moved the block and an error further on
            // must free the new one.
            st->tests = grown;
            cap = grown_cap;
        }
        // realloc leaves new room unset; zeroing it makes members absent from the file read as 0.
        memset(&st->tests[st->snap.count], 0, sizeof(*st->tests));
        if (hostplat_json_object(in, json_test_member, &st->tests[st->snap.count]) != 0)
            return -1;
        // Counted only once its object was read whole, so a half-read entry stays outside count.
        st->snap.count++;
    } while (hostplat_json_take(in, ','));
    return hostplat_json_expect(in, ']');
}

static int json_top_member(hostplat_json *in, const char *name, void *ctx)
{
    hostplat_status *st = (hostplat_status *)ctx;
    int64_t v;

    if (strcmp(name, HOSTPLAT_STATUS_MEMBER_TESTS) == 0)
        return json_tests(in, st);
    if (strcmp(name, HOSTPLAT_STATUS_MEMBER_FORMAT) == 0) {
        if (hostplat_json_integer(in, &v) != 0)
            return -1;
        // Out-of-range numbers become -1 before narrowing, so a large value cannot wrap into a
        // valid-looking format.
        st->format = v > INT32_MAX || v < 0 ? -1 : (int)v;
        return 0;
    }
    if (strcmp(name, HOSTPLAT_STATUS_MEMBER_PID) == 0) {
        if (hostplat_json_integer(in, &v) != 0)
            return -1;
        st->pid = v > INT32_MAX || v <= 0 ? -1 : (long)v; /* no process has 0 */
        return 0;
    }
    return json_table_member(in, hostplat_snapshot_fields, &st->snap, name);
}

// Clears st without freeing, so it must not hold an earlier result. After a failure st may still
// own a partial tests array, which hostplat_status_free releases.
int hostplat_status_parse(const char *text, size_t len, hostplat_status *st, char *err,
                          size_t errlen)
{
    hostplat_json in = {text, text + len, err, errlen, 0};

    memset(st, 0, sizeof(*st));
    if (hostplat_json_object(&in, json_top_member, st) == 0) {
        hostplat_json_ws(&in);
        // The format is judged after the whole object, so its place among the members does not
        // matter.
        if (in.p != in.end)
            hostplat_json_fail(&in, "text after the object");
        else if (st->format != HOSTPLAT_STATUS_FORMAT)
            hostplat_json_fail(&in, "format %d, not %d", st->format, HOSTPLAT_STATUS_FORMAT);
    }
    // Set only now, since the array could move while it grew. This is a second pointer to the same
    // block, which is freed through st->tests.
    st->snap.tests = st->tests;
    return in.failed ? -1 : 0;
}

void hostplat_status_free(hostplat_status *st)
{
    free(st->tests);
    free(st->text);
    memset(st, 0, sizeof(*st));
}

/* Reads the whole of `fd`, a regular file of at most HOSTPLAT_STATUS_MAX
 * bytes, into a new NUL-terminated buffer. */
static char *status_slurp(int fd, size_t *len, char *err, size_t errlen)
{
    struct stat st;
    size_t cap;
    char *buf;
    ssize_t n;

    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        snprintf(err, errlen, "not a regular file");
        return NULL;
    }
    // Checked before the allocation, so the file's size cannot dictate how much memory is taken.
    if (st.st_size > HOSTPLAT_STATUS_MAX) {
        snprintf(err, errlen, "larger than %ld bytes", HOSTPLAT_STATUS_MAX);
        return NULL;
    }
    cap = (size_t)st.st_size + 1; /* one more, to see a file that grew */
    buf = (char *)malloc(cap);
    if (buf == NULL) {
        snprintf(err, errlen, "out of memory");
        return NULL;
    }
    *len = 0;
    // read may return less than asked, hence the loop. It ends at end of file or when the buffer
    // is full.
    while (*len < cap && (n = read(fd, buf + *len, cap - *len)) != 0) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            snprintf(err, errlen, "read: %s", strerror(errno));
            free(buf);
            return NULL;
        }
        *len += (size_t)n;
    }
    // A 100-byte file gets 101 bytes: reading 100 leaves room for the terminator, while 101 means
    // it grew. One that shrank just gives a smaller length.
    if (*len == cap) {
        snprintf(err, errlen, "changed while it was read");
        free(buf);
        return NULL;
    }
    buf[*len] = '\0';
    return buf;
}

int hostplat_status_load(const char *path, hostplat_status *st, char *err, size_t errlen)
{
    char why[HOSTPLAT_ERR_LEN];
    char *text;
    size_t len = 0;
    // O_NONBLOCK keeps a FIFO without a writer from blocking the open, before fstat can refuse it.
    // O_NOFOLLOW refuses a link as the last path component.
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);

    memset(st, 0, sizeof(*st));
    if (fd < 0) {
        snprintf(err, errlen, "%s: %s", path, strerror(errno));
        return -1;
    }
    // The reason goes to a separate buffer, so that the path can be put before it in err without a
    // buffer being formatted into itself.
    text = status_slurp(fd, &len, why, sizeof(why));
    close(fd);
    if (text == NULL) {
        snprintf(err, errlen, "%s: %s", path, why);
        return -1;
    }
    if (hostplat_status_parse(text, len, st, why, sizeof(why)) != 0) {
        snprintf(err, errlen, "%s: %s", path, why);
        hostplat_status_free(st);
        // st does not own the text yet, so hostplat_status_free above did not release it.
        free(text);
        return -1;
    }
    // Handed over only after parsing, which zeroes st and would lose the pointer.
    st->text = text;
    st->len = len;
    return 0;
}
