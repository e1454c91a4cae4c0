/* diag.h - the configuration library's console diagnostics on standard
 * error, written only while self_diagnostic_in_progress equals 1.
 * Must stay includable from C. */
#ifndef HMON_DIAG_H
#define HMON_DIAG_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Starts at 0; the library only reads it. */
extern int32_t self_diagnostic_in_progress;

/* Each printer writes its prefix, the formatted text and a line end as
 * separate writes, and does nothing unless the flag equals 1. */

/* Prefix "warning: ". */
void e_warning(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
/* Prefix "*** error: ". */
void e_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
/* No prefix; level is ignored. */
void e_comment(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

#ifdef __cplusplus
}
#endif

#endif /* HMON_DIAG_H */
