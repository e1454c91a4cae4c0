/* host_platform.h - what the host platform offers beyond platform.h: its run
 * directory and the files in it, a client for the hmond endpoint (whose bytes
 * are in host_wire.h), and the teardown the tests need. The daemon itself
 * never includes this header.
 * Must stay includable from C. */
#ifndef HMON_HOST_PLATFORM_H
#define HMON_HOST_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HOSTPLAT_RUN_DIR_ENV     "MORVA_RUN_DIR"    /* overrides the run directory */
#define HOSTPLAT_RUN_DIR_DEFAULT "/run/morva"
#define HOSTPLAT_TRACE_LEVEL_ENV "MORVA_TRACE_LEVEL" /* level set pending by dbgInit */
#define HOSTPLAT_PATH_MAX        108 /* sun_path size: every run-dir path fits it */

/* The files in the run directory. An endpoint opened as NAME listens on
 * NAME.sock; the daemon opens its endpoint as "hmond". */
#define HOSTPLAT_SOCK_SUFFIX     ".sock"
#define HOSTPLAT_HMOND_SOCK      "hmond" HOSTPLAT_SOCK_SUFFIX /* command endpoint */
#define HOSTPLAT_HAMD_SOCK       "hamd.sock" /* the HA-manager stand-in's events */
#define HOSTPLAT_HAMD_ROLE       "hamd.role" /* the CP role; missing: standby */
#define HOSTPLAT_RAS_LOG         "ras.log"   /* one line per RAS event */

#define HOSTPLAT_ROLE_ACTIVE     "active"  /* the role file's words */
#define HOSTPLAT_ROLE_STANDBY    "standby"

/* The run directory: MORVA_RUN_DIR when set and not empty, else /run/morva. */
const char *hostplat_rundir(void);

/* Writes "<rundir>/<name>" into out. Returns 0, or -1 when it does not fit
 * (out is then the empty text). */
int hostplat_path(const char *name, char *out, size_t outlen);

/* Creates the run directory with mode 0700 when it is missing, and sets an
 * existing one of ours to 0700. Returns 0 when it is then our own directory
 * with mode 0700, -1 otherwise (errno set; EPERM: another user owns it). */
int hostplat_make_rundir(void);

/* Sends one command to the endpoint socket at sockpath and waits for the
 * answer: header {cmd, arg} then len bytes of msg (msg may be null when len
 * is 0). Returns 0 with *answer set when the endpoint answered; -1 otherwise,
 * with the reason written to err (errlen bytes, always terminated). */
int hostplat_ipc_request(const char *sockpath, uint32_t cmd, uint32_t arg,
                         const void *msg, size_t len, int32_t *answer,
                         char *err, size_t errlen);

/* Like hostplat_ipc_request, but sends the bytes in raw as they are, header
 * included, so that malformed messages can be sent on purpose. */
int hostplat_ipc_request_raw(const char *sockpath, const void *raw, size_t len,
                             int32_t *answer, char *err, size_t errlen);

/* Stops the IPC service's thread, closes and unlinks the endpoint and forgets
 * every callback, so that ipcInit can be called again. For tests; the daemon
 * never stops its endpoint. */
void hostplat_ipc_shutdown(void);

/* Forgets the registered trace modules and any pending level. For tests. */
void hostplat_trace_reset(void);

/* Writes one platform line to standard error in the trace line's format,
 * under the module name given; used by the platform for its own notices
 * (a refused peer, a lost event). */
void hostplat_notice(const char *module, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));

#ifdef __cplusplus
}
#endif

#endif /* HMON_HOST_PLATFORM_H */
