/* host_ipc_client.cpp - the sending side of the hmond endpoint, used by
 * hmonctl and the tests: one connection, one packet, one answer. It never
 * keeps a descriptor beyond one request, and never waits beyond the time
 * it is given for the whole of it. */
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include "host_client.h"
#include "host_wire.h"

// Each request is turned into one packet on a fresh Unix socket and its 32-bit answer is read
// back. The two entry points that take cmd and arg build a header plus payload and hand it to the
// raw path, which connects, exchanges and closes. One deadline is fixed before connecting, and
// client_bound turns what is left of it into socket timeouts before each step that can wait.
// Failures come back as -1, with their text written through client_fail into the caller's err
// buffer.
static int client_fail(char *err, size_t errlen, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

// Returns -1 whether or not a message could be stored, so a caller can report and leave in one
// return statement. A null err or a zero errlen just drops the text.
static int client_fail(char *err, size_t errlen, const char *fmt, ...)
{
    va_list ap;

    if (err != NULL && errlen > 0) {
        va_start(ap, fmt);
        vsnprintf(err, errlen, fmt, ap);
        va_end(ap);
    }
    return -1;
}

/* Bounds each of fd's waits to what is left before deadline_ms (connect
 * waits under the send bound on a Unix socket). Returns 0, or -1 when
 * nothing is left. */
static int client_bound(int fd, int64_t deadline_ms)
{
    int64_t left = deadline_ms - hostplat_mono_ms();
    struct timeval tv;

    // This must come before the timeval is filled: a timeval of zero switches a socket timeout
    // off, so a spent deadline would become an endless wait.
    if (left <= 0)
        return -1;
    tv.tv_sec = (time_t)(left / HOSTPLAT_MS_PER_S);
    // The remainder goes from milliseconds to microseconds: 1500 ms left gives tv_sec 1 and
    // tv_usec 500000.
    tv.tv_usec = (suseconds_t)(left % HOSTPLAT_MS_PER_S) * 1000;
    if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv)) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) != 0)
        return -1;
    return 0;
}

/* The words for a wait that ran out, or for errno `saved`. */
static int client_why(char *err, size_t errlen, const char *what, const char *sockpath,
                      int saved, int timeout_ms)
{
    // Linux reports an expired socket timeout as EAGAIN, whose own text would mislead. The time
    // shown is the whole allowance, not the last step's share: 1500 prints as 1.5 s.
    if (saved == EAGAIN || saved == EWOULDBLOCK)
        return client_fail(err, errlen, "no answer from %s within %g s", sockpath,
                           timeout_ms / (double)HOSTPLAT_MS_PER_S);
    return client_fail(err, errlen, "%s %s: %s", what, sockpath, strerror(saved));
}

// On success the caller owns the returned descriptor and must close it; on failure nothing stays
// open.
static int client_connect(const char *sockpath, int64_t deadline_ms, int timeout_ms,
                          char *err, size_t errlen)
{
    struct sockaddr_un sa;
    int fd;

    memset(&sa, 0, sizeof(sa));
    sa.sun_family = AF_UNIX;
    // The >= keeps a byte for the terminator, which the copy below includes.
    if (strlen(sockpath) >= sizeof(sa.sun_path))
        return client_fail(err, errlen, "socket path %s is too long", sockpath);
    memcpy(sa.sun_path, sockpath, strlen(sockpath) + 1);
    // SOCK_SEQPACKET keeps message boundaries, so one send is one request and no length prefix or
    // reassembly loop is needed.
    fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return client_fail(err, errlen, "socket: %s", strerror(errno));
    if (client_bound(fd, deadline_ms) != 0 ||
        connect(fd, (struct sockaddr *)&sa, sizeof(sa)) != 0) {
        // close may change errno, so the cause is kept before the descriptor goes.
        int saved = errno;
        close(fd);
        return client_why(err, errlen, "cannot connect to", sockpath, saved, timeout_ms);
    }
    return fd;
}

/* Sends raw and takes the answer on a connected fd; returns 0 or -1. */
static int client_exchange(int fd, const char *sockpath, const void *raw, size_t len,
                           int64_t deadline_ms, int timeout_ms, int32_t *answer,
                           char *err, size_t errlen)
{
    int32_t value;
    ssize_t n;

    // EAGAIN is passed by hand to select the timeout wording, which does not use the empty `what`.
    if (client_bound(fd, deadline_ms) != 0)
        return client_why(err, errlen, "", sockpath, EAGAIN, timeout_ms);
    // MSG_NOSIGNAL turns a peer that has gone into an EPIPE error here instead of a SIGPIPE that
    // could end the process.
    if (send(fd, raw, len, MSG_NOSIGNAL) != (ssize_t)len)
        return client_why(err, errlen, "cannot send to", sockpath, errno, timeout_ms);
    // The bound is set again because connecting and sending have used up part of the time; the
    // earlier one would let recv run past the deadline.
    if (client_bound(fd, deadline_ms) != 0)
        return client_why(err, errlen, "", sockpath, EAGAIN, timeout_ms);
    n = recv(fd, &value, sizeof(value), 0);
    /* A refused peer sees its connection closed, its message unread. */
    if (n == 0 || (n < 0 && errno == ECONNRESET))
        return client_fail(err, errlen,
                           "%s closed the connection without an answer "
                           "(peer refused?)", sockpath);
    if (n < 0)
        return client_why(err, errlen, "no answer from", sockpath, errno, timeout_ms);
    // Fewer than four bytes would leave part of value unset, so *answer is written only after this
    // test.
    if (n != (ssize_t)sizeof(value))
        return client_fail(err, errlen, "no answer from %s: short answer", sockpath);
    *answer = value;
    return 0;
}

int hostplat_ipc_request_raw_within(const char *sockpath, const void *raw, size_t len,
                                    int timeout_ms, int32_t *answer, char *err,
                                    size_t errlen)
{
    // The deadline is absolute and shared by all steps: with 2000 ms given and 300 spent
    // connecting, the send may wait at most 1700.
    int64_t deadline = hostplat_mono_ms() + timeout_ms;
    int fd = client_connect(sockpath, deadline, timeout_ms, err, errlen);
    int rc;

    if (fd < 0)
        return -1;
    rc = client_exchange(fd, sockpath, raw, len, deadline, timeout_ms, answer, err, errlen);
    close(fd);
    return rc;
}

int hostplat_ipc_request_raw(const char *sockpath, const void *raw, size_t len,
                             int32_t *answer, char *err, size_t errlen)
{
    return hostplat_ipc_request_raw_within(sockpath, raw, len,
                                           HOSTPLAT_IPC_WAIT_S * HOSTPLAT_MS_PER_S, answer,
                                           err, errlen);
}

// Lays out cmd, arg and payload as one contiguous packet, since the raw call sends a single
// buffer.
int hostplat_ipc_request_within(const char *sockpath, uint32_t cmd, uint32_t arg,
                                const void *msg, size_t len, int timeout_ms,
                                int32_t *answer, char *err, size_t errlen)
{
    unsigned char *packet = (unsigned char *)malloc(HOSTPLAT_IPC_HDR_SIZE + len);
    int rc;

    if (packet == NULL)
        return client_fail(err, errlen, "out of memory");
    // The fields are copied in the host's own byte order, and memcpy asks no alignment of the
    // packet.
    memcpy(packet + HOSTPLAT_IPC_CMD_OFFSET, &cmd, sizeof(cmd));
    memcpy(packet + HOSTPLAT_IPC_ARG_OFFSET, &arg, sizeof(arg));
    // With no payload msg may be null, and memcpy must not be given a null pointer even for zero
    // bytes.
    if (len > 0)
        memcpy(packet + HOSTPLAT_IPC_HDR_SIZE, msg, len);
    rc = hostplat_ipc_request_raw_within(sockpath, packet, HOSTPLAT_IPC_HDR_SIZE + len,
                                         timeout_ms, answer, err, errlen);
    free(packet);
    return rc;
}

int hostplat_ipc_request(const char *sockpath, uint32_t cmd, uint32_t arg,
                         const void *msg, size_t len, int32_t *answer,
                         char *err, size_t errlen)
{
    return hostplat_ipc_request_within(sockpath, cmd, arg, msg, len,
                                       HOSTPLAT_IPC_WAIT_S * HOSTPLAT_MS_PER_S, answer, err,
                                       errlen);
}
