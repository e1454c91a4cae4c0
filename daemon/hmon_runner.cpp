/* hmon_runner.cpp - runs one test program once, as a child process started
 * with default signal state, and reaps it. It never takes hmon_lock: a run
 * works on the caller's copy. */
#include "hmon_internal.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#define HMON_EXEC_FAILED  255         /* child's exit code after a failed exec */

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

/* Between fork and exec, so async-signal-safe calls only. exec keeps
 * ignored signals ignored and the mask as it is; a test program must not
 * inherit either from the daemon. Actions first: a signal the empty mask
 * lets in must find the default, not a handler of the daemon's. */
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

void hmon_exec_child(const hmon_test_record *rec, char *argv[HMON_MAX_TOKENS + 1],
                     int ntokens, int *err_slot)
{
    int err;

    hmon_child_default_signals();
    /* The path is method's text up to the end of its first token. An
     * empty argument list cannot be given to execl (its first argument
     * must not be null), so that one case goes through execv. */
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

int32_t hmon_get_status_device(hmon_test_record *rec)
{
    char *argv[HMON_MAX_TOKENS + 1];
    int32_t status = 0;
    int ntokens;
    pid_t pid;

    ntokens = hmon_split(rec->method, argv);
    pid = fork();
    if (pid == 0)
        hmon_exec_child(rec, argv, ntokens, NULL);
    status = pid < 0 ? -1 : hmon_reap(pid);
    HMON_TRACE(HMON_LVL_RUN, "HMON:exec test %s sts:%d\n", rec->device, (int)status);
    return status == 0 ? 0 : -1;
}

/* ---- one run, told in full ------------------------------------------------ */

/* The child's side: its own process group under a limit, its output to the
 * pipe when kept, then exec. Never returns. */
static void hmon_start_child(const hmon_test_record *rec, char *argv[HMON_MAX_TOKENS + 1],
                             int ntokens, int32_t limit_s, const hmon_output *out,
                             int *err_slot)
{
    if (limit_s > 0)
        setpgid(0, 0); /* its own group, so an overrun ends all it started */
    if (out != NULL)
        hmon_output_child(out);
    hmon_exec_child(rec, argv, ntokens, err_slot);
}

/* Where a child whose exec failed leaves its errno for the parent: one
 * page shared across fork, made once. It holds no descriptor, so a run
 * costs nothing for it and works when descriptors have run out. Only the
 * main flow runs tests, one at a time, so one slot serves every run. */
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
 * ended, so whatever it stored is there. */
static int hmon_exec_error(const int *slot)
{
    return slot != NULL ? __atomic_load_n(slot, __ATOMIC_RELAXED) : 0;
}

static void hmon_tell_outcome(hmon_run_info *info, pid_t pid, int fork_err, int exec_err,
                              int overran, int32_t limit_s, int32_t status)
{
    info->outcome = HMON_RUN_EXITED;
    info->code = -1; /* its end could not be waited for */
    if (pid < 0 || exec_err != 0) {
        info->outcome = HMON_RUN_NO_START;
        info->code = pid < 0 ? fork_err : exec_err;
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
    int fork_err;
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
    pid = fork();
    if (pid == 0)
        hmon_start_child(rec, argv, ntokens, limit_s, keep, err_slot);
    fork_err = errno;
    if (keep != NULL)
        hmon_output_parent(keep);
    if (pid < 0) {
        status = -1;
    } else {
        if (limit_s > 0)
            setpgid(pid, pid); /* as the child does: whichever runs first wins */
        status = limit_s > 0 || keep != NULL
                     ? hmon_wait_child(rec, pid, limit_s, keep, &overran)
                     : hmon_reap(pid);
    }
    if (overran)
        HMON_TRACE(HMON_LVL_INFO, "HMON:test %s timed out after %d s\n", rec->device,
                   (int)limit_s);
    HMON_TRACE(HMON_LVL_RUN, "HMON:exec test %s sts:%d\n", rec->device, (int)status);
    if (info != NULL) {
        hmon_tell_outcome(info, pid, fork_err, hmon_exec_error(err_slot), overran, limit_s,
                          status);
        info->output[0] = '\0';
        if (keep != NULL)
            hmon_output_close(keep, info->output);
    }
    return status == 0 && !overran ? 0 : -1;
}

int32_t hmon_get_status_device_limited(hmon_test_record *rec, int32_t limit_s)
{
    return hmon_run_test(rec, limit_s, NULL);
}
