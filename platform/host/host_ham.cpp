/* host_ham.cpp - the HA-manager client on a Linux host: the CP's role read
 * from the stand-in's role file, and events sent as non-blocking datagrams to
 * its socket. It never blocks the poll loop (an event that cannot go at once
 * is dropped with one line on standard error), and never takes a role it
 * could not read for standby. The role is read before every test, so the
 * reading that only confirms the last full look costs an open, a read and a
 * close. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "host_platform.h"
#include "host_wire.h"
#include "platform.h"

#define HAM_ROLE_READ_MAX 16 /* bytes of the role file read: a word and its line end */
#define HAM_ROLE_RECHECK_MS 1000 /* longest a role is only confirmed without a full look */
#define HAM_ROLE_OPEN (O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)

static int ham_fd = -1; /* main flow only, opened on the first event */

/* Why the role could not be read last time: ROLE_OK while it could. Main
 * flow only, as is getHAMStat. */
enum ham_role_cause {
    ROLE_OK = 0,
    ROLE_NO_DIR,      /* the run directory is refused */
    ROLE_NO_STAT,     /* it cannot even be looked at */
    ROLE_NOT_REGULAR, /* a link, FIFO, directory or device in its place */
    ROLE_NO_OPEN,
    ROLE_NO_READ,
    ROLE_NO_WORD      /* neither "active" nor "standby" */
};

static int ham_cause = ROLE_OK;
static int ham_cause_errno; /* for ROLE_NOT_REGULAR: the type found */

static const char *ham_cause_text(int cause)
{
    switch (cause) {
    case ROLE_NO_DIR:      return "run directory refused";
    case ROLE_NO_STAT:     return "cannot look at it";
    case ROLE_NOT_REGULAR: return "not a regular file";
    case ROLE_NO_OPEN:     return "cannot open it";
    case ROLE_NO_READ:     return "cannot read it";
    default:               return "holds neither " HOSTPLAT_ROLE_ACTIVE " nor " HOSTPLAT_ROLE_STANDBY;
    }
}

/* Notes the outcome of one reading, tracing only a change of cause. */
static void ham_note(int cause, int err, const char *word)
{
    char refusal[HOSTPLAT_ERR_LEN];
    const char *why = "";

    if (cause == ham_cause && err == ham_cause_errno)
        return;
    if (cause == ROLE_NOT_REGULAR) {
        why = hostplat_rundir_why(HOSTPLAT_HAMD_ROLE, EEXIST);
    } else if (cause == ROLE_NO_DIR) {
        hostplat_rundir_refusal(err, refusal, sizeof(refusal));
        why = refusal;
    } else if (err != 0) {
        why = strerror(err);
    }
    if (cause == ROLE_OK)
        hostplat_notice("HAM", "role file %s: role known again: %s", HOSTPLAT_HAMD_ROLE, word);
    else
        hostplat_notice("HAM", "role file %s: %s%s%s: counted as active, no test runs",
                        HOSTPLAT_HAMD_ROLE, ham_cause_text(cause), why[0] ? ": " : "", why);
    ham_cause = cause;
    ham_cause_errno = err;
}

/* The role's word from the run directory's role file into buf (len bytes,
 * terminated): ROLE_OK, or why not, with *err the errno (or the type found).
 * A missing file is ROLE_OK with the word "standby", known without taking a
 * descriptor. Nothing but a regular file is opened, never through a link,
 * and nothing waits: a FIFO in its place is refused before it is opened. */
static int ham_read_role(char *buf, size_t len, int *err)
{
    int type = hostplat_rundir_type(HOSTPLAT_HAMD_ROLE);
    ssize_t n;
    int fd;

    *err = 0;
    if (type < 0) {
        *err = errno;
        return hostplat_make_rundir() != 0 ? ROLE_NO_DIR : ROLE_NO_STAT;
    }
    if (type == 0) {
        snprintf(buf, len, "%s", HOSTPLAT_ROLE_STANDBY); /* nothing set: standby */
        return ROLE_OK;
    }
    if (type != S_IFREG) {
        *err = type;
        return ROLE_NOT_REGULAR;
    }
    fd = hostplat_rundir_open_regular(HOSTPLAT_HAMD_ROLE, O_RDONLY);
    if (fd < 0) {
        *err = errno;
        return errno == EEXIST || errno == ELOOP ? ROLE_NOT_REGULAR : ROLE_NO_OPEN;
    }
    n = read(fd, buf, len - 1);
    *err = n < 0 ? errno : 0;
    close(fd);
    if (n < 0)
        return ROLE_NO_READ;
    buf[n] = '\0';
    buf[strcspn(buf, " \t\r\n")] = '\0';
    return ROLE_OK;
}

/* What the last full look at the role found, while it found a role: the
 * run directory it looked in (its descriptor and path) and the word, with
 * "standby" for a missing file. Main flow only, as is getHAMStat. */
typedef struct ham_role_seen {
    int dfd; /* -1: no full look to confirm */
    int64_t at_ms;
    char dir[HOSTPLAT_PATH_MAX];
    char word[HAM_ROLE_READ_MAX];
} ham_role_seen;

static ham_role_seen ham_seen = {-1, 0, "", ""};

/* The word of a role file just opened as `fd` into buf: pread, which a FIFO,
 * a socket or a terminal refuses (ESPIPE), as read would not. 0 or -1. */
static int ham_take_word(int fd, char *buf, size_t len)
{
    ssize_t n = pread(fd, buf, len - 1, 0);

    close(fd);
    if (n < 0)
        return -1;
    buf[n] = '\0';
    buf[strcspn(buf, " \t\r\n")] = '\0';
    return 0;
}

/* 0 when a quick look finds what the last full look found, less than
 * HAM_ROLE_RECHECK_MS ago, in the same run directory: an open that follows
 * no link and never waits, a read, a close. Anything else (another word, a
 * link, a directory, a FIFO, any error, the time up) is -1 and is left to
 * the full look, which tells every cause; so a change of role is always
 * judged by it, and what it alone sees (the run directory's owner and mode,
 * a file's second name) is seen within HAM_ROLE_RECHECK_MS. */
static int ham_confirm_role(char *buf, size_t len)
{
    int fd;

    if (ham_seen.dfd < 0 || hostplat_mono_ms() - ham_seen.at_ms >= HAM_ROLE_RECHECK_MS ||
        strcmp(hostplat_rundir(), ham_seen.dir) != 0)
        return -1;
    fd = openat(ham_seen.dfd, HOSTPLAT_HAMD_ROLE, HAM_ROLE_OPEN);
    if (fd < 0 && errno == ENOENT)
        snprintf(buf, len, "%s", HOSTPLAT_ROLE_STANDBY); /* nothing set: standby */
    else if (fd < 0 || ham_take_word(fd, buf, len) != 0)
        return -1;
    return strcmp(buf, ham_seen.word) == 0 ? 0 : -1;
}

/* Keeps what a full look found for the quick looks after it; a look that
 * found no role leaves none to confirm. */
static void ham_remember(int cause, const char *word)
{
    ham_seen.dfd = cause == ROLE_OK ? hostplat_rundir_fd() : -1;
    if (ham_seen.dfd < 0 ||
        snprintf(ham_seen.dir, sizeof(ham_seen.dir), "%s", hostplat_rundir()) >=
            (int)sizeof(ham_seen.dir)) {
        ham_seen.dfd = -1;
        return;
    }
    snprintf(ham_seen.word, sizeof(ham_seen.word), "%s", word);
    ham_seen.at_ms = hostplat_mono_ms();
}

/* Fails closed: whenever the role cannot be known, the CP counts as the
 * active one, so that no test runs on a CP that might be active. */
uint32_t getHAMStat(void)
{
    char word[HAM_ROLE_READ_MAX];
    int err = 0;
    int cause;

    if (ham_confirm_role(word, sizeof(word)) == 0)
        return strcmp(word, HOSTPLAT_ROLE_ACTIVE) == 0 ? HAM_STAT_ACTIVE : 0;
    cause = ham_read_role(word, sizeof(word), &err);
    if (cause == ROLE_OK && strcmp(word, HOSTPLAT_ROLE_ACTIVE) != 0 &&
        strcmp(word, HOSTPLAT_ROLE_STANDBY) != 0)
        cause = ROLE_NO_WORD;
    ham_note(cause, err, word);
    ham_remember(cause, word);
    if (cause != ROLE_OK)
        return HAM_STAT_ACTIVE;
    return strcmp(word, HOSTPLAT_ROLE_ACTIVE) == 0 ? HAM_STAT_ACTIVE : 0;
}

/* 0 when events may go to the stand-in's socket; a link or anything but a
 * socket in its place is refused with the reason in *why. A missing socket
 * is left for sendto to report. */
static int ham_socket_usable(const char **why)
{
    int type = hostplat_rundir_type(HOSTPLAT_HAMD_SOCK);

    if (type < 0) {
        *why = hostplat_rundir_why(NULL, errno);
        return -1;
    }
    if (type != 0 && type != S_IFSOCK) {
        *why = hostplat_rundir_why(HOSTPLAT_HAMD_SOCK, EEXIST);
        return -1;
    }
    return 0;
}

int ham_hmon_events(const hmon_event *ev)
{
    struct sockaddr_un sa;
    const char *why;

    if (ev == NULL)
        return -1;
    memset(&sa, 0, sizeof(sa));
    sa.sun_family = AF_UNIX;
    if (hostplat_path(HOSTPLAT_HAMD_SOCK, sa.sun_path, sizeof(sa.sun_path)) != 0) {
        hostplat_notice("HAM", "event lost: socket path too long");
        return -1;
    }
    if (ham_socket_usable(&why) != 0) {
        hostplat_notice("HAM", "event lost: %s refused: %s", HOSTPLAT_HAMD_SOCK, why);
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
