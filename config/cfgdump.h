/* cfgdump.h - text dumps of a dictionary: key/value listing, Lua
 * assignments and an INI file grouped by section. They never change the
 * dictionary and never flush or close the stream. Must stay includable from C. */
#ifndef HMON_CFGDUMP_H
#define HMON_CFGDUMP_H

#include <stdio.h>
#include "dictionary.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A null dictionary or stream writes nothing. */

/* One "[key]=[value]" line per entry, "[key]=UNDEF" for a null value. */
void cfgparser_dump(const dictionary *d, FILE *out);
/* "cfg={}", then cfg.<key>='<value>' (or cfg.<key>={} for a null value) with
 * ":" and "/" of the key turned into "."; keys are cut at 1024 characters. */
void cfgparser_dump_lua(const dictionary *d, FILE *out);
/* An INI file: each section's settings under its [name] line, or plain
 * "key = value" lines when there is no section. Null values are written as
 * the empty text; a section name over 1023 characters gets its header only. */
void cfgparser_dump_cfg(const dictionary *d, FILE *out);

#ifdef __cplusplus
}
#endif

#endif /* HMON_CFGDUMP_H */
