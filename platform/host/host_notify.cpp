/* host_notify.cpp - readiness for a service manager: one "READY=1" datagram
 * to the socket NOTIFY_SOCKET names, sent only when it is set. It never
 * waits on the manager, never keeps a descriptor, and touches nothing else
 * of the environment. */
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "host_platform.h"

#define NOTIFY_MODULE   "NOTIFY"
#define NOTIFY_READY    "READY=1"
#define NOTIFY_ABSTRACT '@' /* a leading '@' names an abstract socket */

/* Fills sa from NOTIFY_SOCKET's value and returns the address length, or -1
 * for a value that names no Unix socket or does not fit. */
static int notify_address(const char *value, struct sockaddr_un *sa)
{
    size_t len = strlen(value);

    if ((value[0] != '/' && value[0] != NOTIFY_ABSTRACT) || len >= sizeof(sa->sun_path))
        return -1;
    memset(sa, 0, sizeof(*sa));
    sa->sun_family = AF_UNIX;
    memcpy(sa->sun_path, value, len);
    if (value[0] == NOTIFY_ABSTRACT)
        sa->sun_path[0] = '\0';
    return (int)(offsetof(struct sockaddr_un, sun_path) + len);
}

int svcmgr_ready(void)
{
    const char *value = getenv(HOSTPLAT_NOTIFY_SOCKET_ENV);
    struct sockaddr_un sa;
    int fd, len, err;
    ssize_t sent;

    if (value == NULL || value[0] == '\0')
        return 0;
    len = notify_address(value, &sa);
    if (len < 0) {
        hostplat_notice(NOTIFY_MODULE, "readiness not sent: %s=%s names no Unix socket",
                        HOSTPLAT_NOTIFY_SOCKET_ENV, value);
        return -1;
    }
    fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        hostplat_notice(NOTIFY_MODULE, "readiness not sent: socket: %s", strerror(errno));
        return -1;
    }
    sent = sendto(fd, NOTIFY_READY, strlen(NOTIFY_READY), MSG_NOSIGNAL | MSG_DONTWAIT,
                  (struct sockaddr *)&sa, (socklen_t)len);
    err = errno;
    close(fd);
    if (sent != (ssize_t)strlen(NOTIFY_READY)) {
        hostplat_notice(NOTIFY_MODULE, "readiness not sent to %s: %s", value, strerror(err));
        return -1;
    }
    return 0;
}
