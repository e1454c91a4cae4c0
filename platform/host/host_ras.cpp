/* host_ras.cpp - the RAS-event service on a Linux host: one line per event
 * appended to ras.log in the run directory, and the same line to syslog.
 * It opens the log only for the moment of one append. */
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include "host_platform.h"
#include "platform.h"

#define RAS_LINE_MAX   1024
#define RAS_HANDLE_TAG 0x52415331u /* "RAS1": marks a handle this service made */

static char ras_ident[32] = "hmond";

int rasevt_init(const char *category, int flags, const char *daemon)
{
    (void)category;
    (void)flags;
    if (daemon != NULL && daemon[0] != '\0')
        snprintf(ras_ident, sizeof(ras_ident), "%s", daemon);
    /* openlog keeps the pointer, so it gets our own copy. */
    openlog(ras_ident, LOG_PID, LOG_DAEMON);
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
    /* syslog adds its own time stamp; it gets the line without ours. */
    syslog(LOG_ERR, "%s", out + strlen(stamp) + 1);
    out[n++] = '\n';
    ras_append(out, (size_t)n);
    return 0;
}

/* closelog with no log open does nothing, so it needs no flag of ours. */
int rasevt_exit(void)
{
    closelog();
    return 0;
}
