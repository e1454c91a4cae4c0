/* hmon_timelimit.cpp - the time limit per test: the waiter (a pidfd, or a
 * SIGCHLD self-pipe where the kernel has no pidfd_open or the build sets
 * HMON_NO_PIDFD, or with neither a look at the child on a short tick), and
 * the end of an overrun; and the reaping of every child the runner starts.
 * The limit never silently lapses; it never waits holding hmon_lock, and its
 * signal handler stays async-signal-safe. */
#include "hmon_internal.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

/* How the parent learns, without spinning, that a limited child has ended:
 * a pidfd where the kernel has pidfd_open, else the read end of a pipe that
 * a SIGCHLD handler writes a byte to (installed on first need). With no
 * descriptor to be had for either (fd -1), it looks every HMON_TICK_MS. */
typedef struct hmon_waiter {
    int fd;
    int is_pidfd;
} hmon_waiter;

#define HMON_TICK_MS    50 /* between looks at a child when no descriptor waits */

static int hmon_sigchld_pipe[2] = {-1, -1};
static struct sigaction hmon_prev_sigchld; /* chained by the handler below */
/* Guards installing the handler, which is tried again after a failure (no
 * descriptor for its pipe then, say) but done only once. */
static pthread_mutex_t hmon_sigchld_lock = PTHREAD_MUTEX_INITIALIZER;
static int hmon_no_pidfd = 0; /* set once pidfd_open has answered ENOSYS */
static int hmon_ticking;      /* 1 from a wait on the tick till one on a descriptor */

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

/* Caller holds hmon_sigchld_lock. */
static void hmon_install_sigchld_locked(void)
{
    struct sigaction sa;

    if (hmon_sigchld_pipe[0] >= 0)
        return;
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

/* A waiter for `pid`: a pidfd, else the self-pipe, else none (fd -1, no
 * descriptor to be had for either): the wait then ticks. */
static void hmon_waiter_open(pid_t pid, hmon_waiter *w)
{
    w->fd = hmon_pidfd_open(pid);
    w->is_pidfd = w->fd >= 0;
    if (w->is_pidfd)
        return;
    pthread_mutex_lock(&hmon_sigchld_lock);
    hmon_install_sigchld_locked();
    w->fd = hmon_sigchld_pipe[0];
    pthread_mutex_unlock(&hmon_sigchld_lock);
}

static void hmon_waiter_close(hmon_waiter *w)
{
    if (w->is_pidfd && w->fd >= 0)
        close(w->fd);
    w->fd = -1;
}

/* Empties the self-pipe; a pidfd needs nothing. */
static void hmon_waiter_drain(const hmon_waiter *w)
{
    char buf[64];

    if (w->is_pidfd || w->fd < 0)
        return;
    while (read(w->fd, buf, sizeof(buf)) > 0) {
    }
}

int32_t hmon_reap(pid_t pid)
{
    int status = 0;

    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return status;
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

#define HMON_NO_DEADLINE    (-1) /* wait for the end alone */

/* The poll timeout until `deadline_ms`: -1 for none, never past INT_MAX,
 * and at most HMON_TICK_MS when there is no waiter to wake us (a poll on
 * no descriptor is then the tick's sleep). */
static int hmon_poll_timeout(int64_t deadline_ms, const hmon_waiter *w)
{
    int64_t left;

    if (deadline_ms == HMON_NO_DEADLINE)
        return w->fd < 0 ? HMON_TICK_MS : -1;
    left = deadline_ms - hmon_mono_ms();
    if (w->fd < 0 && left > HMON_TICK_MS)
        left = HMON_TICK_MS;
    return left > INT_MAX ? INT_MAX : (int)left;
}

/* Waits until `pid` ends or the monotonic clock reaches `deadline_ms`
 * (HMON_NO_DEADLINE: none), draining `out` (null: none) meanwhile, so the
 * child never stalls on a full pipe. Returns 1 when it ended, 0 when the
 * deadline came first. */
static int hmon_wait_until(pid_t pid, const hmon_waiter *w, int64_t deadline_ms,
                           hmon_output *out)
{
    struct pollfd pfd[2];

    for (;;) {
        int timeout;
        int n = 0;

        if (hmon_child_ended(pid))
            return 1;
        timeout = hmon_poll_timeout(deadline_ms, w);
        if (deadline_ms != HMON_NO_DEADLINE && timeout <= 0)
            return 0;
        if (w->fd >= 0) {
            pfd[n].fd = w->fd;
            pfd[n].events = POLLIN;
            pfd[n++].revents = 0;
        }
        if (out != NULL && out->rfd >= 0) {
            pfd[n].fd = out->rfd;
            pfd[n].events = POLLIN;
            pfd[n++].revents = 0;
        }
        if (poll(pfd, (nfds_t)n, timeout) <= 0)
            continue;
        if (w->fd >= 0 && pfd[0].revents != 0)
            hmon_waiter_drain(w);
        if (out != NULL && out->rfd >= 0 && pfd[n - 1].revents != 0)
            hmon_output_drain(out);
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
static int32_t hmon_end_overrun(pid_t pid, const hmon_waiter *w, hmon_output *out)
{
    hmon_kill_group(pid, SIGTERM);
    hmon_wait_until(pid, w, hmon_mono_ms() + (int64_t)HMON_KILL_GRACE_S * HMON_MS_PER_S, out);
    hmon_kill_group(pid, SIGKILL);
    return hmon_reap(pid);
}

/* 1 when `w` is the first waiter on the tick since one on a descriptor, so
 * that each spell without descriptors is traced once. */
static int hmon_tick_begins(const hmon_waiter *w)
{
    int ticks = w->fd < 0;

    return __atomic_exchange_n(&hmon_ticking, ticks, __ATOMIC_RELAXED) == 0 && ticks;
}

int32_t hmon_wait_child(const hmon_test_record *rec, pid_t pid, int32_t limit_s,
                        hmon_output *out, int *overran)
{
    int64_t deadline = limit_s > 0 ? hmon_mono_ms() + (int64_t)limit_s * HMON_MS_PER_S
                                   : HMON_NO_DEADLINE;
    hmon_waiter w;
    int32_t status;

    *overran = 0;
    hmon_waiter_open(pid, &w);
    if (hmon_tick_begins(&w))
        HMON_TRACE(HMON_LVL_INFO, "HMON:test %s has no descriptor to wait with: its "
                   "time limit is kept by a look every %d ms\n", rec->device, HMON_TICK_MS);
    if (hmon_wait_until(pid, &w, deadline, out)) {
        status = hmon_reap(pid);
    } else {
        *overran = 1;
        status = hmon_end_overrun(pid, &w, out);
    }
    hmon_waiter_close(&w);
    return status;
}
