/* healthmon.cpp - the health-monitor daemon: monitor state and scan list,
 * loader, test runner, command callbacks, poll loop and start-up.
 * It never holds hmon_lock while a test program runs, and never stores a
 * result into an entry that a reload or clean-up has freed. */
#include "healthmon.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "cfgparser.h"
#include "strlib.h"

#ifndef HMON_CONFIG_PATH
#define HMON_CONFIG_PATH "/morva/etc/hmon.cfg"
#endif

static_assert(sizeof(hmon_test_record) == 172, "hmon_test_record is 172 bytes");
static_assert(offsetof(hmon_test_record, device) == 0, "device at 0");
static_assert(offsetof(hmon_test_record, method) == 80, "method at 80");
static_assert(offsetof(hmon_test_record, status) == 160, "status at 160");
static_assert(offsetof(hmon_test_record, severity) == 164, "severity at 164");
static_assert(offsetof(hmon_test_record, retries) == 168, "retries at 168");
static_assert(sizeof(hmon_event) == 176, "hmon_event is 176 bytes");
static_assert(offsetof(hmon_event, type) == 0, "type at 0");
static_assert(offsetof(hmon_event, rec) + offsetof(hmon_test_record, device) == 4,
              "device at 4");
static_assert(offsetof(hmon_event, rec) + offsetof(hmon_test_record, method) == 84,
              "method at 84");
static_assert(offsetof(hmon_event, rec) + offsetof(hmon_test_record, status) == 164,
              "status at 164");
static_assert(offsetof(hmon_event, rec) + offsetof(hmon_test_record, severity) == 168,
              "severity at 168");
static_assert(offsetof(hmon_event, rec) + offsetof(hmon_test_record, retries) == 172,
              "retries at 172");
static_assert(HMON_MSG_PATH_OFFSET + HMON_MSG_PATH_LEN <= 256,
              "the reload path lies inside a command message");

#define HMON_SRC          "healthmon" /* source name of every trace line */
#define HMON_LVL_INFO     4           /* ordinary trace lines */
#define HMON_LVL_RUN      9           /* the runner's per-run line */
#define HMON_DELIMS       " ,\t\n"    /* command-line delimiters */
#define HMON_MAX_TOKENS   6           /* program name and five arguments */
#define HMON_EXEC_FAILED  255         /* child's exit code after a failed exec */
#define HMON_IPC_QUEUE    64
#define HMON_RAS_ORIGIN   "MRV"
#define HMON_RAS_TEXT     "configuration file error"
#define HMON_KEY_LEN      (STRLIB_BUFSIZE + 16) /* section name plus ":severity" */

/* ---- exported state ---------------------------------------------------- */

int32_t hmon_scanning = 0;
int32_t hmon_polltime = 0;
int32_t hmon_delay = 0;
hmon_test_entry scanlist;

dbg_module_t mod_HMON = {"HMON", 0, 0, 0};
dbg_module_entry_t hmon_trace_modules[2] = {{"HMON", &mod_HMON}, {"", NULL}};

/* Defined for the platform libraries; the daemon never uses them. */
uint32_t cfg_time = 0;
uint32_t eFICU_IPC_TIME_STATS = 0;
uint32_t ep_auth_e = 0;
uint32_t eFICU_API_TIME_STATS = 0;
uint32_t ep_mgmt_e = 0;
uint8_t sa_td[32];

/* Guards the scan list, every entry's status, hmon_polltime, hmon_delay and
 * hmon_generation. Never held while a child runs or while sleeping. */
static pthread_mutex_t hmon_lock = PTHREAD_MUTEX_INITIALIZER;

/* Bumped whenever the list is freed or rebuilt, so the poll loop can tell
 * that the entry it copied before a run may be gone. */
static uint32_t hmon_generation = 0;

/* ---- trace ------------------------------------------------------------- */

/* Applies a pending level change, then says whether `level` is traced. */
static int hmon_trace_on(int32_t level)
{
    int token = isDebugLevelChanged();

    if (token != 0)
        processDebugLevelChange(token);
    return __atomic_load_n(&mod_HMON.level, __ATOMIC_RELAXED) >= level;
}

/* A macro only because the trace line must carry the caller's __LINE__. */
#define HMON_TRACE(level, ...)                                              \
    do {                                                                    \
        if (hmon_trace_on(level))                                           \
            log_debug(HMON_SRC, __LINE__, &mod_HMON, (level), __VA_ARGS__); \
    } while (0)

static void hmon_log_config_error(const char *func, int line)
{
    rasevt_handle_t h = rasevt_gethndl_internal();

    rasevt_log2(HMON_SRC, func, line, HMON_RAS_ORIGIN, h, 0, 0,
                HMON_RAS_CONFIG_ERROR, HMON_RAS_TEXT);
}

static int32_t hmon_get_scanning(void)
{
    return __atomic_load_n(&hmon_scanning, __ATOMIC_SEQ_CST);
}

static void hmon_set_scanning(int32_t on)
{
    __atomic_store_n(&hmon_scanning, on, __ATOMIC_SEQ_CST);
}

static int32_t hmon_locked_read(const int32_t *value)
{
    int32_t v;

    pthread_mutex_lock(&hmon_lock);
    v = *value;
    pthread_mutex_unlock(&hmon_lock);
    return v;
}

/* ---- scan list (callers hold hmon_lock) -------------------------------- */

/* Frees from the tail toward the head: walk to the tail once, then unlink
 * and free backwards until `start` is reached, with no recursion. */
static void hmon_clean_scanlist_locked(hmon_test_entry *start)
{
    hmon_test_entry *e = start->next;

    if (e == NULL)
        return;
    while (e->next != NULL)
        e = e->next;
    while (e != NULL) {
        hmon_test_entry *before = e->prev;

        if (before != NULL)
            before->next = NULL;
        else
            start->next = NULL;
        if (scanlist.count > 0)
            scanlist.count--;
        free(e);
        if (before == start)
            break;
        e = before;
    }
    hmon_generation++;
}

/* Copies `src` into an HMON_NAME_LEN field, zero-filled; values too long are
 * cut to 79 characters. Returns 1 when the value was cut. */
static int hmon_copy_name(char *dst, const char *src)
{
    size_t len = strlen(src);
    int cut = len >= HMON_NAME_LEN;

    if (cut)
        len = HMON_NAME_LEN - 1;
    memset(dst, 0, HMON_NAME_LEN);
    memcpy(dst, src, len);
    return cut;
}

/* Returns the new head entry, or null when it could not be allocated. */
static hmon_test_entry *hmon_insert_head(const char *method, const char *device,
                                         int32_t severity)
{
    hmon_test_entry *e = (hmon_test_entry *)calloc(1, sizeof(*e));

    if (e == NULL)
        return NULL; /* the test is dropped; nothing to report it with */
    e->prev = NULL;
    e->next = scanlist.next;
    if (scanlist.next != NULL)
        scanlist.next->prev = e;
    scanlist.next = e;
    scanlist.count++;
    hmon_copy_name(e->rec.method, method);
    hmon_copy_name(e->rec.device, device);
    e->rec.status = 0;
    e->rec.severity = severity;
    e->rec.retries = HMON_TEST_RETRIES;
    hmon_generation++;
    return e;
}

void hmon_clean_scanlist(hmon_test_entry *start)
{
    if (start == NULL)
        return;
    pthread_mutex_lock(&hmon_lock);
    hmon_clean_scanlist_locked(start);
    pthread_mutex_unlock(&hmon_lock);
}

void hmon_cleanup(int unused_signo)
{
    (void)unused_signo;
    pthread_mutex_lock(&hmon_lock);
    hmon_set_scanning(0);
    hmon_clean_scanlist_locked(&scanlist);
    pthread_mutex_unlock(&hmon_lock);
}

/* ---- loader (callers hold hmon_lock) ------------------------------------ */

static int32_t hmon_interval(const dictionary *d, const char *key)
{
    int v = cfgparser_getint(d, key, -1);

    return v < 1 ? 1 : v;
}

/* Ends a copy of the command line right after its first token; leading
 * delimiters stay, and a line without a token stays whole. */
static void hmon_first_token(char *line)
{
    char *p = line + strspn(line, HMON_DELIMS);

    if (*p == '\0')
        return;
    p += strcspn(p, HMON_DELIMS);
    *p = '\0';
}

static int hmon_is_executable(const char *method)
{
    char path[HMON_NAME_LEN];

    hmon_copy_name(path, method);
    hmon_first_token(path);
    return access(path, X_OK) >= 0;
}

/* Time limit and section name: entry fields that never leave the daemon. A
 * Timeout is read like polltime; missing, 0 or negative means no limit, and
 * a configuration without the key traces exactly as before. */
static void hmon_fill_extras(hmon_test_entry *e, const dictionary *d, const char *section)
{
    char key[HMON_KEY_LEN];
    int limit;

    if (e == NULL)
        return;
    snprintf(key, sizeof(key), "%s:Timeout", section);
    limit = cfgparser_getint(d, key, 0);
    e->limit_s = limit > 0 ? limit : 0;
    hmon_copy_name(e->section, section);
}

static int32_t hmon_severity(const char *section, const char *value)
{
    if (value == NULL) {
        HMON_TRACE(HMON_LVL_INFO,
                   "HMON:Invalid severity value in %s assigning default [CRITICAL] \n",
                   section);
        return HMON_SEV_CRITICAL;
    }
    if (strcmp(value, "CRITICAL") == 0 || strcmp(value, "critical") == 0)
        return HMON_SEV_CRITICAL;
    if (strcmp(value, "MAJOR") == 0 || strcmp(value, "major") == 0)
        return HMON_SEV_MAJOR;
    if (strcmp(value, "MINOR") == 0 || strcmp(value, "minor") == 0)
        return HMON_SEV_MINOR;
    HMON_TRACE(HMON_LVL_INFO, "HMON:Failure Severity invalid assigningdefault \n");
    return HMON_SEV_CRITICAL;
}

static const char *hmon_section_value(const dictionary *d, const char *fmt,
                                      const char *section)
{
    char key[HMON_KEY_LEN];

    snprintf(key, sizeof(key), fmt, section);
    return cfgparser_getstr(d, key);
}

/* Reads section `section`, number `index`, as a test; a rejected test
 * leaves the list unchanged. */
static void hmon_read_test(const dictionary *d, const char *section, int index)
{
    const char *method = hmon_section_value(d, "%s:Method", section);
    const char *device;
    int32_t severity;

    if (method == NULL) {
        HMON_TRACE(HMON_LVL_INFO, "HMON:%s test method not found \n", section);
        return;
    }
    /* A cut command line would run a different command. */
    if (strlen(method) >= HMON_NAME_LEN) {
        HMON_TRACE(HMON_LVL_INFO, "HMON:%s test method too long\n", section);
        return;
    }
    if (!hmon_is_executable(method)) {
        HMON_TRACE(HMON_LVL_INFO, "HMON:%s test %s is not executable\n", section, method);
        return;
    }
    device = hmon_section_value(d, "%s:Device", section);
    if (device == NULL) {
        HMON_TRACE(HMON_LVL_INFO, "HMON:Device name is blank in test %d \n", index);
        device = "";
    }
    severity = hmon_severity(section, hmon_section_value(d, "%s:Severity", section));
    hmon_fill_extras(hmon_insert_head(method, device, severity), d, section);
}

static int32_t hmon_parse_config_locked(const char *path)
{
    dictionary *d = cfgparser_load(path);
    int n;
    int i;

    if (d == NULL) {
        HMON_TRACE(HMON_LVL_INFO, "HMON:config file %s not found\n", path);
        return -1;
    }
    hmon_polltime = hmon_interval(d, "general:polltime");
    hmon_delay = hmon_interval(d, "general:delay");
    n = cfgparser_getnsec(d);
    for (i = 1; i < n; i++) {
        const char *section = cfgparser_getsecname(d, i);

        if (section != NULL)
            hmon_read_test(d, section, i);
    }
    cfgparser_freedict(d);
    return 0;
}

int32_t hmon_parse_config(const char *path)
{
    int32_t rc;

    pthread_mutex_lock(&hmon_lock);
    rc = hmon_parse_config_locked(path);
    pthread_mutex_unlock(&hmon_lock);
    return rc;
}

/* ---- runner ------------------------------------------------------------- */

/* Cuts `line` into at most HMON_MAX_TOKENS tokens in place; every slot
 * after the last token is null, since execl is handed all of them. Returns
 * the number of tokens. */
static int hmon_split(char *line, char *argv[HMON_MAX_TOKENS + 1])
{
    char *p = line;
    int n = 0;
    int i;

    while (n < HMON_MAX_TOKENS) {
        p += strspn(p, HMON_DELIMS);
        if (*p == '\0')
            break;
        argv[n++] = p;
        p += strcspn(p, HMON_DELIMS);
        if (*p == '\0')
            break;
        *p++ = '\0';
    }
    for (i = n; i <= HMON_MAX_TOKENS; i++)
        argv[i] = NULL;
    return n;
}

/* Waits for child `pid`, retrying a wait cut short by a signal. Returns the
 * raw wait status, or -1 when the child could not be waited for. */
static int32_t hmon_reap(pid_t pid)
{
    int status = 0;

    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return status;
}

/* The child's side of a run: never returns. */
static void hmon_exec_child(const hmon_test_record *rec, char *argv[HMON_MAX_TOKENS + 1],
                            int ntokens)
{
    /* The path is method's text up to the end of its first token. An
     * empty argument list cannot be given to execl (its first argument
     * must not be null), so that one case goes through execv. */
    if (ntokens > 0)
        execl(rec->method, argv[0], argv[1], argv[2], argv[3], argv[4], argv[5],
              (char *)NULL);
    else
        execv(rec->method, argv);
    _exit(HMON_EXEC_FAILED); /* _exit: the daemon's buffers are not ours */
}

int32_t hmon_get_status_device(hmon_test_record *rec)
{
    char *argv[HMON_MAX_TOKENS + 1];
    int32_t status = 0;
    int ntokens;
    pid_t pid;

    ntokens = hmon_split(rec->method, argv);
    pid = fork();
    if (pid == 0)
        hmon_exec_child(rec, argv, ntokens);
    status = pid < 0 ? -1 : hmon_reap(pid);
    HMON_TRACE(HMON_LVL_RUN, "HMON:exec test %s sts:%d\n", rec->device, (int)status);
    return status == 0 ? 0 : -1;
}

/* ---- time limit per test ------------------------------------------------ */

/* How the parent learns, without spinning, that a limited child has ended:
 * a pidfd where the kernel has pidfd_open, else the read end of a pipe that
 * a SIGCHLD handler writes a byte to (installed once, on first need). */
typedef struct hmon_waiter {
    int fd;
    int is_pidfd;
} hmon_waiter;

#define HMON_MS_PER_S   1000

static int hmon_sigchld_pipe[2] = {-1, -1};
static struct sigaction hmon_prev_sigchld; /* chained by the handler below */
static pthread_once_t hmon_sigchld_once = PTHREAD_ONCE_INIT;
static int hmon_no_pidfd = 0; /* set once pidfd_open has answered ENOSYS */

/* Async-signal-safe: one write to a non-blocking pipe, then whatever
 * handler was installed before ours. */
static void hmon_on_sigchld(int signo, siginfo_t *info, void *ctx)
{
    int saved = errno;
    char byte = 0;

    if (write(hmon_sigchld_pipe[1], &byte, 1) < 0) {
        /* pipe full: a wake-up is already pending */
    }
    errno = saved;
    if (hmon_prev_sigchld.sa_flags & SA_SIGINFO) {
        if (hmon_prev_sigchld.sa_sigaction != NULL)
            hmon_prev_sigchld.sa_sigaction(signo, info, ctx);
    } else if (hmon_prev_sigchld.sa_handler != SIG_DFL &&
               hmon_prev_sigchld.sa_handler != SIG_IGN) {
        hmon_prev_sigchld.sa_handler(signo);
    }
}

static void hmon_install_sigchld(void)
{
    struct sigaction sa;

    if (pipe2(hmon_sigchld_pipe, O_CLOEXEC | O_NONBLOCK) < 0) {
        hmon_sigchld_pipe[0] = hmon_sigchld_pipe[1] = -1;
        return;
    }
    memset(&sa, 0, sizeof(sa));
    sa.sa_sigaction = hmon_on_sigchld;
    sa.sa_flags = SA_SIGINFO | SA_RESTART | SA_NOCLDSTOP;
    sigemptyset(&sa.sa_mask);
    if (sigaction(SIGCHLD, &sa, &hmon_prev_sigchld) < 0) {
        close(hmon_sigchld_pipe[0]);
        close(hmon_sigchld_pipe[1]);
        hmon_sigchld_pipe[0] = hmon_sigchld_pipe[1] = -1;
    }
}

/* A pidfd for `pid`, or -1 (and hmon_no_pidfd set for good on ENOSYS). */
static int hmon_pidfd_open(pid_t pid)
{
#if defined(SYS_pidfd_open) && !defined(HMON_NO_PIDFD)
    int fd;

    if (hmon_no_pidfd)
        return -1;
    fd = (int)syscall(SYS_pidfd_open, pid, 0); /* close-on-exec by design */
    if (fd < 0 && errno == ENOSYS)
        hmon_no_pidfd = 1;
    return fd;
#else
    (void)pid;
    hmon_no_pidfd = 1;
    return -1;
#endif
}

/* Returns 0 with a waiter for `pid`, or -1 when neither way is available. */
static int hmon_waiter_open(pid_t pid, hmon_waiter *w)
{
    w->fd = hmon_pidfd_open(pid);
    w->is_pidfd = w->fd >= 0;
    if (w->is_pidfd)
        return 0;
    pthread_once(&hmon_sigchld_once, hmon_install_sigchld);
    w->fd = hmon_sigchld_pipe[0];
    return w->fd >= 0 ? 0 : -1;
}

static void hmon_waiter_close(hmon_waiter *w)
{
    if (w->is_pidfd)
        close(w->fd);
    w->fd = -1;
}

/* Empties the self-pipe; a pidfd needs nothing. */
static void hmon_waiter_drain(const hmon_waiter *w)
{
    char buf[64];

    if (w->is_pidfd)
        return;
    while (read(w->fd, buf, sizeof(buf)) > 0) {
    }
}

static int64_t hmon_now_ms(void)
{
    struct timespec ts;

    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * HMON_MS_PER_S + ts.tv_nsec / 1000000;
}

/* 1 when child `pid` has ended (it stays a zombie, so its process group id
 * cannot be reused), 0 while it runs. A child that cannot be waited for
 * counts as ended, so nothing waits for it forever. */
static int hmon_child_ended(pid_t pid)
{
    siginfo_t info;
    int rc;

    do {
        memset(&info, 0, sizeof(info));
        rc = waitid(P_PID, (id_t)pid, &info, WEXITED | WNOHANG | WNOWAIT);
    } while (rc < 0 && errno == EINTR);
    return rc < 0 || info.si_pid == pid;
}

/* Waits until `pid` ends or the monotonic clock reaches `deadline_ms`.
 * Returns 1 when it ended, 0 when the deadline came first. */
static int hmon_wait_until(pid_t pid, const hmon_waiter *w, int64_t deadline_ms)
{
    struct pollfd pfd;

    for (;;) {
        int64_t left;

        if (hmon_child_ended(pid))
            return 1;
        left = deadline_ms - hmon_now_ms();
        if (left <= 0)
            return 0;
        pfd.fd = w->fd;
        pfd.events = POLLIN;
        pfd.revents = 0;
        if (poll(&pfd, 1, left > INT_MAX ? INT_MAX : (int)left) > 0)
            hmon_waiter_drain(w);
    }
}

/* Signals the child's process group, or the child alone should it have no
 * group of its own. */
static void hmon_kill_group(pid_t pid, int signo)
{
    if (kill(-pid, signo) < 0)
        kill(pid, signo);
}

/* The limit has passed: SIGTERM to the group, the grace time, then SIGKILL
 * to whatever is left of it (the child, or members it left behind, whose
 * group id its zombie still holds). Returns the child's raw wait status. */
static int32_t hmon_end_overrun(pid_t pid, const hmon_waiter *w)
{
    hmon_kill_group(pid, SIGTERM);
    hmon_wait_until(pid, w, hmon_now_ms() + (int64_t)HMON_KILL_GRACE_S * HMON_MS_PER_S);
    hmon_kill_group(pid, SIGKILL);
    return hmon_reap(pid);
}

/* Waits for the limited child `pid`; sets *overran when its limit passed.
 * Returns its raw wait status, or -1 when it could not be waited for. */
static int32_t hmon_wait_limited(pid_t pid, int32_t limit_s, int *overran)
{
    int64_t deadline = hmon_now_ms() + (int64_t)limit_s * HMON_MS_PER_S;
    hmon_waiter w;
    int32_t status;

    *overran = 0;
    if (hmon_waiter_open(pid, &w) < 0)
        return hmon_reap(pid); /* no way to wait with a limit: wait without */
    if (hmon_wait_until(pid, &w, deadline)) {
        status = hmon_reap(pid);
    } else {
        *overran = 1;
        status = hmon_end_overrun(pid, &w);
    }
    hmon_waiter_close(&w);
    return status;
}

int32_t hmon_get_status_device_limited(hmon_test_record *rec, int32_t limit_s)
{
    char *argv[HMON_MAX_TOKENS + 1];
    int32_t status;
    int overran = 0;
    int ntokens;
    pid_t pid;

    if (limit_s <= 0)
        return hmon_get_status_device(rec);
    ntokens = hmon_split(rec->method, argv);
    pid = fork();
    if (pid == 0) {
        setpgid(0, 0); /* its own group, so an overrun ends all it started */
        hmon_exec_child(rec, argv, ntokens);
    }
    if (pid < 0) {
        status = -1;
    } else {
        setpgid(pid, pid); /* as the child does: whichever runs first wins */
        status = hmon_wait_limited(pid, limit_s, &overran);
    }
    if (overran)
        HMON_TRACE(HMON_LVL_INFO, "HMON:test %s timed out after %d s\n", rec->device,
                   (int)limit_s);
    HMON_TRACE(HMON_LVL_RUN, "HMON:exec test %s sts:%d\n", rec->device, (int)status);
    return status == 0 && !overran ? 0 : -1;
}

/* ---- command callbacks -------------------------------------------------- */

int32_t hmon_begin_scan(uint32_t arg, uint32_t unused, void *msg)
{
    (void)arg;
    (void)unused;
    (void)msg;
    HMON_TRACE(HMON_LVL_INFO, "HMON:Start monitoring\n");
    hmon_set_scanning(1);
    return 0;
}

int32_t hmon_stop_scan(uint32_t arg, uint32_t unused, void *msg)
{
    hmon_test_entry *e;
    uint32_t pos;

    (void)arg;
    (void)unused;
    (void)msg;
    HMON_TRACE(HMON_LVL_INFO, "HMON:Stop monitoring\n");
    pthread_mutex_lock(&hmon_lock);
    hmon_set_scanning(0);
    for (e = scanlist.next, pos = 0; e != NULL && pos < scanlist.count; e = e->next, pos++)
        e->rec.status = 0;
    pthread_mutex_unlock(&hmon_lock);
    return 0;
}

/* Copies the reload path out of `msg`. Returns -1 when its field holds no
 * NUL, so an unterminated path is never used. */
static int hmon_msg_path(const void *msg, char path[HMON_MSG_PATH_LEN])
{
    const char *field = (const char *)msg + HMON_MSG_PATH_OFFSET;

    if (memchr(field, '\0', HMON_MSG_PATH_LEN) == NULL)
        return -1;
    memcpy(path, field, HMON_MSG_PATH_LEN);
    return 0;
}

int32_t hmon_reparse_config(uint32_t arg, uint32_t unused, void *msg)
{
    char path[HMON_MSG_PATH_LEN];
    int32_t was_scanning;
    int32_t rc;

    (void)unused;
    HMON_TRACE(HMON_LVL_INFO, "HMON:Reparse config file\n");
    if (arg == 0 || msg == NULL || hmon_msg_path(msg, path) < 0)
        return -1;
    HMON_TRACE(HMON_LVL_INFO, "reparse cfgFile %s \n", path);
    was_scanning = __atomic_exchange_n(&hmon_scanning, 0, __ATOMIC_SEQ_CST);
    /* Give the loop hmon_delay seconds to finish its test; it does not wait
     * for us, the lock below is what keeps it off the list. */
    sleep((unsigned)hmon_locked_read(&hmon_delay));
    pthread_mutex_lock(&hmon_lock);
    hmon_clean_scanlist_locked(&scanlist);
    rc = hmon_parse_config_locked(path);
    pthread_mutex_unlock(&hmon_lock);
    if (rc >= 0) {
        hmon_set_scanning(was_scanning);
        return 0;
    }
    HMON_TRACE(HMON_LVL_INFO, "HMON:Failed to read configuration file %s\n", path);
    hmon_log_config_error("hmon_reparse_config", __LINE__);
    return -1;
}

/* ---- signals ------------------------------------------------------------ */

/* Async-signal-safe: an atomic store, signal() and raise() only. */
static void hmon_on_signal(int signo)
{
    hmon_set_scanning(0);
    switch (signo) {
    case SIGINT:
    case SIGQUIT:
    case SIGTERM:
    case SIGILL:
    case SIGFPE:
    case SIGSEGV:
    case SIGABRT:
        /* End the process, or let a fault end it, as the default would. */
        signal(signo, SIG_DFL);
        raise(signo);
        break;
    default:
        break;
    }
}

void hmon_RegisterSigHandler(void)
{
    static const int signals[] = {SIGINT, SIGQUIT, SIGILL, SIGABRT,
                                  SIGFPE, SIGSEGV, SIGTERM, SIGPIPE};
    size_t i;

    for (i = 0; i < sizeof(signals) / sizeof(signals[0]); i++)
        signal(signals[i], hmon_on_signal);
}

/* ---- poll loop ---------------------------------------------------------- */

/* Runs `rec`'s test on fresh copies until it passes or its retries are
 * spent; returns the last run's result. */
static int32_t hmon_run_with_retries(const hmon_test_record *rec, int32_t limit_s)
{
    hmon_test_record copy;
    int32_t runs = 0;
    int32_t result;

    for (;;) {
        memcpy(&copy, rec, sizeof(copy));
        result = hmon_get_status_device_limited(&copy, limit_s);
        if (result != -1 || runs >= rec->retries)
            return result;
        runs++;
    }
}

/* Where the pass stands between tests; read under hmon_lock. */
typedef struct hmon_pass {
    hmon_test_entry *entry;
    uint32_t generation;
    uint32_t pos;
} hmon_pass;

/* Stores `result` into the pass's entry and moves to the next one. Returns
 * 1 when the pass goes on, 0 when it ends (list replaced, end reached). */
static int hmon_store_and_advance(hmon_pass *p, int32_t result)
{
    hmon_event ev;
    int send = 0;
    int more;

    pthread_mutex_lock(&hmon_lock);
    if (p->generation != hmon_generation) {
        /* The entry was freed while its test ran: drop the result. */
        pthread_mutex_unlock(&hmon_lock);
        return 0;
    }
    if (result != p->entry->rec.status) {
        p->entry->rec.status = result;
        memset(&ev, 0, sizeof(ev));
        ev.type = HMON_EVT_TEST_STATUS;
        memcpy(&ev.rec, &p->entry->rec, sizeof(ev.rec));
        send = 1;
    }
    p->entry = p->entry->next;
    p->pos++;
    more = p->entry != NULL && p->pos <= scanlist.count;
    pthread_mutex_unlock(&hmon_lock);
    if (send)
        ham_hmon_events(&ev);
    return more;
}

/* Copies the pass's entry record and time limit; 0 when the list was
 * replaced meanwhile. */
static int hmon_copy_current(const hmon_pass *p, hmon_test_record *rec, int32_t *limit_s)
{
    int ok;

    pthread_mutex_lock(&hmon_lock);
    ok = p->generation == hmon_generation;
    if (ok) {
        memcpy(rec, &p->entry->rec, sizeof(*rec));
        *limit_s = p->entry->limit_s;
    }
    pthread_mutex_unlock(&hmon_lock);
    return ok;
}

static void hmon_poll_pass(void)
{
    hmon_test_record rec;
    int32_t limit_s;
    hmon_pass p;
    int more;

    pthread_mutex_lock(&hmon_lock);
    p.entry = scanlist.next;
    p.generation = hmon_generation;
    p.pos = 1;
    more = scanlist.count != 0 && p.entry != NULL;
    pthread_mutex_unlock(&hmon_lock);
    while (more) {
        if (getHAMStat() & HAM_STAT_ACTIVE) {
            hmon_set_scanning(0);
            HMON_TRACE(HMON_LVL_INFO, "CP role change to Active, stop monitoring\n");
            return;
        }
        if (!hmon_copy_current(&p, &rec, &limit_s))
            return;
        more = hmon_store_and_advance(&p, hmon_run_with_retries(&rec, limit_s));
        if (more && hmon_get_scanning() == 0)
            return;
    }
}

int32_t hmon_poll_cycle(void)
{
    if (hmon_get_scanning() == 0)
        return hmon_locked_read(&hmon_delay);
    hmon_poll_pass();
    return hmon_locked_read(&hmon_polltime);
}

void hmon_poll_loop(void)
{
    for (;;)
        sleep((unsigned)hmon_poll_cycle());
}

/* ---- start-up ----------------------------------------------------------- */

static int hmon_fail_exit(void)
{
    hmon_cleanup(0);
    rasevt_exit();
    return 1;
}

static void hmon_send_restart(void)
{
    hmon_event ev;

    HMON_TRACE(HMON_LVL_INFO, "HMON:Send Restart status to HAMD\n");
    memset(&ev, 0, sizeof(ev));
    ev.type = HMON_EVT_RESTART;
    ham_hmon_events(&ev);
}

int hmon_start_services(void)
{
    int size;

    rasevt_init("chassis", 0, "hmond");
    size = ipc_max_msg_size(0);
    if (ipcInit("hmond", 0, size, HMON_IPC_QUEUE) != 0)
        return -1;
    ipcRegisterCB(HMON_CMD_BEGIN_SCAN, hmon_begin_scan, 0);
    ipcRegisterCB(HMON_CMD_STOP_SCAN, hmon_stop_scan, 0);
    ipcRegisterCB(HMON_CMD_REPARSE_CONFIG, hmon_reparse_config, 0);
    dbgInit(0, hmon_trace_modules);
    ficulibInit();
    nslibInit();
    esslibInit();
    zonelibInit();
    return 0;
}

int hmon_main(void)
{
    if (hmon_start_services() != 0) {
        HMON_TRACE(HMON_LVL_INFO, "HMON:Registration with IPC failed\n");
        return hmon_fail_exit();
    }
    if (hmon_parse_config(HMON_CONFIG_PATH) < 0) {
        HMON_TRACE(HMON_LVL_INFO, "HMON:Failed to read configuration file\n");
        hmon_log_config_error("hmond_main", __LINE__);
        return hmon_fail_exit();
    }
    hmon_send_restart();
    hmon_poll_loop();
    return 0; /* not reached: the poll loop never returns */
}

#ifdef HMON_WITH_MAIN
int main(void)
{
    return hmon_main();
}
#endif
