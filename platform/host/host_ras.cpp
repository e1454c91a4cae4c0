/* host_ras.cpp - the RAS-event service on a Linux host: one line per event
 * appended to ras.log in the run directory, and a copy of it to the system
 * logger. It opens the log only for the moment of one append, and never
 * waits for the logger: a copy it does not take at once is lost, and
 * counted. */
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include "host_platform.h"
#include "platform.h"

#define RAS_LINE_MAX   1024
#define RAS_HANDLE_TAG 0x52415331u /* "RAS1": marks a handle this service made */

#define RAS_LOG_SOCKET  "/dev/log" /* where the system logger reads */
#define RAS_IDENT_LEN   32
#define RAS_SYSLOG_PRI  (LOG_DAEMON | LOG_ERR)
#define RAS_SYSLOG_HEAD 64         /* "<27>Jan  1 00:00:00 " and room to spare */
#define RAS_NOTICE_MODULE "RAS"

/* The logger's socket and the copies lost since the last one it took; both
 * flows log events, so both are under ras_lock. */
static pthread_mutex_t ras_lock = PTHREAD_MUTEX_INITIALIZER;
static char ras_ident[RAS_IDENT_LEN] = "hmond";
static int ras_log_fd = -1;
static unsigned long ras_lost;

int rasevt_init(const char *category, int flags, const char *daemon)
{
    (void)category;
    (void)flags;
    pthread_mutex_lock(&ras_lock);
    if (daemon != NULL && daemon[0] != '\0')
        snprintf(ras_ident, sizeof(ras_ident), "%s", daemon);
    pthread_mutex_unlock(&ras_lock);
    return 0;
}

rasevt_handle_t rasevt_gethndl_internal(void)
{
    rasevt_handle_t h;
    uint32_t tag = RAS_HANDLE_TAG;

    memset(&h, 0, sizeof(h));
    memcpy(h.opaque, &tag, sizeof(tag));
    return h;
}

/* Appends one line to ras.log. Nothing but a regular file of one name is
 * opened, never through a link and never waiting: a FIFO, a link or a
 * second name of another file in its place is refused with a notice. */
static void ras_append(const char *line, size_t len)
{
    int fd = hostplat_rundir_open_regular(HOSTPLAT_RAS_LOG, O_WRONLY | O_APPEND | O_CREAT);

    if (fd < 0) {
        int err = errno;
        hostplat_notice("RAS", "line not appended: %s/%s refused: %s", hostplat_rundir(),
                        HOSTPLAT_RAS_LOG, hostplat_rundir_why(HOSTPLAT_RAS_LOG, err));
        return;
    }
    if (write(fd, line, len) != (ssize_t)len)
        hostplat_notice("RAS", "cannot append to %s/%s", hostplat_rundir(), HOSTPLAT_RAS_LOG);
    close(fd);
}

/* ---- the copy to the system logger ---- */

static void ras_log_close(void)
{
    if (ras_log_fd >= 0)
        close(ras_log_fd);
    ras_log_fd = -1;
}

/* Connects ras_log_fd to the logger's socket, without waiting for anything.
 * Returns 0, or -1 (nothing kept) when there is no logger to reach. */
static int ras_log_open(void)
{
    struct sockaddr_un sa;

    if (ras_log_fd >= 0)
        return 0;
    ras_log_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (ras_log_fd < 0)
        return -1;
    memset(&sa, 0, sizeof(sa));
    sa.sun_family = AF_UNIX;
    snprintf(sa.sun_path, sizeof(sa.sun_path), "%s", RAS_LOG_SOCKET);
    if (connect(ras_log_fd, (struct sockaddr *)&sa, sizeof(sa)) != 0) {
        ras_log_close();
        return -1;
    }
    return 0;
}

/* One datagram to the logger, never waiting. A logger that went away and
 * came back (a refused or unconnected socket) is connected to once more.
 * Returns 0 when it took the copy, 1 when there is no logger to take it,
 * -1 (errno set) when the logger is there but took none. */
static int ras_log_send(const char *msg, size_t len)
{
    if (ras_log_open() != 0)
        return 1;
    if (send(ras_log_fd, msg, len, MSG_DONTWAIT | MSG_NOSIGNAL) == (ssize_t)len)
        return 0;
    if (errno != ECONNREFUSED && errno != ENOTCONN)
        return -1;
    ras_log_close();
    if (ras_log_open() != 0)
        return 1;
    return send(ras_log_fd, msg, len, MSG_DONTWAIT | MSG_NOSIGNAL) == (ssize_t)len ? 0 : -1;
}

/* "<27>Jan  1 00:00:00 hmond[42]: " before the line, as the logger reads
 * it. Returns the length made. */
static size_t ras_log_head(char *out, size_t outlen)
{
    /* The platform's wall clock: time() would add its own resolver and
     * code to the start-up of every daemon. */
    int64_t now = hostplat_wall_s();
    time_t t = (time_t)now;
    struct tm tm;
    size_t n = (size_t)snprintf(out, outlen, "<%d>", RAS_SYSLOG_PRI);

    if (now != HMON_TIME_UNKNOWN && localtime_r(&t, &tm) != NULL)
        n += strftime(out + n, outlen - n, "%h %e %T ", &tm);
    n += (size_t)snprintf(out + n, outlen - n, "%s[%ld]: ", ras_ident, (long)getpid());
    return n;
}

/* Sends the logger its copy of one line. A logger that takes none (its
 * queue full) loses the copy: the first loss of a spell is told, and the
 * count once the logger takes a copy again. With no logger at all the copy
 * is dropped unsaid, as syslog(3) drops it: ras.log has the line. */
static void ras_syslog(const char *line)
{
    char msg[RAS_SYSLOG_HEAD + RAS_IDENT_LEN + RAS_LINE_MAX];
    size_t n;
    int rc;

    pthread_mutex_lock(&ras_lock);
    n = ras_log_head(msg, sizeof(msg));
    n += (size_t)snprintf(msg + n, sizeof(msg) - n, "%s", line);
    rc = ras_log_send(msg, n);
    if (rc == 0 && ras_lost > 0) {
        hostplat_notice(RAS_NOTICE_MODULE, "copies the system logger did not take: %lu lost",
                        ras_lost);
        ras_lost = 0;
    } else if (rc < 0 && ras_lost++ == 0) {
        hostplat_notice(RAS_NOTICE_MODULE, "copy to the system logger at %s lost: %s "
                        "(those after it are counted)", RAS_LOG_SOCKET, strerror(errno));
    }
    pthread_mutex_unlock(&ras_lock);
}

int rasevt_log2(const char *file, const char *func, int line,
                const char *origin, rasevt_handle_t handle, int arg6, int arg7,
                uint32_t msg_no, const char *fmt, ...)
{
    char stamp[HOSTPLAT_STAMP_LEN];
    char text[RAS_LINE_MAX / 2];
    char out[RAS_LINE_MAX];
    va_list ap;
    int n;

    (void)handle;
    (void)arg6;
    (void)arg7;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    text[strcspn(text, "\r\n")] = '\0';
    hostplat_utc_stamp(stamp, sizeof(stamp)); /* an unknown time says so */
    n = snprintf(out, sizeof(out) - 1, "%s %s 0x%06lX %s %s:%d %s", stamp,
                 origin ? origin : "-", (unsigned long)msg_no,
                 func ? func : "-", file ? file : "-", line, text);
    if (n < 0)
        return -1;
    if ((size_t)n >= sizeof(out) - 1)
        n = (int)sizeof(out) - 2;
    /* The logger's copy has the logger's own time stamp, not ours. */
    ras_syslog(out + strlen(stamp) + 1);
    out[n++] = '\n';
    ras_append(out, (size_t)n);
    return 0;
}

int rasevt_exit(void)
{
    pthread_mutex_lock(&ras_lock);
    ras_log_close();
    pthread_mutex_unlock(&ras_lock);
    return 0;
}
