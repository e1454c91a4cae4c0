/* cfgparser.h - INI file loader and queries over a dictionary. Not reentrant:
 * every operation shares the text helpers' static buffers and takes no lock.
 * Must stay includable from C. */
#ifndef HMON_CFGPARSER_H
#define HMON_CFGPARSER_H

#include "dictionary.h"

#ifdef __cplusplus
extern "C" {
#endif

dictionary *cfgparser_load(const char *path);
void cfgparser_freedict(dictionary *d);
int cfgparser_getnsec(const dictionary *d);
const char *cfgparser_getsecname(const dictionary *d, int n);
const char *cfgparser_getstr(const dictionary *d, const char *key);
int cfgparser_getint(const dictionary *d, const char *key, int def);
double cfgparser_getdouble(const dictionary *d, const char *key, double def);
int cfgparser_getboolean(const dictionary *d, const char *key, int def);
int cfgparser_find_entry(const dictionary *d, const char *key);
int cfgparser_setstr(dictionary *d, const char *key, const char *val);

#ifdef __cplusplus
}
#endif

#endif /* HMON_CFGPARSER_H */
