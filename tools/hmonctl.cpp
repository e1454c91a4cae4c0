/* hmonctl.cpp - sends one control command to a running hmond through its
 * endpoint and reports the answer. It never retries a command and never
 * sends a reload path that does not fit the message's 80-byte field. */
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "hmon_cli.h"
#include "hmonctl_status.h"
#include "host_client.h"
#include "host_wire.h"
#include "platform.h"

#define CTL_EXIT_DONE    0 /* the daemon answered 0 */
#define CTL_EXIT_REFUSED 1 /* the daemon answered -1 (or anything else) */
#define CTL_EXIT_USAGE   HMON_CLI_EXIT_USAGE /* bad command line, or no daemon to talk to */
#define CTL_ERR_LEN      256
#define CTL_TIMEOUT_MAX  86400.0 /* seconds: the longest --timeout taken */

/* How long a command waits for hmond's answer (--timeout), in ms. */
static int ctl_timeout_ms = HOSTPLAT_IPC_WAIT_S * 1000;

static void ctl_usage(FILE *out)
{
    fprintf(out,
            "usage: hmonctl [--socket PATH] [--timeout SECONDS] COMMAND\n"
            "       hmonctl -h | --help | --version\n"
            "Sends one command to hmond and reports its answer.\n"
            "\n"
            "  --socket PATH       the endpoint to send to\n"
            "  --timeout SECONDS   how long to wait for the answer (default %d: a\n"
            "                      reload first waits the configuration's delay)\n"
            "\n"
            "commands:\n"
            "  begin               turn monitoring on\n"
            "  stop                turn monitoring off and reset every test's status\n"
            "  reload PATH         load the configuration file PATH (a relative path\n"
            "                      is made absolute; at most %d characters)\n"
            "  trace LEVEL [MOD]   set the trace level of module MOD (default: all)\n"
            "  status [--json | --prometheus [--output FILE]]\n"
            "                      show hmond's status snapshot: a table of its tests,\n"
            "                      the JSON as hmond wrote it, or Prometheus metrics\n"
            "                      (into FILE, replaced whole, with --output)\n"
            "\n"
            "The endpoint is %s/%s, the run directory taken from\n"
            "%s (default %s), unless --socket names another;\n"
            "the snapshot is %s beside the socket.\n"
            "Exit status: 0 when hmond answered 0, 1 when it answered -1,\n"
            "2 for a usage error, when hmond cannot be reached or when it has\n"
            "not answered within the timeout. For status:\n"
            "0 when the snapshot is current, 1 when it is stale (no hmond\n"
            "answers, none was written, another process wrote it, it is dated\n"
            "ahead of the clock, or, while monitoring is on, it is older than\n"
            "polltime + delay + the last pass's length + the longest time limit\n"
            "+ 2 s), 2 for a usage error, 3 when the status may not be read.\n"
            "With --prometheus: 0 whenever the metrics were written whole (they\n"
            "tell whether the snapshot is stale), 1 when they could not be.\n",
            HOSTPLAT_IPC_WAIT_S, HMON_MSG_PATH_LEN - 1, "$" HOSTPLAT_RUN_DIR_ENV,
            HOSTPLAT_HMOND_SOCK,
            HOSTPLAT_RUN_DIR_ENV, HOSTPLAT_RUN_DIR_DEFAULT, HOSTPLAT_STATUS_FILE);
}

static const hmon_cli ctl_cli = {"hmonctl", ctl_usage};

/* Makes `path` absolute into out (outlen bytes). Returns 0, or -1 when the
 * working directory cannot be read or the result does not fit. */
static int ctl_absolute(const char *path, char *out, size_t outlen)
{
    char cwd[PATH_MAX];
    int n;

    if (path[0] == '/')
        n = snprintf(out, outlen, "%s", path);
    else if (getcwd(cwd, sizeof(cwd)) == NULL)
        return -1;
    else
        n = snprintf(out, outlen, "%s/%s", cwd, path);
    return (n < 0 || (size_t)n >= outlen) ? -1 : 0;
}

/* Reads a trace level: a whole decimal number in the 32-bit range. */
static int ctl_parse_level(const char *text, long *level)
{
    char *end;

    errno = 0;
    *level = strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || *level < INT32_MIN ||
        *level > INT32_MAX)
        return -1;
    return 0;
}

/* What a refusal means for the command: after a reload that failed the
 * daemon is left with monitoring off and no tests; a trace level is refused
 * only for a module the daemon does not have. */
static void ctl_explain_refusal(uint32_t cmd)
{
    if (cmd == HOSTPLAT_CMD_TRACE_LEVEL)
        fprintf(stderr, "hmonctl: trace: hmond has no trace module of that name; "
                        "nothing was changed\n");
    if (cmd == HMON_CMD_REPARSE_CONFIG)
        fprintf(stderr,
                "hmonctl: reload: hmond could not load the file: monitoring is now off "
                "and no test is loaded.\n"
                "hmonctl: reload: to bring it back, reload a configuration that loads "
                "(check it with hmond-check), then 'hmonctl begin'.\n");
}

/* Sends the command, reports the answer and returns the exit status. */
static int ctl_send(const char *sock, const char *name, uint32_t cmd,
                    uint32_t arg, const void *msg, size_t len)
{
    char err[CTL_ERR_LEN];
    int32_t answer;

    if (hostplat_ipc_request_within(sock, cmd, arg, msg, len, ctl_timeout_ms, &answer, err,
                                    sizeof(err)) != 0) {
        fprintf(stderr, "hmonctl: %s: hmond not reachable: %s\n", name, err);
        return CTL_EXIT_USAGE;
    }
    if (answer == 0) {
        printf("%s: done (hmond answered 0)\n", name);
        return CTL_EXIT_DONE;
    }
    fprintf(stderr, "hmonctl: %s: refused or failed (hmond answered %ld)\n",
            name, (long)answer);
    ctl_explain_refusal(cmd);
    return CTL_EXIT_REFUSED;
}

static int ctl_reload(const char *sock, const char *path)
{
    unsigned char msg[HMON_MSG_PATH_OFFSET + HMON_MSG_PATH_LEN];
    char abs[PATH_MAX];
    uint32_t loads;
    int rc;

    if (path[0] == '\0')
        return hmon_cli_usage_error(&ctl_cli, "reload: the path is empty");
    if (ctl_absolute(path, abs, sizeof(abs)) != 0)
        return hmon_cli_usage_error(&ctl_cli, "reload: cannot make %s absolute", path);
    if (strlen(abs) > HMON_MSG_PATH_LEN - 1) {
        fprintf(stderr,
                "hmonctl: reload: path %s has %lu characters; hmond takes at "
                "most %d\n",
                abs, (unsigned long)strlen(abs), HMON_MSG_PATH_LEN - 1);
        return CTL_EXIT_USAGE;
    }
    memset(msg, 0, sizeof(msg));
    memcpy(msg + HMON_MSG_PATH_OFFSET, abs, strlen(abs));
    loads = ctl_snapshot_loads(sock);
    rc = ctl_send(sock, "reload", HMON_CMD_REPARSE_CONFIG, 1, msg, sizeof(msg));
    if (rc == CTL_EXIT_DONE)
        ctl_report_reload(sock, loads);
    return rc;
}

static int ctl_trace(const char *sock, const char *level_text, const char *module)
{
    char msg[HOSTPLAT_TRACE_MOD_LEN];
    long level;

    if (ctl_parse_level(level_text, &level) != 0)
        return hmon_cli_usage_error(&ctl_cli, "trace: %s is not a level", level_text);
    if (module != NULL && strlen(module) >= sizeof(msg))
        return hmon_cli_usage_error(&ctl_cli, "trace: module name %s is too long", module);
    memset(msg, 0, sizeof(msg));
    if (module != NULL)
        memcpy(msg, module, strlen(module));
    return ctl_send(sock, "trace", HOSTPLAT_CMD_TRACE_LEVEL, (uint32_t)level, msg,
                    sizeof(msg));
}

/* Reads --timeout's SECONDS: a number above 0 and at most a day. */
static int ctl_parse_timeout(const char *text)
{
    char *end;
    double s;

    errno = 0;
    s = strtod(text, &end);
    if (errno != 0 || end == text || *end != '\0' || !(s > 0) || s > CTL_TIMEOUT_MAX)
        return -1;
    ctl_timeout_ms = (int)(s * 1000 + 0.999);
    return 0;
}

/* status [--json | --prometheus [--output FILE]] */
static int ctl_status_command(const char *sock, char **args, int n)
{
    if (n == 0)
        return ctl_status(sock, CTL_STATUS_TABLE, NULL);
    if (strcmp(args[0], "--json") == 0)
        return n == 1 ? ctl_status(sock, CTL_STATUS_JSON, NULL)
                      : hmon_cli_extra(&ctl_cli, "status", n, args, 1);
    if (strcmp(args[0], "--prometheus") != 0)
        return hmon_cli_usage_error(&ctl_cli, "status: unknown flag %s", args[0]);
    if (n == 1)
        return ctl_status(sock, CTL_STATUS_PROMETHEUS, NULL);
    if (strcmp(args[1], "--output") != 0)
        return hmon_cli_extra(&ctl_cli, "status", n, args, 1);
    if (n == 2 || args[2][0] == '\0')
        return hmon_cli_usage_error(&ctl_cli, "status: --output takes one FILE");
    if (n > 3)
        return hmon_cli_extra(&ctl_cli, "status", n, args, 3);
    return ctl_status(sock, CTL_STATUS_PROMETHEUS, args[2]);
}

static int ctl_reload_command(const char *sock, char **args, int nargs)
{
    (void)nargs;
    return ctl_reload(sock, args[0]);
}

static int ctl_trace_command(const char *sock, char **args, int nargs)
{
    return ctl_trace(sock, args[0], nargs == 2 ? args[1] : NULL);
}

/* A command word, the words it takes after it, and what it does with them
 * (the words it is given are within its bounds); a command without `run`
 * sends `cmd` alone. */
typedef struct ctl_command {
    const char *name;
    const char *takes; /* its words, as the usage shows them */
    int min_args;
    int max_args;
    uint32_t cmd;
    int (*run)(const char *sock, char **args, int nargs);
} ctl_command;

static const ctl_command ctl_commands[] = {
    {"begin", "", 0, 0, HMON_CMD_BEGIN_SCAN, NULL},
    {"stop", "", 0, 0, HMON_CMD_STOP_SCAN, NULL},
    {"reload", " PATH", 1, 1, 0, ctl_reload_command},
    {"trace", " LEVEL [MOD]", 1, 2, 0, ctl_trace_command},
    {"status", " [--json|--prometheus [--output FILE]]", 0, 3, 0, ctl_status_command},
};

static const ctl_command *ctl_find_command(const char *name)
{
    for (size_t i = 0; i < sizeof(ctl_commands) / sizeof(ctl_commands[0]); i++) {
        if (strcmp(ctl_commands[i].name, name) == 0)
            return &ctl_commands[i];
    }
    return NULL;
}

/* Runs the command in words[0] with the nargs words after it, once their
 * number is right; names what is wrong otherwise. */
static int ctl_run_command(const char *sock, char **words, int nargs)
{
    const ctl_command *c = ctl_find_command(words[0]);

    if (c == NULL)
        return hmon_cli_usage_error(&ctl_cli, "unknown command '%s'", words[0]);
    if (nargs < c->min_args)
        return hmon_cli_usage_error(&ctl_cli, "%s: missing argument (%s%s)", c->name,
                                    c->name, c->takes);
    if (nargs > c->max_args)
        return hmon_cli_extra(&ctl_cli, c->name, nargs + 1, words, c->max_args + 1);
    if (c->run == NULL)
        return ctl_send(sock, c->name, c->cmd, 1, NULL, 0);
    return c->run(sock, words + 1, nargs);
}

static const struct option ctl_options[] = {
    {"socket", required_argument, NULL, 's'},
    {"timeout", required_argument, NULL, 't'},
    HMON_CLI_STD_OPTIONS,
    {NULL, 0, NULL, 0},
};

/* Reads the options before the command word; --socket is copied into sock
 * (HOSTPLAT_PATH_MAX bytes) and --timeout sets ctl_timeout_ms. Returns -1 to
 * go on with the command at argv[optind], or the exit status when the
 * command line has been answered or is wrong. */
static int ctl_parse_options(int argc, char **argv, char *sock)
{
    int c;

    /* "+": options end at the command word, so "trace -1" stays a level. */
    while ((c = hmon_cli_getopt(&ctl_cli, argc, argv, "+h", ctl_options)) != -1) {
        switch (c) {
        case 's':
            if (optarg[0] == '\0')
                return hmon_cli_usage_error(&ctl_cli, "the socket path is empty");
            if (snprintf(sock, HOSTPLAT_PATH_MAX, "%s", optarg) >= HOSTPLAT_PATH_MAX)
                return hmon_cli_usage_error(&ctl_cli, "socket path %s is too long", optarg);
            break;
        case 't':
            if (ctl_parse_timeout(optarg) != 0)
                return hmon_cli_usage_error(&ctl_cli,
                                            "--timeout %s: not a number of seconds above 0 "
                                            "and at most %g",
                                            optarg, CTL_TIMEOUT_MAX);
            break;
        default: /* -h, --version, or one getopt_long has named */
            return hmon_cli_answer(&ctl_cli, c);
        }
    }
    return -1;
}

int main(int argc, char **argv)
{
    char sock[HOSTPLAT_PATH_MAX] = "";
    int done = ctl_parse_options(argc, argv, sock);

    if (done >= 0)
        return done;
    if (sock[0] == '\0' && hostplat_path(HOSTPLAT_HMOND_SOCK, sock, sizeof(sock)) != 0)
        return hmon_cli_usage_error(&ctl_cli, "run directory %s is too long", hostplat_rundir());
    if (optind >= argc)
        return hmon_cli_usage_error(&ctl_cli, "no command given");
    return ctl_run_command(sock, argv + optind, argc - optind - 1);
}
