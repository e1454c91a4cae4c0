/* host_client.h - the programs around the daemon (hmonctl, the tests): a
 * client for the hmond endpoint, whose bytes are in host_wire.h, and a
 * reader of the status file. The daemon never links any of this.
 * Must stay includable from C. */
#ifndef HMON_HOST_CLIENT_H
#define HMON_HOST_CLIENT_H

#include <stddef.h>
#include <stdint.h>

#include "host_platform.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Linked in, never offered to the platform's shared libraries: kept out of
 * the dynamic symbol table of a program that exports its globals. */
#pragma GCC visibility push(hidden)

/* ---- host_ipc_client.cpp: one command, one answer ----------------------- */

/* How long a client waits for its answer unless told otherwise, from
 * connect to answer: enough for a reload, which waits the configuration's
 * delay before it loads. */
#define HOSTPLAT_IPC_WAIT_S      60

/* Sends one command to the endpoint socket at sockpath and waits at most
 * timeout_ms for the answer: header {cmd, arg} then len bytes of msg (msg
 * may be null when len is 0). Returns 0 with *answer set when the endpoint
 * answered; -1 otherwise, with the reason written to err (errlen bytes,
 * always terminated; "no answer from SOCKET within N s" when the time ran
 * out). */
int hostplat_ipc_request_within(const char *sockpath, uint32_t cmd, uint32_t arg,
                                const void *msg, size_t len, int timeout_ms,
                                int32_t *answer, char *err, size_t errlen);

/* hostplat_ipc_request_within with HOSTPLAT_IPC_WAIT_S. */
int hostplat_ipc_request(const char *sockpath, uint32_t cmd, uint32_t arg,
                         const void *msg, size_t len, int32_t *answer,
                         char *err, size_t errlen);

/* Like the two above, but sends the bytes in raw as they are, header
 * included, so that malformed messages can be sent on purpose. */
int hostplat_ipc_request_raw_within(const char *sockpath, const void *raw, size_t len,
                                    int timeout_ms, int32_t *answer, char *err,
                                    size_t errlen);
int hostplat_ipc_request_raw(const char *sockpath, const void *raw, size_t len,
                             int32_t *answer, char *err, size_t errlen);

/* ---- host_status_read.cpp: the status file read back -------------------- */

/* A status file as read back: the snapshot, whose `tests` point into
 * `tests` (count entries), the process that wrote it (its pid and start
 * time, 0 when not known), and the file's own bytes, NUL-terminated. */
typedef struct hostplat_status {
    hmon_status_snapshot snap;
    hmon_status_test *tests;
    long pid;
    int64_t started;
    int format;
    char *text;
    size_t len;
} hostplat_status;

/* Reads the status file at `path`: a regular file of at most
 * hostplat_status_max_bytes(HMON_STATUS_MAX_TESTS) bytes, opened without
 * following a link or blocking.
 * Returns 0 with *st filled (release it with hostplat_status_free), or -1
 * with the reason in err and nothing to release; when the file could not be
 * opened errno is open's (EACCES: it may not be read). */
int hostplat_status_load(const char *path, hostplat_status *st, char *err, size_t errlen);

/* Reads `len` bytes of status file text into *st (its text and len stay
 * null and 0). Returns 0, or -1 with the reason in err; release *st with
 * hostplat_status_free either way. */
int hostplat_status_parse(const char *text, size_t len, hostplat_status *st, char *err,
                          size_t errlen);

void hostplat_status_free(hostplat_status *st);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif /* HMON_HOST_CLIENT_H */
