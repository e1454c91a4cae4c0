/* host_ipc.cpp - the IPC service on a Linux host: a Unix seqpacket endpoint
 * in the run directory, held by one process at a time through its lock
 * file, and the callbacks its service thread (host_ipc_serve.cpp) runs one
 * at a time. It never hands a callback more than the message size it was
 * opened with. */
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "host_internal.h"
#include "host_platform.h"
#include "host_wire.h"
#include "platform.h"

#define IPC_CB_MAX        16      /* distinct command numbers */
#define IPC_NOTICE_MODULE "IPC"

struct ipc_binding {
    int cmd;
    ipc_callback_t cb;
};

static pthread_mutex_t ipc_lock = PTHREAD_MUTEX_INITIALIZER;
static struct ipc_binding ipc_bindings[IPC_CB_MAX];
static int ipc_binding_count;

/* Owned by ipcInit and hostplat_ipc_shutdown; the service thread only reads. */
static int ipc_listen_fd = -1;
static int ipc_lock_fd = -1;   /* the endpoint's lock, held while it is open */
static int ipc_running;
static size_t ipc_msg_size;
static unsigned char *ipc_msg; /* the zero-filled copy a callback gets */
static char ipc_sock[HOSTPLAT_IPC_NAME_MAX + sizeof(HOSTPLAT_SOCK_SUFFIX)];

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

/* Runs one packet through the registered callbacks or the trace-level
 * command: the callback's result, or -1 for a packet too short or too long
 * and for a command with no callback. The service thread's dispatch. */
static int32_t ipc_dispatch(const unsigned char *packet, size_t n)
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
    memcpy(&cmd, packet + HOSTPLAT_IPC_CMD_OFFSET, sizeof(cmd));
    memcpy(&arg, packet + HOSTPLAT_IPC_ARG_OFFSET, sizeof(arg));
    memset(ipc_msg, 0, ipc_msg_size);
    memcpy(ipc_msg, packet + HOSTPLAT_IPC_HDR_SIZE, n - HOSTPLAT_IPC_HDR_SIZE);
    if (cmd == HOSTPLAT_CMD_TRACE_LEVEL) {
        char module[HOSTPLAT_TRACE_MOD_LEN];
        /* The name ends at its NUL, at the message's end or at the field's. */
        snprintf(module, sizeof(module), "%.*s", (int)ipc_msg_size, (const char *)ipc_msg);
        return hostplat_trace_request(module, (int32_t)arg);
    }
    cb = ipc_lookup((int)cmd);
    if (cb == NULL)
        return -1;
    return cb(arg, 0, ipc_msg);
}

/* Takes the endpoint's lock, so that one process at a time owns it, and
 * reports a holder by its pid. Returns 0 or -1. */
static int ipc_take_lock(const char *name)
{
    char lockname[HOSTPLAT_IPC_NAME_MAX + sizeof(HOSTPLAT_LOCK_SUFFIX)];
    long holder = 0;

    snprintf(lockname, sizeof(lockname), "%s" HOSTPLAT_LOCK_SUFFIX, name);
    ipc_lock_fd = hostplat_rundir_lock(lockname, &holder);
    if (ipc_lock_fd >= 0)
        return 0;
    if (errno == EWOULDBLOCK)
        hostplat_notice(IPC_NOTICE_MODULE, "endpoint %s: run directory %s is held by "
                        "pid %ld (%s)", name, hostplat_rundir(), holder, lockname);
    else
        hostplat_notice(IPC_NOTICE_MODULE, "endpoint %s: lock %s/%s: %s", name,
                        hostplat_rundir(), lockname, hostplat_rundir_why(lockname, errno));
    return -1;
}

/* The listening socket on ipc_sock, non-blocking for the service thread's
 * accept; a socket file left there is replaced (we hold the lock). */
static int ipc_open_socket(int queue_len)
{
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);

    if (fd < 0)
        return -1;
    if (hostplat_rundir_bind(fd, ipc_sock) != 0) {
        int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    if (listen(fd, queue_len > 0 ? queue_len : 1) != 0) {
        int saved = errno;
        hostplat_rundir_unlink(ipc_sock);
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

static void ipc_release(void)
{
    if (ipc_listen_fd >= 0) {
        close(ipc_listen_fd);
        hostplat_rundir_unlink(ipc_sock);
    }
    ipc_listen_fd = -1;
    if (ipc_lock_fd >= 0)
        close(ipc_lock_fd);
    ipc_lock_fd = -1;
    free(ipc_msg);
    ipc_msg = NULL;
}

/* The run directory usable, the lock taken, the endpoint bound. */
static int ipc_open(const char *name, int queue_len)
{
    if (hostplat_make_rundir() != 0) {
        hostplat_notice(IPC_NOTICE_MODULE, "run directory %s refused: %s",
                        hostplat_rundir(), hostplat_rundir_why(NULL, errno));
        return -1;
    }
    snprintf(ipc_sock, sizeof(ipc_sock), "%s" HOSTPLAT_SOCK_SUFFIX, name);
    if (ipc_take_lock(name) != 0)
        return -1;
    ipc_listen_fd = ipc_open_socket(queue_len);
    if (ipc_listen_fd < 0) {
        hostplat_notice(IPC_NOTICE_MODULE, "endpoint %s/%s refused: %s", hostplat_rundir(),
                        ipc_sock, hostplat_rundir_why(ipc_sock, errno));
        return -1;
    }
    return 0;
}

int ipcInit(const char *name, int flags, int msg_size, int queue_len)
{
    (void)flags;
    if (ipc_running || name == NULL || name[0] == '\0' || strchr(name, '/') ||
        strlen(name) > HOSTPLAT_IPC_NAME_MAX || msg_size <= 0 || msg_size > HOSTPLAT_IPC_MSG_MAX)
        return -1;
    ipc_msg_size = (size_t)msg_size;
    ipc_msg = (unsigned char *)malloc(ipc_msg_size);
    if (ipc_msg == NULL || ipc_open(name, queue_len) != 0 ||
        hostplat_ipc_serve_start(ipc_listen_fd, HOSTPLAT_IPC_HDR_SIZE + ipc_msg_size,
                                 queue_len, ipc_dispatch) != 0) {
        ipc_release();
        return -1;
    }
    ipc_running = 1;
    return 0;
}

void hostplat_ipc_shutdown(void)
{
    if (ipc_running) {
        hostplat_ipc_serve_stop();
        ipc_running = 0;
        ipc_release();
    }
    pthread_mutex_lock(&ipc_lock);
    ipc_binding_count = 0;
    pthread_mutex_unlock(&ipc_lock);
}
