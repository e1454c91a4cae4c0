/* hmond-check.h - what hmond-check does, as a function the tool's main and
 * its tests share: load a configuration with the daemon's own loader and
 * report what the daemon would do with it. Must stay includable from C. */
#ifndef HMON_CHECK_H
#define HMON_CHECK_H

#include <stddef.h>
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
 * each key not read, with the daemon's trace text, then, when there are any, the warnings below.
 * The file is read once: its bytes are what the loader parses and what the
 * warnings look at. When the file cannot be loaded, writes the daemon's
 * trace text and a line naming the path to `err` instead. Every control
 * byte the file brought into either is shown as \xNN (hmon_text_shown).
 * Without memory for the report, writes a line saying so to `err` and
 * returns HMON_CHECK_UNLOADED. Leaves the scan list empty. Returns one of
 * the HMON_CHECK_* values. */
int hmon_check_report(const char *path, FILE *out, FILE *err);

/* The warnings: what the daemon would do to a file without a trace. Each
 * writes one indented line per thing found to `out` and returns how many.
 * Of the file's `len` bytes at `text`: a line over CFGPARSER_LINE_MAX
 * characters (its rest is read as a line of its own), carriage returns
 * without any line feed (one line), each naming its line number. */
int hmon_check_text_warnings(const char *text, size_t len, FILE *out);

/* Of the dictionary the loader read the same bytes into: a test section's
 * Method with more than five arguments (the rest are dropped), a section
 * whose name holds a colon (not a test), a value read as a number
 * (polltime, delay, Timeout) that is none, has text after the number or
 * does not fit in 32 bits, each naming its section. */
int hmon_check_dict_warnings(const struct dictionary *d, FILE *out);

#ifdef __cplusplus
}
#endif

#endif /* HMON_CHECK_H */
