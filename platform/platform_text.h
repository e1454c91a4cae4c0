/* platform_text.h - text from a file, a peer or a test made safe to show
 * on a terminal, the same way behind every platform and in every tool.
 * Must stay includable from C. */
#ifndef HMON_PLATFORM_TEXT_H
#define HMON_PLATFORM_TEXT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Linked in, never offered to the platform's shared libraries: kept out of
 * the dynamic symbol table of a program that exports its globals. */
#pragma GCC visibility push(hidden)

/* ---- platform_text.cpp ---- */

/* Length of the UTF-8 sequence at p (n bytes available), or 0 when it is
 * not one: overlong forms, surrogates and code points past U+10FFFF are
 * refused. */
size_t hmon_utf8_len(const unsigned char *p, size_t n);

/* 1 when the UTF-8 sequence of `len` bytes at p (one hmon_utf8_len took)
 * could steer a terminal or split a line: C0 controls, DEL, C1 controls,
 * the bidirectional controls and the line and paragraph separators. 0 for
 * any other character. */
int hmon_utf8_steers(const unsigned char *p, size_t len);

/* Copies the first len bytes of text (fewer at a NUL) into out, outlen
 * bytes (at least 1), as text a terminal shows and never obeys: every
 * control character (C0, DEL and C1) and every byte that is not part of
 * well-formed UTF-8 becomes \xNN, and with `quote` set '"' and '\' become
 * \" and \\. Cut at a whole character or escape when out is too short;
 * always terminated. Returns out. */
char *hmon_text_shown(char *out, size_t outlen, const char *text, size_t len, int quote);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif /* HMON_PLATFORM_TEXT_H */
