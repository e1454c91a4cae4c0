/* host_ham.cpp - the HA-manager client on a Linux host: the CP's role read
 * from the stand-in's role file, and events sent as non-blocking datagrams to
 * its socket. It never blocks the poll loop: an event that cannot go at once
 * is dropped with one line on standard error. */
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "host_platform.h"
#include "host_wire.h"
#include "platform.h"

static int ham_fd = -1; /* main flow only, opened on the first event */

uint32_t getHAMStat(void)
{
    char path[HOSTPLAT_PATH_MAX];
    char buf[16];
    ssize_t n;
    int fd;

    if (hostplat_path(HOSTPLAT_HAMD_ROLE, path, sizeof(path)) != 0)
        return 0;
    fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0; /* nothing set: standby */
    n = read(fd, buf, sizeof(buf) - 1);
    close(fd);
    if (n <= 0)
        return 0;
    buf[n] = '\0';
    buf[strcspn(buf, " \t\r\n")] = '\0';
    return strcmp(buf, HOSTPLAT_ROLE_ACTIVE) == 0 ? HAM_STAT_ACTIVE : 0;
}

int ham_hmon_events(const hmon_event *ev)
{
    struct sockaddr_un sa;

    if (ev == NULL)
        return -1;
    memset(&sa, 0, sizeof(sa));
    sa.sun_family = AF_UNIX;
    if (hostplat_path(HOSTPLAT_HAMD_SOCK, sa.sun_path, sizeof(sa.sun_path)) != 0) {
        hostplat_notice("HAM", "event lost: socket path too long");
        return -1;
    }
    if (ham_fd < 0)
        ham_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (ham_fd < 0) {
        hostplat_notice("HAM", "event lost: socket: %s", strerror(errno));
        return -1;
    }
    if (sendto(ham_fd, ev, HOSTPLAT_EVENT_SIZE, MSG_NOSIGNAL,
               (struct sockaddr *)&sa, sizeof(sa)) != HOSTPLAT_EVENT_SIZE) {
        hostplat_notice("HAM", "event lost: %s: %s", sa.sun_path, strerror(errno));
        return -1;
    }
    return 0;
}
