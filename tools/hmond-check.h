/* hmond-check.h - what hmond-check does, as a function the tool's main and
 * its tests share: load a configuration with the daemon's own loader and
 * report what the daemon would do with it. Must stay includable from C. */
#ifndef HMON_CHECK_H
#define HMON_CHECK_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HMON_CHECK_OK        0 /* loaded, every test section accepted */
#define HMON_CHECK_ISSUES    1 /* loaded, something rejected, defaulted, ignored or warned of */
#define HMON_CHECK_UNLOADED  2 /* could not be loaded (or a usage error) */

/* Loads `path` through hmon_parse_config on the check platform and writes
 * the report to `out`: polltime and delay as they would be set, the
 * accepted tests in poll order, then each rejected or defaulted item and
 * each key not read, with the daemon's trace text, then, when there are any, the warnings of
 * hmon_check_warnings. When the file cannot be loaded, writes the daemon's
 * trace text and a line naming the path to `err` instead. Leaves the scan
 * list empty. Returns one of the HMON_CHECK_* values. */
int hmon_check_report(const char *path, FILE *out, FILE *err);

/* Writes to `out` one indented line for each thing the daemon would do to
 * the file at `path` without a trace: a test section's Method with more than
 * five arguments (the rest are dropped), a section whose name holds a colon
 * (not a test), a line over CFGPARSER_LINE_MAX characters (its rest is read
 * as a line of its own), carriage returns without any line feed (one line),
 * a value read as a number (polltime, delay, Timeout) that is none, has text
 * after the number or does not fit in 32 bits. Each names its section or
 * line number. Returns how many it wrote; 0 when
 * the file cannot be read again. */
int hmon_check_warnings(const char *path, FILE *out);

#ifdef __cplusplus
}
#endif

#endif /* HMON_CHECK_H */
