/* check_platform.h - the platform behind hmond-check: its trace facility
 * keeps the daemon's trace texts in memory for the tool to print; every
 * other service does nothing. It never starts a process, opens a socket or
 * contacts a platform service. Must stay includable from C. */
#ifndef HMON_CHECK_PLATFORM_H
#define HMON_CHECK_PLATFORM_H

#include "platform.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The level dbgInit gives every module: the loader's lines are written at
 * this level, the runner's per-run line (which the tool never causes) above. */
#define CHECK_TRACE_LEVEL 4

/* Number of trace texts kept since the last check_trace_clear. */
int check_trace_count(void);

/* Trace text number `index` (0 = first), as formatted, or null when there is
 * no such text. Valid until check_trace_clear. */
const char *check_trace_text(int index);

/* Forgets every kept text and frees them. */
void check_trace_clear(void);

#ifdef __cplusplus
}
#endif

#endif /* HMON_CHECK_PLATFORM_H */
