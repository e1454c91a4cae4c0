/* host_ipc.cpp - the IPC service on a Linux host: a Unix seqpacket endpoint
 * in the run directory and one service thread that takes one command per
 * connection and runs the callbacks one at a time. It never reads a byte from
 * a peer whose credentials it has not accepted, and never hands a callback
 * more than the message size it was opened with. */
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>
#include <fcntl.h>

#include "host_internal.h"
#include "host_platform.h"
#include "host_wire.h"
#include "platform.h"

#define IPC_CB_MAX        16      /* distinct command numbers */
#define IPC_MSG_SIZE_MAX  65536   /* largest message size ipcInit accepts */
#define IPC_RECV_TIMEOUT  5       /* seconds a connected peer has to send */
#define IPC_NOTICE_MODULE "IPC"
#define IPC_ACCEPT_PAUSE_MS 200   /* wait after accept runs out of resources */

struct ipc_binding {
    int cmd;
    ipc_callback_t cb;
};

static pthread_mutex_t ipc_lock = PTHREAD_MUTEX_INITIALIZER;
static struct ipc_binding ipc_bindings[IPC_CB_MAX];
static int ipc_binding_count;

/* Owned by ipcInit and hostplat_ipc_shutdown; the service thread only reads. */
static int ipc_listen_fd = -1;
static int ipc_wake_fd[2] = {-1, -1};
static int ipc_running;
static pthread_t ipc_thread;
static size_t ipc_msg_size;
static unsigned char *ipc_packet; /* header + message + 1 byte to see overflow */
static unsigned char *ipc_msg;    /* the zero-filled copy a callback gets */
static char ipc_path[HOSTPLAT_PATH_MAX];

int ipc_max_msg_size(int unused)
{
    (void)unused;
    return HMON_MSG_SIZE;
}

int ipcRegisterCB(int cmd, ipc_callback_t cb, int flags)
{
    int rc = -1;

    (void)flags;
    if (cmd == HOSTPLAT_CMD_TRACE_LEVEL || cb == NULL)
        return -1;
    pthread_mutex_lock(&ipc_lock);
    for (int i = 0; i < ipc_binding_count; i++) {
        if (ipc_bindings[i].cmd == cmd) {
            ipc_bindings[i].cb = cb;
            rc = 0;
        }
    }
    if (rc != 0 && ipc_binding_count < IPC_CB_MAX) {
        ipc_bindings[ipc_binding_count].cmd = cmd;
        ipc_bindings[ipc_binding_count].cb = cb;
        ipc_binding_count++;
        rc = 0;
    }
    pthread_mutex_unlock(&ipc_lock);
    return rc;
}

static ipc_callback_t ipc_lookup(int cmd)
{
    ipc_callback_t cb = NULL;

    pthread_mutex_lock(&ipc_lock);
    for (int i = 0; i < ipc_binding_count; i++) {
        if (ipc_bindings[i].cmd == cmd)
            cb = ipc_bindings[i].cb;
    }
    pthread_mutex_unlock(&ipc_lock);
    return cb;
}

/* Only root and the daemon's own user may send commands. */
static int ipc_peer_allowed(int fd)
{
    struct ucred cred;
    socklen_t len = sizeof(cred);

    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
        hostplat_notice(IPC_NOTICE_MODULE, "peer refused: no credentials: %s",
                        strerror(errno));
        return 0;
    }
    if (cred.uid == 0 || cred.uid == geteuid())
        return 1;
    hostplat_notice(IPC_NOTICE_MODULE, "peer refused: pid %ld uid %lu gid %lu",
                    (long)cred.pid, (unsigned long)cred.uid,
                    (unsigned long)cred.gid);
    return 0;
}

/* Dispatches one whole packet of n bytes; returns the answer. */
static int32_t ipc_dispatch(size_t n)
{
    uint32_t cmd, arg;
    ipc_callback_t cb;

    if (n < HOSTPLAT_IPC_HDR_SIZE) {
        hostplat_notice(IPC_NOTICE_MODULE, "message refused: %lu bytes, no header",
                        (unsigned long)n);
        return -1;
    }
    if (n > HOSTPLAT_IPC_HDR_SIZE + ipc_msg_size) {
        hostplat_notice(IPC_NOTICE_MODULE,
                        "message refused: longer than %lu bytes",
                        (unsigned long)ipc_msg_size);
        return -1;
    }
    memcpy(&cmd, ipc_packet + HOSTPLAT_IPC_CMD_OFFSET, sizeof(cmd));
    memcpy(&arg, ipc_packet + HOSTPLAT_IPC_ARG_OFFSET, sizeof(arg));
    memset(ipc_msg, 0, ipc_msg_size);
    memcpy(ipc_msg, ipc_packet + HOSTPLAT_IPC_HDR_SIZE, n - HOSTPLAT_IPC_HDR_SIZE);
    if (cmd == HOSTPLAT_CMD_TRACE_LEVEL) {
        char module[HOSTPLAT_TRACE_MOD_LEN];
        size_t take = ipc_msg_size < sizeof(module) ? ipc_msg_size : sizeof(module);
        memset(module, 0, sizeof(module));
        memcpy(module, ipc_msg, take);
        module[sizeof(module) - 1] = '\0';
        return hostplat_trace_request(module, (int32_t)arg);
    }
    cb = ipc_lookup((int)cmd);
    if (cb == NULL)
        return -1;
    return cb(arg, 0, ipc_msg);
}

/* Serves one connection: credentials, one packet, one answer. */
static void ipc_serve(int fd)
{
    struct timeval tv = {IPC_RECV_TIMEOUT, 0};
    size_t cap = HOSTPLAT_IPC_HDR_SIZE + ipc_msg_size + 1;
    ssize_t n;
    int32_t answer;

    if (!ipc_peer_allowed(fd))
        return;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    n = recv(fd, ipc_packet, cap, 0);
    if (n <= 0)
        return;
    answer = ipc_dispatch((size_t)n);
    if (send(fd, &answer, sizeof(answer), MSG_NOSIGNAL) < 0)
        hostplat_notice(IPC_NOTICE_MODULE, "answer not delivered: %s",
                        strerror(errno));
}

/* Out of descriptors or memory, the connection stays queued and poll would
 * report it again at once: pause, so the thread does not spin, and let a
 * shutdown end the pause. Errors that concern only that peer need none. */
static void ipc_accept_failed(int err)
{
    struct pollfd wake = {ipc_wake_fd[0], POLLIN, 0};

    if (err == EINTR || err == EAGAIN || err == ECONNABORTED || err == EPROTO)
        return;
    hostplat_notice(IPC_NOTICE_MODULE, "accept: %s", strerror(err));
    poll(&wake, 1, IPC_ACCEPT_PAUSE_MS);
}

static void *ipc_thread_main(void *unused)
{
    (void)unused;
    for (;;) {
        struct pollfd pfd[2] = {{ipc_listen_fd, POLLIN, 0},
                                {ipc_wake_fd[0], POLLIN, 0}};
        if (poll(pfd, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            hostplat_notice(IPC_NOTICE_MODULE, "poll: %s", strerror(errno));
            return NULL;
        }
        if (pfd[1].revents != 0)
            return NULL;
        if (pfd[0].revents == 0)
            continue;
        int fd = accept4(ipc_listen_fd, NULL, NULL, SOCK_CLOEXEC);
        if (fd < 0) {
            ipc_accept_failed(errno);
            continue;
        }
        ipc_serve(fd);
        close(fd);
    }
}

/* Removes a socket file left by an earlier run; fails when a live service is
 * still listening on it. */
static int ipc_clear_stale(const struct sockaddr_un *sa)
{
    int probe = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    int live;

    if (probe < 0)
        return -1;
    live = connect(probe, (const struct sockaddr *)sa, sizeof(*sa)) == 0;
    close(probe);
    if (live) {
        errno = EADDRINUSE;
        return -1;
    }
    if (unlink(sa->sun_path) != 0 && errno != ENOENT)
        return -1;
    return 0;
}

static int ipc_open_socket(int queue_len)
{
    struct sockaddr_un sa;
    int fd;

    memset(&sa, 0, sizeof(sa));
    sa.sun_family = AF_UNIX;
    if (snprintf(sa.sun_path, sizeof(sa.sun_path), "%s", ipc_path) >=
        (int)sizeof(sa.sun_path))
        return -1;
    if (ipc_clear_stale(&sa) != 0)
        return -1;
    fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    /* The mode is set before bind too, so the file never appears wider. */
    fchmod(fd, 0600);
    if (bind(fd, (struct sockaddr *)&sa, sizeof(sa)) != 0)
        goto out_close;
    if (chmod(ipc_path, 0600) != 0)
        goto out_unlink;
    if (listen(fd, queue_len > 0 ? queue_len : 1) != 0)
        goto out_unlink;
    return fd;
out_unlink:
    unlink(ipc_path);
out_close:
    close(fd);
    return -1;
}

static void ipc_release(void)
{
    if (ipc_listen_fd >= 0) {
        close(ipc_listen_fd);
        unlink(ipc_path);
    }
    for (int i = 0; i < 2; i++) {
        if (ipc_wake_fd[i] >= 0)
            close(ipc_wake_fd[i]);
        ipc_wake_fd[i] = -1;
    }
    ipc_listen_fd = -1;
    free(ipc_packet);
    free(ipc_msg);
    ipc_packet = NULL;
    ipc_msg = NULL;
}

int ipcInit(const char *name, int flags, int msg_size, int queue_len)
{
    (void)flags;
    if (ipc_running || name == NULL || name[0] == '\0' || strchr(name, '/') ||
        msg_size <= 0 || msg_size > IPC_MSG_SIZE_MAX)
        return -1;
    if (hostplat_make_rundir() != 0) {
        hostplat_notice(IPC_NOTICE_MODULE, "run directory %s: %s",
                        hostplat_rundir(), strerror(errno));
        return -1;
    }
    char sockname[64];
    snprintf(sockname, sizeof(sockname), "%.58s" HOSTPLAT_SOCK_SUFFIX, name);
    if (hostplat_path(sockname, ipc_path, sizeof(ipc_path)) != 0) {
        hostplat_notice(IPC_NOTICE_MODULE, "socket path too long under %s",
                        hostplat_rundir());
        return -1;
    }
    ipc_msg_size = (size_t)msg_size;
    ipc_packet = (unsigned char *)malloc(HOSTPLAT_IPC_HDR_SIZE + ipc_msg_size + 1);
    ipc_msg = (unsigned char *)malloc(ipc_msg_size);
    if (ipc_packet == NULL || ipc_msg == NULL)
        goto fail;
    if (pipe2(ipc_wake_fd, O_CLOEXEC) != 0)
        goto fail;
    ipc_listen_fd = ipc_open_socket(queue_len);
    if (ipc_listen_fd < 0) {
        hostplat_notice(IPC_NOTICE_MODULE, "endpoint %s: %s", ipc_path,
                        strerror(errno));
        goto fail;
    }
    if (pthread_create(&ipc_thread, NULL, ipc_thread_main, NULL) != 0)
        goto fail;
    ipc_running = 1;
    return 0;
fail:
    ipc_release();
    return -1;
}

void hostplat_ipc_shutdown(void)
{
    if (ipc_running) {
        char byte = 1;
        if (write(ipc_wake_fd[1], &byte, 1) == 1)
            pthread_join(ipc_thread, NULL);
        ipc_running = 0;
        ipc_release();
    }
    pthread_mutex_lock(&ipc_lock);
    ipc_binding_count = 0;
    pthread_mutex_unlock(&ipc_lock);
}
