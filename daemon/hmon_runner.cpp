/* hmon_runner.cpp - runs one test program once, as a child process started
 * with default signal state, and reaps it. It never copies the daemon to
 * start one (vfork, not fork) and never takes hmon_lock: a run works on the
 * caller's copy. */
#include "hmon_internal.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#define HMON_EXEC_FAILED  255 /* child's exit code after a failed exec */

int hmon_split(char *line, char *argv[HMON_MAX_TOKENS + 1])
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

/* ---- the child's side ------------------------------------------------------ */

/* Between vfork and exec, in the daemon's memory and on its stack, with
 * the daemon's flow held until the exec: async-signal-safe calls only, no
 * return, and nothing written but the error slot (and errno, which the
 * daemon reads after a start only when it made no child).
 * Every signal is blocked here (hmon_start), so no handler of the daemon's
 * can run on its memory. exec keeps ignored signals ignored and the mask
 * as it is, and a test program must inherit neither: actions first, so a
 * signal the empty mask lets in finds the default. The child has a table of
 * actions of its own (no CLONE_SIGHAND), so the daemon's stay as they are. */
static void hmon_child_default_signals(void)
{
    struct sigaction sa;
    sigset_t none;
    int signo;

    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    for (signo = 1; signo < NSIG; signo++)
        sigaction(signo, &sa, NULL); /* SIGKILL, SIGSTOP: EINVAL, harmless */
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, NULL);
}

/* Its own process group under a limit, so an overrun ends all it started;
 * its output to the pipe when kept (dup3 without flags clears close-on-exec
 * on 1 and 2, and both pipe ends close at exec; a pipe end that already is
 * 1 or 2 stays as it is, as dup2 would leave it); then exec. The path is
 * method's text up to the end of its first token. An empty argument list
 * cannot be given to execl (its first argument must not be null), so that
 * one case goes through execv. When exec fails, its errno goes to *err_slot
 * (null: nowhere) and the child ends at once with HMON_EXEC_FAILED. */
static void hmon_start_child(const hmon_test_record *rec, char *argv[HMON_MAX_TOKENS + 1],
                             int ntokens, int own_group, const hmon_output *out,
                             int *err_slot)
{
    int err;

    if (own_group)
        setpgid(0, 0);
    if (out != NULL) {
        dup3(out->wfd, STDOUT_FILENO, 0);
        dup3(out->wfd, STDERR_FILENO, 0);
    }
    hmon_child_default_signals();
    if (ntokens > 0)
        execl(rec->method, argv[0], argv[1], argv[2], argv[3], argv[4], argv[5],
              (char *)NULL);
    else
        execv(rec->method, argv);
    err = errno;
    if (err_slot != NULL)
        __atomic_store_n(err_slot, err, __ATOMIC_RELAXED); /* a plain store: safe here */
    _exit(HMON_EXEC_FAILED); /* _exit: the daemon's buffers are not ours */
}

/* ---- the daemon's side ------------------------------------------------------ */

/* Where a child whose exec failed leaves its errno for the daemon: one page
 * shared across the start, made once, so that it is seen also where the
 * start copies the daemon (an emulator, a sanitizer that turns vfork into
 * fork). It holds no descriptor, so a run costs nothing for it and works
 * when descriptors have run out. Only the main flow runs tests, one at a
 * time, so one slot serves every run. */
static int *hmon_exec_slot;
static pthread_once_t hmon_exec_slot_once = PTHREAD_ONCE_INIT;

static void hmon_exec_slot_make(void)
{
    void *page = mmap(NULL, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                      -1, 0);

    hmon_exec_slot = page != MAP_FAILED ? (int *)page : NULL; /* none: told as exit 255 */
}

/* The slot, emptied for the next run, or null. */
static int *hmon_exec_slot_ready(void)
{
    pthread_once(&hmon_exec_slot_once, hmon_exec_slot_make);
    if (hmon_exec_slot != NULL)
        __atomic_store_n(hmon_exec_slot, 0, __ATOMIC_RELAXED);
    return hmon_exec_slot;
}

/* The errno an exec failed with, or 0 when it did not fail. The child has
 * exec'd or ended by the time vfork returns (or, when the start copied the
 * daemon, by the time it was reaped), so whatever it stored is there. */
static int hmon_exec_error(const int *slot)
{
    return slot != NULL ? __atomic_load_n(slot, __ATOMIC_RELAXED) : 0;
}

/* Starts rec's program without copying the daemon: vfork, which shares its
 * memory and holds this flow until the child has exec'd or ended, so a
 * start costs the same whatever the daemon's size. Every signal is blocked
 * across it (see hmon_child_default_signals) and the mask restored after.
 * Returns the child's pid, or -1 with *start_err the errno when no child
 * could be made. */
static pid_t hmon_start(const hmon_test_record *rec, char *argv[HMON_MAX_TOKENS + 1],
                        int ntokens, int own_group, const hmon_output *out, int *err_slot,
                        int *start_err)
{
    sigset_t all, saved;
    pid_t pid;

    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &saved);
    pid = vfork();
    if (pid == 0)
        hmon_start_child(rec, argv, ntokens, own_group, out, err_slot);
    *start_err = errno; /* read only when pid < 0, when no child ran */
    pthread_sigmask(SIG_SETMASK, &saved, NULL);
    if (pid > 0 && own_group)
        setpgid(pid, pid); /* as the child does, where the start copied the daemon */
    return pid;
}

int32_t hmon_get_status_device(hmon_test_record *rec)
{
    char *argv[HMON_MAX_TOKENS + 1];
    int32_t status = 0;
    int ntokens;
    int err;
    pid_t pid;

    ntokens = hmon_split(rec->method, argv);
    pid = hmon_start(rec, argv, ntokens, 0, NULL, NULL, &err);
    status = pid < 0 ? -1 : hmon_reap(pid);
    HMON_TRACE(HMON_LVL_RUN, "HMON:exec test %s sts:%d\n", rec->device, (int)status);
    return status == 0 ? 0 : -1;
}

/* ---- one run, told in full ------------------------------------------------ */

static void hmon_tell_outcome(hmon_run_info *info, pid_t pid, int start_err, int exec_err,
                              int overran, int32_t limit_s, int32_t status)
{
    info->outcome = HMON_RUN_EXITED;
    info->code = -1; /* its end could not be waited for */
    if (pid < 0 || exec_err != 0) {
        info->outcome = HMON_RUN_NO_START;
        info->code = pid < 0 ? start_err : exec_err;
    } else if (overran) {
        info->outcome = HMON_RUN_TIMED_OUT;
        info->code = limit_s;
    } else if (status != -1 && WIFSIGNALED(status)) {
        info->outcome = HMON_RUN_SIGNALLED;
        info->code = WTERMSIG(status);
    } else if (status != -1 && WIFEXITED(status)) {
        info->code = WEXITSTATUS(status);
    }
}

int32_t hmon_run_test(hmon_test_record *rec, int32_t limit_s, hmon_run_info *info)
{
    char *argv[HMON_MAX_TOKENS + 1];
    hmon_output out;
    hmon_output *keep = NULL;
    int *err_slot = NULL;
    int overran = 0;
    int start_err;
    int32_t status;
    int ntokens;
    pid_t pid;

    if (info == NULL && limit_s <= 0)
        return hmon_get_status_device(rec);
    ntokens = hmon_split(rec->method, argv);
    if (info != NULL && info->keep_output && hmon_output_open(&out) == 0)
        keep = &out;
    if (info != NULL)
        err_slot = hmon_exec_slot_ready();
    pid = hmon_start(rec, argv, ntokens, limit_s > 0, keep, err_slot, &start_err);
    if (keep != NULL)
        hmon_output_parent(keep);
    if (pid < 0)
        status = -1;
    else
        status = limit_s > 0 || keep != NULL
                     ? hmon_wait_child(rec, pid, limit_s, keep, &overran)
                     : hmon_reap(pid);
    if (overran)
        HMON_TRACE(HMON_LVL_INFO, "HMON:test %s timed out after %d s\n", rec->device,
                   (int)limit_s);
    HMON_TRACE(HMON_LVL_RUN, "HMON:exec test %s sts:%d\n", rec->device, (int)status);
    if (info != NULL) {
        hmon_tell_outcome(info, pid, start_err, hmon_exec_error(err_slot), overran, limit_s,
                          status);
        info->output[0] = '\0';
        if (keep != NULL)
            hmon_output_close(keep,
                              info->outcome == HMON_RUN_TIMED_OUT ||
                                  info->outcome == HMON_RUN_SIGNALLED,
                              info->output);
    }
    return status == 0 && !overran ? 0 : -1;
}

int32_t hmon_get_status_device_limited(hmon_test_record *rec, int32_t limit_s)
{
    return hmon_run_test(rec, limit_s, NULL);
}
