/* platform_text.cpp - shows text that came from outside (a file, a peer, a
 * test) so that a terminal prints it and never takes it as a command. It
 * holds no state and calls nothing outside the C library. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "platform_text.h"

#define TEXT_C0_END   0x20 /* below: the C0 controls */
#define TEXT_DEL      0x7F
#define TEXT_C1_FIRST 0x80 /* U+0080-U+009F: the C1 controls */
#define TEXT_C1_LAST  0x9F
#define TEXT_ESC_LEN  4    /* "\xNN" */

size_t hmon_utf8_len(const unsigned char *p, size_t n)
{
    uint32_t cp;
    size_t len;
    size_t i;

    if (n == 0)
        return 0;
    if (p[0] < 0x80)
        return 1;
    if (p[0] >= 0xC2 && p[0] <= 0xDF)
        len = 2, cp = p[0] & 0x1Fu;
    else if (p[0] >= 0xE0 && p[0] <= 0xEF)
        len = 3, cp = p[0] & 0x0Fu;
    else if (p[0] >= 0xF0 && p[0] <= 0xF4)
        len = 4, cp = p[0] & 0x07u;
    else
        return 0;
    if (len > n)
        return 0;
    for (i = 1; i < len; i++) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (p[i] & 0x3Fu);
    }
    /* Overlong forms, surrogates and anything past U+10FFFF are not UTF-8. */
    if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
        return 0;
    return len;
}

int hmon_utf8_steers(const unsigned char *p, size_t len)
{
    uint32_t cp;

    if (len == 1)
        return p[0] < TEXT_C0_END || p[0] == TEXT_DEL;
    if (len == 2) {
        cp = ((uint32_t)(p[0] & 0x1F) << 6) | (p[1] & 0x3Fu);
        return cp <= TEXT_C1_LAST || cp == 0x061C; /* C1 controls, the Arabic letter mark */
    }
    if (len != 3)
        return 0;
    cp = ((uint32_t)(p[0] & 0x0F) << 12) | ((uint32_t)(p[1] & 0x3F) << 6) | (p[2] & 0x3Fu);
    return (cp >= 0x200E && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069);
}

/* Whether the character of `len` bytes at p is shown escaped: a control,
 * or no character at all (len 0). A two-byte sequence from 0xC2 0x80 to
 * 0xC2 0x9F is a C1 control. */
static int text_escaped(const unsigned char *p, size_t len)
{
    if (len == 0)
        return 1;
    if (len == 1)
        return p[0] < TEXT_C0_END || p[0] == TEXT_DEL;
    return len == 2 && p[0] == 0xC2 && p[1] >= TEXT_C1_FIRST && p[1] <= TEXT_C1_LAST;
}

char *hmon_text_shown(char *out, size_t outlen, const char *text, size_t len, int quote)
{
    const unsigned char *p = (const unsigned char *)text;
    size_t n = strnlen(text, len);
    size_t i = 0, o = 0;

    while (i < n) {
        size_t clen = hmon_utf8_len(p + i, n - i);
        char esc[TEXT_ESC_LEN + 1];
        const char *piece = (const char *)p + i;
        size_t plen = clen, used = clen;

        if (text_escaped(p + i, clen)) {
            snprintf(esc, sizeof(esc), "\\x%02x", p[i]);
            piece = esc;
            plen = TEXT_ESC_LEN;
            used = 1; /* a C1 sequence is shown a byte at a time */
        } else if (quote && (p[i] == '"' || p[i] == '\\')) {
            esc[0] = '\\';
            esc[1] = (char)p[i];
            piece = esc;
            plen = 2;
        }
        if (o + plen >= outlen)
            break;
        memcpy(out + o, piece, plen);
        o += plen;
        i += used;
    }
    out[o] = '\0';
    return out;
}
