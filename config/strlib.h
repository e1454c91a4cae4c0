/* strlib.h - the configuration library's text helpers. The copying helpers
 * return a 1025-byte buffer of their own, valid until the same helper is next
 * called with a non-null argument. Must stay includable from C. */
#ifndef HMON_STRLIB_H
#define HMON_STRLIB_H

#ifdef __cplusplus
extern "C" {
#endif

#define STRLIB_BUFSIZE 1025 /* 1024 characters and the terminating zero */

/* White space is space, tab, line feed, vertical tab, form feed and carriage
 * return; case conversion touches only ASCII letters. Every helper returns
 * null for a null argument and then leaves its buffer as it was. A helper
 * given its own buffer reads it as empty, since the buffer is cleared first. */

/* Lower-case copy of the first 1024 characters of s. */
char *strlwc(const char *s);
/* Upper-case copy of the first 1024 characters of s. */
char *strupc(const char *s);
/* Pointer into s at its first byte that is not white space. */
char *strskp(char *s);
/* Copy of s, cut at 1024 characters, without its trailing white space. */
char *strcrop(const char *s);
/* Copy of s without leading white space, cut at 1024 characters, then
 * without trailing white space. */
char *strstrip(const char *s);

#ifdef __cplusplus
}
#endif

#endif /* HMON_STRLIB_H */
