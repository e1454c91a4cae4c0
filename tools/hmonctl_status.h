/* hmonctl_status.h - `hmonctl status`: what the daemon's status snapshot
 * says, as a table, as the JSON it was written as, or in the Prometheus
 * text exposition format. Shared by hmonctl's files; includable from C. */
#ifndef HMON_HMONCTL_STATUS_H
#define HMON_HMONCTL_STATUS_H

#include <stdio.h>
#include <time.h>

#include "host_client.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { CTL_STATUS_TABLE, CTL_STATUS_JSON, CTL_STATUS_PROMETHEUS };

#define CTL_STATUS_FRESH 0 /* exit status: the snapshot is current */
#define CTL_STATUS_STALE 1 /* no daemon, no snapshot, or one too old */

/* What hmonctl found: the snapshot (loaded: 0 when there is none), whether
 * a daemon answers on the socket, and, when the snapshot is not current,
 * why not. */
typedef struct ctl_status_view {
    hostplat_status st;
    int loaded;
    int daemon_up;
    int stale;
    char why[2 * HOSTPLAT_ERR_LEN]; /* room for a reason and what it is about */
    time_t now;
} ctl_status_view;

/* hmonctl status: reads the snapshot in the run directory, asks `sock`
 * whether a daemon answers, prints in `format` and returns the exit status
 * (CTL_STATUS_FRESH or CTL_STATUS_STALE). */
int ctl_status(const char *sock, int format);

/* The exposition format of `v` on `out` (hmonctl_prom.cpp). */
void ctl_status_prometheus(const ctl_status_view *v, FILE *out);

/* Writes `text` (at most `max` bytes) to `out` with every byte that is not
 * printable UTF-8 shown as '?', so a test's output cannot steer the
 * terminal. */
void ctl_print_clean(FILE *out, const char *text, size_t max);

#ifdef __cplusplus
}
#endif

#endif /* HMON_HMONCTL_STATUS_H */
