/* hmon_runner.cpp - runs one test program once, as a child process started
 * with default signal state, and reaps it. It never takes hmon_lock: a run
 * works on the caller's copy. */
#include "hmon_internal.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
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

int32_t hmon_reap(pid_t pid)
{
    int status = 0;

    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return status;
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
                     int ntokens)
{
    hmon_child_default_signals();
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
