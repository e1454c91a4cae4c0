/* host_internal.h - calls between the host platform's own files (its
 * wings and the files beside this header); nothing outside platform/host
 * includes this. */
#ifndef HMON_HOST_INTERNAL_H
#define HMON_HOST_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include "platform.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Linked in, never offered to the platform's shared libraries: kept out of
 * the dynamic symbol table of a program that exports its globals. */
#pragma GCC visibility push(hidden)

/* ---- trace/host_trace.cpp: trace levels asked for ----------------------- */

/* Makes `level` the pending trace level of `module` (empty: every module),
 * beside the changes already pending for other modules; the daemon's next
 * trace point applies them all. Returns 0, or -1 (with a notice) when no
 * registered module has that name. */
int hostplat_trace_request(const char *module, int32_t level);

/* ---- trace/host_trace_out.cpp: where lines go ---------------------------- */

/* Forgets whether standard error is the journal's stream, so that the next
 * line looks again. hostplat_trace_reset's. */
void hostplat_trace_out_reset(void);

/* ---- rundir/host_rundir.cpp: the process bound to its run directory --- */

/* What a pinned process does once the run directory it holds is lost:
 * `dir` is the directory's name, `what` what became of it ("has been
 * removed", "has been moved away", "has been replaced"). */
typedef void (*hostplat_rundir_lost_fn)(const char *dir, const char *what);

/* Pins the process to the run directory it holds, through which it is
 * reached: from now on hostplat_rundir_fd first calls `lost` once that
 * directory is removed, moved away or replaced at its path (lost may end
 * the process; if it returns, the process is unpinned and the call goes on
 * as before). Null unpins. */
void hostplat_rundir_pin(hostplat_rundir_lost_fn lost);

/* ---- ipc/host_ipc_serve.cpp: the service thread ------------------------- */

/* What the thread does with one packet of n bytes, as received (n may
 * exceed the largest packet by one, to show that it was longer): returns
 * the int32 answer sent back. Called on the service thread only. */
typedef int32_t (*hostplat_ipc_dispatch_fn)(const unsigned char *packet, size_t n);

/* Starts the thread that serves the connections on listen_fd (listening,
 * non-blocking), taking packets of up to packet_max bytes, handing each to
 * `dispatch` and holding at most peers_max connections that wait for theirs
 * (more stay queued on the endpoint). Returns 0, or -1 with nothing
 * started. */
int hostplat_ipc_serve_start(int listen_fd, size_t packet_max, int peers_max,
                             hostplat_ipc_dispatch_fn dispatch);

/* Ends the thread started and closes every connection it held. */
void hostplat_ipc_serve_stop(void);

/* ---- status/host_status_json.cpp: the snapshot as JSON text ------------- */

/* A growing text buffer; `failed` is set, and stays, once memory ran out. */
typedef struct hostplat_buf {
    char *data;
    size_t len;
    size_t cap;
    int failed;
} hostplat_buf;

/* Writes the whole file's text for `snap`, written by process `pid` that
 * started at `started` (hostplat_proc_started), into `out` (emptied
 * first). Returns 0, or -1 when memory ran out. */
int hostplat_status_to_json(const hmon_status_snapshot *snap, long pid, int64_t started,
                            hostplat_buf *out);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif /* HMON_HOST_INTERNAL_H */
