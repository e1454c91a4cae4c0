/* hmon_timelimit.cpp - the time limit per test: the waiter (a pidfd, or a
 * SIGCHLD self-pipe where the kernel has no pidfd_open or the build sets
 * HMON_NO_PIDFD), and the end of an overrun. It never waits holding
 * hmon_lock, and its signal handler stays async-signal-safe. */
#include "hmon_internal.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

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
