/* hmon_runner.cpp - runs one test program once, as a child process started
 * by posix_spawn with default signal state, and reaps it. It never copies
 * the daemon (no fork) and never takes hmon_lock: a run works on the
 * caller's copy. */
#include "hmon_internal.h"

#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#define HMON_EXEC_FAILED  255 /* the exit code a run that could not exec is told with */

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

int32_t hmon_reap(pid_t pid)
{
    int status = 0;

    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return status;
}

/* The child's set-up, done by posix_spawn between its clone and its exec,
 * with the parent's memory shared and the parent held until the exec has
 * succeeded or failed: every signal at its default action and none blocked
 * (exec keeps ignored signals ignored and the mask as it is, and a test
 * program must inherit neither from the daemon), and, under a limit, a
 * process group of its own, so an overrun ends all it started. Descriptors
 * need nothing: every one the daemon opens is close-on-exec. */
static int hmon_spawn_attr(posix_spawnattr_t *attr, int own_group)
{
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    sigset_t all, none;

    sigfillset(&all);
    sigemptyset(&none);
    if (own_group)
        flags |= POSIX_SPAWN_SETPGROUP;
    if (posix_spawnattr_init(attr) != 0)
        return -1;
    if (posix_spawnattr_setsigdefault(attr, &all) != 0 ||
        posix_spawnattr_setsigmask(attr, &none) != 0 ||
        posix_spawnattr_setpgroup(attr, 0) != 0 || posix_spawnattr_setflags(attr, flags) != 0) {
        posix_spawnattr_destroy(attr);
        return -1;
    }
    return 0;
}

/* The kept output's pipe as the program's standard output and error; dup2
 * clears close-on-exec on 1 and 2, and both pipe ends close at exec. */
static int hmon_spawn_output(posix_spawn_file_actions_t *fa, const hmon_output *out)
{
    if (posix_spawn_file_actions_init(fa) != 0)
        return -1;
    if (posix_spawn_file_actions_adddup2(fa, out->wfd, STDOUT_FILENO) != 0 ||
        posix_spawn_file_actions_adddup2(fa, out->wfd, STDERR_FILENO) != 0) {
        posix_spawn_file_actions_destroy(fa);
        return -1;
    }
    return 0;
}

/* 1 when posix_spawn's error says no child could be made at all (no process
 * or no memory to be had); any other error is the exec's, or a set-up step's
 * in the child, which then ended as a failed exec always has. */
static int hmon_spawn_made_no_child(int err)
{
    return err == EAGAIN || err == ENOMEM;
}

/* Starts rec's program with `argv` (from hmon_split), in a group of its own
 * when `own_group`, with the file actions `fa` (null: none). The path is
 * method's text up to the end of its first token: its whole text when it
 * holds none, with an empty argument list. Returns 0 with *pid set, or the
 * error with *pid -1 and *status what the run's trace shows: -1 when no
 * child was made, else the raw status of a child that exited with
 * HMON_EXEC_FAILED, as a failed exec has always been told. */
static int hmon_spawn(const hmon_test_record *rec, char *argv[HMON_MAX_TOKENS + 1],
                      int own_group, const posix_spawn_file_actions_t *fa, pid_t *pid,
                      int32_t *status)
{
    posix_spawnattr_t attr;
    int err = ENOMEM; /* the attributes hold no resource but memory */

    if (hmon_spawn_attr(&attr, own_group) == 0) {
        err = posix_spawn(pid, rec->method, fa, &attr, argv, environ);
        posix_spawnattr_destroy(&attr);
    }
    if (err != 0) {
        *pid = -1;
        *status = hmon_spawn_made_no_child(err) ? -1 : W_EXITCODE(HMON_EXEC_FAILED, 0);
    }
    return err;
}

int32_t hmon_get_status_device(hmon_test_record *rec)
{
    char *argv[HMON_MAX_TOKENS + 1];
    int32_t status = 0;
    pid_t pid;

    hmon_split(rec->method, argv);
    if (hmon_spawn(rec, argv, 0, NULL, &pid, &status) == 0)
        status = hmon_reap(pid);
    HMON_TRACE(HMON_LVL_RUN, "HMON:exec test %s sts:%d\n", rec->device, (int)status);
    return status == 0 ? 0 : -1;
}

/* ---- one run, told in full ------------------------------------------------ */

static void hmon_tell_outcome(hmon_run_info *info, int spawn_err, int overran, int32_t limit_s,
                              int32_t status)
{
    info->outcome = HMON_RUN_EXITED;
    info->code = -1; /* its end could not be waited for */
    if (spawn_err != 0) {
        info->outcome = HMON_RUN_NO_START;
        info->code = spawn_err;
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

/* Opens the kept output's pipe and the file actions that hand it to the
 * program. Returns `out`, or null when either cannot be had: the run then
 * goes without, its pipe closed. */
static hmon_output *hmon_keep_open(hmon_output *out, posix_spawn_file_actions_t *fa)
{
    if (hmon_output_open(out) != 0)
        return NULL;
    if (hmon_spawn_output(fa, out) != 0) {
        hmon_output_parent(out);
        hmon_output_drop(out);
        return NULL;
    }
    return out;
}

int32_t hmon_run_test(hmon_test_record *rec, int32_t limit_s, hmon_run_info *info)
{
    char *argv[HMON_MAX_TOKENS + 1];
    posix_spawn_file_actions_t fa;
    hmon_output out;
    hmon_output *keep = NULL;
    int overran = 0;
    int32_t status = 0;
    int err;
    pid_t pid;

    if (info == NULL && limit_s <= 0)
        return hmon_get_status_device(rec);
    hmon_split(rec->method, argv);
    if (info != NULL && info->keep_output)
        keep = hmon_keep_open(&out, &fa);
    err = hmon_spawn(rec, argv, limit_s > 0, keep != NULL ? &fa : NULL, &pid, &status);
    if (keep != NULL) {
        posix_spawn_file_actions_destroy(&fa);
        hmon_output_parent(keep);
    }
    if (err == 0)
        status = limit_s > 0 || keep != NULL
                     ? hmon_wait_child(rec, pid, limit_s, keep, &overran)
                     : hmon_reap(pid);
    if (overran)
        HMON_TRACE(HMON_LVL_INFO, "HMON:test %s timed out after %d s\n", rec->device,
                   (int)limit_s);
    HMON_TRACE(HMON_LVL_RUN, "HMON:exec test %s sts:%d\n", rec->device, (int)status);
    if (info != NULL) {
        hmon_tell_outcome(info, err, overran, limit_s, status);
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
