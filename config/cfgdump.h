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

void cfgparser_dump(const dictionary *d, FILE *out);
void cfgparser_dump_lua(const dictionary *d, FILE *out);
void cfgparser_dump_cfg(const dictionary *d, FILE *out);

#ifdef __cplusplus
}
#endif

#endif /* HMON_CFGDUMP_H */
