/* strlib.h - the configuration library's text helpers. The copying helpers
 * return a 1025-byte buffer of their own, valid until the same helper is next
 * called with a non-null argument. Must stay includable from C. */
#ifndef HMON_STRLIB_H
#define HMON_STRLIB_H

#ifdef __cplusplus
extern "C" {
#endif

#define STRLIB_BUFSIZE 1025 /* 1024 characters and the terminating zero */

char *strlwc(const char *s);
char *strupc(const char *s);
char *strskp(char *s);
char *strcrop(const char *s);
char *strstrip(const char *s);

#ifdef __cplusplus
}
#endif

#endif /* HMON_STRLIB_H */
