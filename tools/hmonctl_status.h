/* hmonctl_status.h - `hmonctl status`: what the daemon's status snapshot
 * says, as a table, as the JSON it was written as, or in the Prometheus
 * text exposition format; and what a reload's new list holds. Shared by
 * hmonctl's files; includable from C. */
#ifndef HMON_HMONCTL_STATUS_H
#define HMON_HMONCTL_STATUS_H

#include <stdio.h>
#include <time.h>

#include "host_client.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Shared by hmonctl's files only, as the client library it builds on. */
#pragma GCC visibility push(hidden)

enum { CTL_STATUS_TABLE, CTL_STATUS_JSON, CTL_STATUS_PROMETHEUS };

#define CTL_STATUS_FRESH 0 /* exit status: the snapshot is current */
#define CTL_STATUS_STALE 1 /* no daemon, no snapshot, or one not current */

/* What hmonctl found: the snapshot (loaded: 0 when there is none), whether
 * a daemon answers on the socket and which process that is (0: not
 * learned), whether the status may not be read at all (denied), and, when
 * the snapshot is not current or not readable, why not. */
typedef struct ctl_status_view {
    hostplat_status st;
    int loaded;
    int daemon_up;
    long daemon_pid;
    int denied;
    int stale;
    char why[2 * HOSTPLAT_ERR_LEN]; /* room for a reason and what it is about */
    int64_t now; /* wall-clock seconds, or HMON_TIME_UNKNOWN */
} ctl_status_view;

/* hmonctl_status.cpp */

/* Fills `v`: asks `sock` whether a daemon answers, reads the snapshot in
 * the socket's directory and judges whether it is current: written by the
 * process that answers, and neither overdue nor dated ahead of this
 * clock. Returns 0 when a snapshot was loaded (release v->st with
 * hostplat_status_free), -1 when none was (v->why says why). */
int ctl_view_load(ctl_status_view *v, const char *sock);

/* hmonctl status: prints in `format` and returns the exit status. The
 * table and JSON give CTL_STATUS_FRESH when the snapshot is current,
 * CTL_STATUS_STALE when not, 3 when the status may not be read; the
 * exposition, written to `output` (null: standard output), gives
 * CTL_STATUS_FRESH whenever it was written whole, stale or not, and
 * CTL_STATUS_STALE when it could not be. */
int ctl_status(const char *sock, int format, const char *output);

/* The file `name` in the directory that holds the socket `sock`, into
 * `out`. Returns 0, or -1 when it does not fit. */
int ctl_beside(const char *sock, const char *name, char *out, size_t outlen);

/* How many files the daemon had loaded when it wrote the snapshot beside
 * `sock`; 0 when there is none. */
uint32_t ctl_snapshot_loads(const char *sock);

/* After a reload was answered 0: waits a little for the snapshot of the
 * new list (one whose load count is not `loads_before`) and prints how many
 * tests it holds and how many sections of the file were left out, or that
 * they are not known. */
void ctl_report_reload(const char *sock, uint32_t loads_before);

/* Writes `text` (at most `max` bytes) to `out` with every byte that is not
 * UTF-8 and every character that could steer a terminal shown as '?'. */
void ctl_print_clean(FILE *out, const char *text, size_t max);

/* hmonctl_prom.cpp */

/* The exposition format of `v`, on standard output (output null), or into
 * the file `output`, whole: written beside it under a temporary name and
 * renamed over it, nothing left behind on a failure. Returns 0 when it was
 * written whole, -1 (said on standard error) otherwise. */
int ctl_prometheus_write(const ctl_status_view *v, const char *output);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif /* HMON_HMONCTL_STATUS_H */
