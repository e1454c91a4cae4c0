/* host_ipc_client.cpp - the sending side of the hmond endpoint, used by
 * hmonctl and the tests: one connection, one packet, one answer. It never
 * keeps a descriptor beyond one request. */
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "host_platform.h"
#include "host_wire.h"

// Two entry points share one exchange: hostplat_ipc_request lays out header and message, then
// hands the packet to hostplat_ipc_request_raw, which sends bytes exactly as given. Return 0 means
// only that an answer arrived; a command the service refused also returns 0, with its -1 in
// *answer. Failures go through client_fail, which leaves the reason in the caller's buffer and
// supplies the -1.
static int client_fail(char *err, size_t errlen, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

static int client_fail(char *err, size_t errlen, const char *fmt, ...)
{
    va_list ap;

    // A caller that wants no reason may pass null or a zero length; a longer text is cut to fit,
    // terminator included.
    if (err != NULL && errlen > 0) {
        va_start(ap, fmt);
        vsnprintf(err, errlen, fmt, ap);
        va_end(ap);
    }
    return -1;
}

static int client_connect(const char *sockpath, char *err, size_t errlen)
{
    struct sockaddr_un sa;
    int fd;

    memset(&sa, 0, sizeof(sa));
    sa.sun_family = AF_UNIX;
    // An equal length is refused too, because the terminator needs a byte: with a 108-byte
    // sun_path, 107 characters is the longest path.
    if (strlen(sockpath) >= sizeof(sa.sun_path))
        return client_fail(err, errlen, "socket path %s is too long", sockpath);
    memcpy(sa.sun_path, sockpath, strlen(sockpath) + 1);
    fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return client_fail(err, errlen, "socket: %s", strerror(errno));
    if (connect(fd, (struct sockaddr *)&sa, sizeof(sa)) != 0) {
        // close may overwrite errno, so it is saved first for the text below.
        int saved = errno;
        close(fd);
        return client_fail(err, errlen, "cannot connect to %s: %s", sockpath,
                           strerror(saved));
    }
    return fd;
}

int hostplat_ipc_request_raw(const char *sockpath, const void *raw, size_t len,
                             int32_t *answer, char *err, size_t errlen)
{
    int32_t value;
    ssize_t n;
    int fd = client_connect(sockpath, err, errlen);

    if (fd < 0)
        return -1;
    // A seqpacket send is one whole record, so there is no remainder to resend. MSG_NOSIGNAL turns
    // a closed peer into an EPIPE error instead of a fatal SIGPIPE.
    if (send(fd, raw, len, MSG_NOSIGNAL) != (ssize_t)len) {
        int saved = errno;
        close(fd);
        return client_fail(err, errlen, "cannot send to %s: %s", sockpath,
                           strerror(saved));
    }
    n = recv(fd, &value, sizeof(value), 0);
    int saved = errno;
    close(fd);
    /* A refused peer sees its connection closed, its message unread. */
    if (n == 0 || (n < 0 && saved == ECONNRESET))
        return client_fail(err, errlen,
                           "%s closed the connection without an answer "
                           "(peer refused?)", sockpath);
    if (n != (ssize_t)sizeof(value))
        return client_fail(err, errlen, "no answer from %s: %s", sockpath,
                           n < 0 ? strerror(saved) : "short answer");
    *answer = value;
    return 0;
}

int hostplat_ipc_request(const char *sockpath, uint32_t cmd, uint32_t arg,
                         const void *msg, size_t len, int32_t *answer,
                         char *err, size_t errlen)
{
    unsigned char *packet = (unsigned char *)malloc(HOSTPLAT_IPC_HDR_SIZE + len);
    int rc;

    if (packet == NULL)
        return client_fail(err, errlen, "out of memory");
    // Both numbers travel in host byte order, as ipc_dispatch copies them out; the two ends share
    // one machine.
    memcpy(packet + HOSTPLAT_IPC_CMD_OFFSET, &cmd, sizeof(cmd));
    memcpy(packet + HOSTPLAT_IPC_ARG_OFFSET, &arg, sizeof(arg));
    // With len 0, msg may be null; the callback then sees an all-zero message.
    if (len > 0)
        memcpy(packet + HOSTPLAT_IPC_HDR_SIZE, msg, len);
    rc = hostplat_ipc_request_raw(sockpath, packet, HOSTPLAT_IPC_HDR_SIZE + len,
                                  answer, err, errlen);
    free(packet);
    return rc;
}
