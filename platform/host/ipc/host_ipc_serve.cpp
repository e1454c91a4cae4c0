/* host_ipc_serve.cpp - the IPC service's thread: it accepts connections on
 * the endpoint, gives each IPC_IDLE_MS to send its packet, and serves them
 * in turn, one command at a time. It never reads a byte from a peer whose
 * credentials it has not accepted, and no peer holds up another beyond the
 * command it is served. */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "host_internal.h"
#include "host_platform.h"

#define IPC_IDLE_MS         500 /* a connection that sends nothing in this long is closed */
#define IPC_FIXED_FDS       2   /* the endpoint and the wake pipe, ahead of the peers */
#define IPC_PEERS_CAP       1024 /* most connections waiting at once, whatever asked */
#define IPC_ACCEPT_PAUSE_MS 200 /* wait after accept runs out of resources */
#define IPC_NOTICE_MODULE   "IPC"

typedef struct ipc_peer {
    int fd;
    long pid;
    int64_t deadline_ms; /* closed unserved once the clock passes this */
} ipc_peer;

/* Set by hostplat_ipc_serve_start before the thread runs, cleared after it
 * has been joined; the peers and the packet buffer are the thread's own. */
static pthread_t serve_thread;
static int serve_listen = -1;
static int serve_wake[2] = {-1, -1};
static unsigned char *serve_packet;
static size_t serve_cap;
static ipc_peer *serve_peers;   /* room for serve_max, in the order they came */
static struct pollfd *serve_pfd; /* the fixed two, then one per peer */
static int serve_max;
static int serve_npeers;
static hostplat_ipc_dispatch_fn serve_dispatch;

/* Only root and the daemon's own user may send commands; sets *pid. */
static int serve_peer_allowed(int fd, long *pid)
{
    struct ucred cred;
    socklen_t len = sizeof(cred);

    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
        hostplat_notice(IPC_NOTICE_MODULE, "peer refused: no credentials: %s",
                        strerror(errno));
        return 0;
    }
    *pid = (long)cred.pid;
    if (cred.uid == 0 || cred.uid == geteuid())
        return 1;
    hostplat_notice(IPC_NOTICE_MODULE, "peer refused: pid %ld uid %lu gid %lu",
                    (long)cred.pid, (unsigned long)cred.uid, (unsigned long)cred.gid);
    return 0;
}

/* Serves a peer whose packet (or end) has come: one packet, one answer.
 * Returns 1 when it is done with, 0 when nothing was there after all. */
static int serve_one(const ipc_peer *p)
{
    ssize_t n = recv(p->fd, serve_packet, serve_cap, MSG_DONTWAIT);
    int32_t answer;

    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return 0;
    if (n <= 0)
        return 1; /* gone, or an error on its side: nothing to answer */
    answer = serve_dispatch(serve_packet, (size_t)n);
    if (send(p->fd, &answer, sizeof(answer), MSG_NOSIGNAL | MSG_DONTWAIT) < 0)
        hostplat_notice(IPC_NOTICE_MODULE, "answer to pid %ld not delivered: %s", p->pid,
                        strerror(errno));
    return 1;
}

/* Drops the peers whose descriptor is -1, keeping the others in order. */
static void serve_compact(void)
{
    int kept = 0;

    for (int i = 0; i < serve_npeers; i++) {
        if (serve_peers[i].fd >= 0)
            serve_peers[kept++] = serve_peers[i];
    }
    serve_npeers = kept;
}

/* Serves, in the order they came, the peers poll found ready (pfd holds
 * one entry per peer), then closes those whose time is up. */
static void serve_peers_ready(const struct pollfd *pfd)
{
    int64_t now;

    for (int i = 0; i < serve_npeers; i++) {
        if (pfd[i].revents != 0 && serve_one(&serve_peers[i])) {
            close(serve_peers[i].fd);
            serve_peers[i].fd = -1;
        }
    }
    now = hostplat_mono_ms();
    for (int i = 0; i < serve_npeers; i++) {
        if (serve_peers[i].fd >= 0 && now >= serve_peers[i].deadline_ms) {
            hostplat_notice(IPC_NOTICE_MODULE, "connection of pid %ld closed: nothing "
                            "sent within %d ms", serve_peers[i].pid, IPC_IDLE_MS);
            close(serve_peers[i].fd);
            serve_peers[i].fd = -1;
        }
    }
    serve_compact();
}

/* Out of descriptors or memory, the connection stays queued and poll would
 * report it again at once: pause, so the thread does not spin, and let a
 * shutdown end the pause. Errors that concern only that peer need none. */
static void serve_accept_failed(int err)
{
    struct pollfd wake = {serve_wake[0], POLLIN, 0};

    if (err == EINTR || err == ECONNABORTED || err == EPROTO)
        return;
    hostplat_notice(IPC_NOTICE_MODULE, "accept: %s", strerror(err));
    poll(&wake, 1, IPC_ACCEPT_PAUSE_MS);
}

/* Takes the connections waiting on the endpoint while there is room. */
static void serve_accept(void)
{
    while (serve_npeers < serve_max) {
        ipc_peer p;

        p.fd = accept4(serve_listen, NULL, NULL, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (p.fd < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                serve_accept_failed(errno);
            return;
        }
        if (!serve_peer_allowed(p.fd, &p.pid)) {
            close(p.fd);
            continue;
        }
        p.deadline_ms = hostplat_mono_ms() + IPC_IDLE_MS;
        serve_peers[serve_npeers++] = p;
    }
}

/* Until the first peer's time is up; -1 (no limit) without peers. */
static int serve_timeout(void)
{
    int64_t first = -1, left;

    for (int i = 0; i < serve_npeers; i++) {
        if (first < 0 || serve_peers[i].deadline_ms < first)
            first = serve_peers[i].deadline_ms;
    }
    if (first < 0)
        return -1;
    left = first - hostplat_mono_ms();
    return left > 0 ? (int)left : 0;
}

static void *serve_main(void *unused)
{
    struct pollfd *pfd = serve_pfd;

    (void)unused;
    for (;;) {
        /* A full table leaves new connections queued on the endpoint. */
        pfd[0].fd = serve_npeers < serve_max ? serve_listen : -1;
        pfd[1].fd = serve_wake[0];
        for (int i = 0; i < serve_npeers; i++)
            pfd[IPC_FIXED_FDS + i].fd = serve_peers[i].fd;
        for (int i = 0; i < IPC_FIXED_FDS + serve_npeers; i++) {
            pfd[i].events = POLLIN;
            pfd[i].revents = 0;
        }
        if (poll(pfd, (nfds_t)(IPC_FIXED_FDS + serve_npeers), serve_timeout()) < 0) {
            if (errno == EINTR)
                continue;
            hostplat_notice(IPC_NOTICE_MODULE, "poll: %s", strerror(errno));
            break;
        }
        if (pfd[1].revents != 0)
            break;
        serve_peers_ready(pfd + IPC_FIXED_FDS);
        if (pfd[0].revents != 0)
            serve_accept();
    }
    for (int i = 0; i < serve_npeers; i++)
        close(serve_peers[i].fd);
    serve_npeers = 0;
    return NULL;
}

static void serve_release(void)
{
    for (int i = 0; i < 2; i++) {
        if (serve_wake[i] >= 0)
            close(serve_wake[i]);
        serve_wake[i] = -1;
    }
    free(serve_packet);
    free(serve_peers);
    free(serve_pfd);
    serve_packet = NULL;
    serve_peers = NULL;
    serve_pfd = NULL;
    serve_listen = -1;
}

int hostplat_ipc_serve_start(int listen_fd, size_t packet_max, int peers_max,
                             hostplat_ipc_dispatch_fn dispatch)
{
    serve_dispatch = dispatch;
    serve_cap = packet_max + 1;
    serve_max = peers_max < 1 ? 1 : peers_max > IPC_PEERS_CAP ? IPC_PEERS_CAP : peers_max;
    serve_packet = (unsigned char *)malloc(serve_cap);
    serve_peers = (ipc_peer *)calloc((size_t)serve_max, sizeof(*serve_peers));
    serve_pfd = (struct pollfd *)calloc((size_t)(IPC_FIXED_FDS + serve_max),
                                        sizeof(*serve_pfd));
    serve_listen = listen_fd;
    if (serve_packet == NULL || serve_peers == NULL || serve_pfd == NULL ||
        pipe2(serve_wake, O_CLOEXEC) != 0 ||
        pthread_create(&serve_thread, NULL, serve_main, NULL) != 0) {
        serve_release();
        return -1;
    }
    return 0;
}

void hostplat_ipc_serve_stop(void)
{
    char byte = 1;

    if (write(serve_wake[1], &byte, 1) == 1)
        pthread_join(serve_thread, NULL);
    serve_release();
}
