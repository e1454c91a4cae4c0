/* strlib.cpp - the configuration library's text helpers: case copies and
 * white-space trimming into fixed 1025-byte buffers. They never write past a
 * buffer and never modify their argument. */
#include <string.h>

#include "strlib.h"

#define STRLIB_MAXLEN (STRLIB_BUFSIZE - 1) /* characters a result can hold */

static char lwc_buf[STRLIB_BUFSIZE];
static char upc_buf[STRLIB_BUFSIZE];
static char crop_buf[STRLIB_BUFSIZE];
static char strip_buf[STRLIB_BUFSIZE];

/* The white-space class of the POSIX locale, whatever locale is set. */
static int strlib_isspace(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

static unsigned char strlib_lower(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? (unsigned char)(c - 'A' + 'a') : c;
}

static unsigned char strlib_upper(unsigned char c)
{
    return (c >= 'a' && c <= 'z') ? (unsigned char)(c - 'a' + 'A') : c;
}

/* Clears buf, then copies at most STRLIB_MAXLEN bytes of s into it. The
 * buffer is cleared first, so an s inside buf reads as the empty string. */
static void strlib_fill(char *buf, const char *s, unsigned char (*conv)(unsigned char))
{
    size_t i;

    memset(buf, 0, STRLIB_BUFSIZE);
    for (i = 0; i < STRLIB_MAXLEN && s[i] != '\0'; i++)
        buf[i] = (char)(conv ? conv((unsigned char)s[i]) : (unsigned char)s[i]);
}

/* Cuts the trailing white space of buf in place. */
static void strlib_crop_end(char *buf)
{
    size_t end = strlen(buf);

    while (end > 0 && strlib_isspace((unsigned char)buf[end - 1]))
        end--;
    buf[end] = '\0';
}

char *strlwc(const char *s)
{
    if (s == NULL)
        return NULL;
    strlib_fill(lwc_buf, s, strlib_lower);
    return lwc_buf;
}

char *strupc(const char *s)
{
    if (s == NULL)
        return NULL;
    strlib_fill(upc_buf, s, strlib_upper);
    return upc_buf;
}

char *strskp(char *s)
{
    if (s == NULL)
        return NULL;
    while (*s != '\0' && strlib_isspace((unsigned char)*s))
        s++;
    return s;
}

/* Input longer than 1024 characters is cut at 1024, as strlwc does. */
char *strcrop(const char *s)
{
    if (s == NULL)
        return NULL;
    strlib_fill(crop_buf, s, NULL);
    strlib_crop_end(crop_buf);
    return crop_buf;
}

/* What follows the leading white space is cut at 1024 characters. */
char *strstrip(const char *s)
{
    if (s == NULL)
        return NULL;
    while (*s != '\0' && strlib_isspace((unsigned char)*s))
        s++;
    strlib_fill(strip_buf, s, NULL);
    strlib_crop_end(strip_buf);
    return strip_buf;
}
