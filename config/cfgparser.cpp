/* cfgparser.cpp - reads INI text from a file, a descriptor or memory into a
 * dictionary; all three go through one line reader and one line parser. Not
 * reentrant: it shares the text helpers' buffers and takes no lock. It never
 * leaves a half-built dictionary with the caller. */
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cfgparser.h"
#include "diag.h"
#include "strlib.h"

#define CFG_LINE_SIZE (CFGPARSER_LINE_MAX + 1) /* one line read and its NUL */
#define CFG_PIECE_SIZE STRLIB_BUFSIZE    /* a section name, key or value */
#define CFG_FULLKEY_SIZE (2 * CFG_PIECE_SIZE + 1) /* section, colon, key, zero */
#define CFG_READ_BLOCK 4096              /* bytes taken from a descriptor per read */

/* What one line of the file holds once it has been parsed. */
enum cfg_line_kind { CFG_LINE_SKIP, CFG_LINE_SECTION, CFG_LINE_SETTING };

/* Copies src into dst of CFG_PIECE_SIZE bytes; pieces of a line always fit. */
static void cfg_copy_piece(char *dst, const char *src)
{
    snprintf(dst, CFG_PIECE_SIZE, "%s", src);
}

/* Copies into out the run of bytes at p that holds none of `stop`, as
 * scanf's %1024[^...] takes it; a line is shorter than the width, so the
 * run is never cut. Returns the run's length: 0 takes nothing. */
static size_t cfg_take_run(const char *p, const char *stop, char *out)
{
    size_t n = strcspn(p, stop);

    snprintf(out, CFG_PIECE_SIZE, "%.*s", (int)n, p);
    return n;
}

/* Scans key and value by the three forms in turn: double-quoted,
 * single-quoted, then bare up to a comment. The key is everything before
 * the first '=', the value starts after the blanks that follow it, and each
 * holds one byte at least. 0 when one form yields both. */
static int cfg_scan_setting(char *text, char *key, char *val)
{
    char *p = text + cfg_take_run(text, "=", key);

    if (p == text || *p != '=')
        return -1;
    p = strskp(p + 1);
    if (*p == '"' && cfg_take_run(p + 1, "\"", val) > 0)
        return 0;
    if (*p == '\'' && cfg_take_run(p + 1, "'", val) > 0)
        return 0;
    return cfg_take_run(p, ";#", val) > 0 ? 0 : -1;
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
    if (text[0] == '[' && cfg_take_run(text + 1, "]", key) > 0) {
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

/* One load in progress: the dictionary being filled, the current section
 * and the line being gathered, cut as fgets cuts it. */
struct cfg_reader {
    dictionary *d;
    size_t used;                  /* bytes gathered in line */
    int out_of_memory;            /* set when a store failed */
    char line[CFG_LINE_SIZE];
    char section[CFG_PIECE_SIZE];
};

/* Hands the gathered line to the parser; -1 when memory ran out. A NUL
 * byte inside it ends its text, as it ends the text fgets gives. */
static int cfg_end_line(struct cfg_reader *r)
{
    r->line[r->used] = '\0';
    r->used = 0;
    if (cfg_store_line(r->d, r->line, r->section) != 0) {
        r->out_of_memory = 1;
        return -1;
    }
    return 0;
}

/* Cuts n bytes into lines that end after a line feed or after 1023
 * characters, whichever comes first, and stores each; -1 when memory ran
 * out. A line still open at the end waits for the next bytes. */
static int cfg_feed(struct cfg_reader *r, const char *bytes, size_t n)
{
    while (n > 0) {
        size_t take = CFG_LINE_SIZE - 1 - r->used;
        const char *lf;

        if (take > n)
            take = n;
        lf = (const char *)memchr(bytes, '\n', take);
        if (lf != NULL)
            take = (size_t)(lf - bytes) + 1;
        memcpy(r->line + r->used, bytes, take);
        r->used += take;
        bytes += take;
        n -= take;
        if ((lf != NULL || r->used == CFG_LINE_SIZE - 1) && cfg_end_line(r) != 0)
            return -1;
    }
    return 0;
}

/* The end of the input: a last line without line feed counts as a line. */
static int cfg_finish(struct cfg_reader *r)
{
    return r->used > 0 ? cfg_end_line(r) : 0;
}

/* Starts a load into a new dictionary; -1 when memory runs out. */
static int cfg_begin(struct cfg_reader *r)
{
    r->d = dictionary_new(0);
    r->used = 0;
    r->out_of_memory = 0;
    r->section[0] = '\0';
    return r->d != NULL ? 0 : -1;
}

/* Ends a load that failed: a dictionary missing a line would mislead its
 * caller. */
static dictionary *cfg_abandon(struct cfg_reader *r)
{
    dictionary_del(r->d);
    r->d = NULL;
    return NULL;
}

/* One read of at most CFG_READ_BLOCK bytes that are still allowed by the
 * limit, and one byte beyond it so that a longer input shows; EINTR is
 * retried. */
static ssize_t cfg_read_block(int fd, char *block, size_t allowed)
{
    size_t want = allowed < CFG_READ_BLOCK ? allowed + 1 : CFG_READ_BLOCK;
    ssize_t n;

    do {
        n = read(fd, block, want);
    } while (n < 0 && errno == EINTR);
    return n;
}

/* Reads fd to its end into r. 0 at the end of the input; -1 with errno
 * when memory ran out (ENOMEM, and r->out_of_memory set), a read failed
 * (its errno; the line being gathered is dropped, as fgets drops it) or
 * more than max_bytes came (EFBIG). */
static int cfg_read_fd(struct cfg_reader *r, int fd, size_t max_bytes)
{
    char block[CFG_READ_BLOCK];
    size_t total = 0;
    ssize_t n;

    while ((n = cfg_read_block(fd, block, max_bytes - total)) > 0) {
        total += (size_t)n;
        if (total > max_bytes) {
            errno = EFBIG;
            return -1;
        }
        if (cfg_feed(r, block, (size_t)n) != 0)
            break;
    }
    if (n == 0 && !r->out_of_memory)
        cfg_finish(r);
    if (r->out_of_memory) {
        errno = ENOMEM;
        return -1;
    }
    return n < 0 ? -1 : 0;
}

/* Opens path for reading, close-on-exec. A directory counts as a file that
 * cannot be opened: reading it would yield an empty configuration and let a
 * wrong path pass for a file without tests. */
static int cfg_open(const char *path)
{
    struct stat st;
    int fd = open(path, O_RDONLY | O_CLOEXEC);

    if (fd < 0)
        return -1;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

dictionary *cfgparser_load(const char *path)
{
    struct cfg_reader r;
    int fd;

    if (path == NULL)
        return NULL;
    fd = cfg_open(path);
    if (fd < 0) {
        e_error("cannot open file %s\n", path);
        return NULL;
    }
    if (cfg_begin(&r) != 0) {
        close(fd);
        return NULL;
    }
    /* a read error ends the reading like the end of the file */
    if (cfg_read_fd(&r, fd, SIZE_MAX) != 0 && r.out_of_memory)
        cfg_abandon(&r);
    close(fd);
    return r.d;
}

dictionary *cfgparser_load_fd(int fd, size_t max_bytes)
{
    struct cfg_reader r;

    if (cfg_begin(&r) != 0) {
        errno = ENOMEM;
        return NULL;
    }
    if (cfg_read_fd(&r, fd, max_bytes) != 0) {
        int saved = errno;

        cfg_abandon(&r);
        errno = saved;
        return NULL;
    }
    return r.d;
}

dictionary *cfgparser_load_mem(const char *buf, size_t len)
{
    struct cfg_reader r;

    if (buf == NULL && len > 0)
        return NULL;
    if (cfg_begin(&r) != 0)
        return NULL;
    if (cfg_feed(&r, buf, len) != 0 || cfg_finish(&r) != 0)
        return cfg_abandon(&r);
    return r.d;
}

void cfgparser_freedict(dictionary *d)
{
    dictionary_del(d);
}
