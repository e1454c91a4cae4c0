/* hamd-sim.cpp - the HA-manager stand-in for running hmond on a host: it
 * receives hmond's events on hamd.sock and prints one line each, and holds
 * the CP role in the role file that getHAMStat reads. It never answers an
 * event, never trusts a datagram to be a whole, terminated event, and
 * touches nothing in a run directory whose stand-in lock another holds. */
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "hamd-sim.h"
#include "hmon_cli.h"
#include "host_platform.h"
#include "host_wire.h"
#include "platform.h"

#define SIM_EXIT_OK    0
#define SIM_EXIT_FAIL  1
#define SIM_EXIT_USAGE HMON_CLI_EXIT_USAGE
#define SIM_ROLE_WORD  "role" /* the second form's command word */

static int sim_json; /* --json: one JSON object per line */

static void sim_usage(FILE *out)
{
    fprintf(out,
            "usage: hamd-sim [--json] [--role active|standby]\n"
            "       hamd-sim role active|standby\n"
            "       hamd-sim -h | --help | --version\n"
            "The first form runs the HA-manager stand-in: it receives hmond's\n"
            "events on %s/%s and prints each as one line (JSON with --json),\n"
            "and holds the CP role (standby unless --role says otherwise).\n"
            "While it runs, SIGUSR1 makes the CP active and SIGUSR2 standby;\n"
            "SIGINT or SIGTERM end it, and the role is then no longer set.\n"
            "The second form sets the role in the run directory and exits.\n"
            "The run directory is $%s (default %s).\n",
            "$" HOSTPLAT_RUN_DIR_ENV, HOSTPLAT_HAMD_SOCK, HOSTPLAT_RUN_DIR_ENV,
            HOSTPLAT_RUN_DIR_DEFAULT);
}

static const hmon_cli sim_cli = {"hamd-sim", sim_usage};

static int sim_valid_role(const char *role)
{
    return strcmp(role, HOSTPLAT_ROLE_ACTIVE) == 0 || strcmp(role, HOSTPLAT_ROLE_STANDBY) == 0;
}

/* Writes the role file through a temporary file and a rename, so that
 * getHAMStat never reads half a file. Returns 0 or -1 (errno set). */
static int sim_write_role(const char *role)
{
    char text[16], tmp[sizeof(HOSTPLAT_HAMD_ROLE) + 24];
    int n = snprintf(text, sizeof(text), "%s\n", role);

    snprintf(tmp, sizeof(tmp), "%s.%ld", HOSTPLAT_HAMD_ROLE, (long)getpid());
    return hostplat_rundir_replace(HOSTPLAT_HAMD_ROLE, tmp, text, (size_t)n);
}

/* Says why the run directory cannot be used, naming its owner and mode
 * where those are the reason. */
static void sim_rundir_refused(int err)
{
    char why[HOSTPLAT_ERR_LEN];

    hostplat_rundir_refusal(err, why, sizeof(why));
    fprintf(stderr, "hamd-sim: run directory %s refused: %s\n", hostplat_rundir(), why);
}

/* Writes the role, saying on standard error why it cannot be; 0 or -1. */
static int sim_put_role(const char *role)
{
    if (hostplat_make_rundir() != 0) {
        sim_rundir_refused(errno);
        return -1;
    }
    if (sim_write_role(role) != 0) {
        fprintf(stderr, "hamd-sim: cannot set role %s in %s: %s\n", role, hostplat_rundir(),
                hostplat_rundir_why(NULL, errno));
        return -1;
    }
    return 0;
}

/* Sets the role and says so on standard error; returns 0 or -1. */
static int sim_set_role(const char *role)
{
    if (sim_put_role(role) != 0)
        return -1;
    fprintf(stderr, "hamd-sim: role %s\n", role);
    return 0;
}

static void sim_clear_role(void)
{
    hostplat_rundir_unlink(HOSTPLAT_HAMD_ROLE);
}

/* Binds hamd.sock, replacing a socket file left by an earlier run (the
 * lock taken before makes this the only stand-in). Returns the descriptor
 * or -1. */
static int sim_bind(void)
{
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);

    if (fd < 0 || hostplat_rundir_bind(fd, HOSTPLAT_HAMD_SOCK) != 0) {
        int err = errno;
        fprintf(stderr, "hamd-sim: cannot bind %s/%s: %s\n", hostplat_rundir(),
                HOSTPLAT_HAMD_SOCK, hostplat_rundir_why(HOSTPLAT_HAMD_SOCK, err));
        if (fd >= 0)
            close(fd);
        return -1;
    }
    fprintf(stderr, "hamd-sim: listening on %s/%s\n", hostplat_rundir(), HOSTPLAT_HAMD_SOCK);
    return fd;
}

static void sim_unbind(int fd)
{
    close(fd);
    hostplat_rundir_unlink(HOSTPLAT_HAMD_SOCK);
}

/* Takes the run directory's stand-in lock, held for the process's life, so
 * that a second stand-in touches nothing of the first's. Returns 0 or -1. */
static int sim_lock(void)
{
    long holder = 0;

    if (hostplat_make_rundir() != 0) {
        sim_rundir_refused(errno);
        return -1;
    }
    if (hostplat_rundir_lock(HOSTPLAT_HAMD_LOCK, &holder) >= 0)
        return 0;
    if (errno == EWOULDBLOCK)
        fprintf(stderr, "hamd-sim: another stand-in, pid %ld, holds %s/%s\n", holder,
                hostplat_rundir(), HOSTPLAT_HAMD_LOCK);
    else
        fprintf(stderr, "hamd-sim: lock %s/%s: %s\n", hostplat_rundir(), HOSTPLAT_HAMD_LOCK,
                hostplat_rundir_why(HOSTPLAT_HAMD_LOCK, errno));
    return -1;
}

/* Signals arrive through a signalfd, so no handler runs at all. */
static int sim_signals(void)
{
    sigset_t set;

    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    sigaddset(&set, SIGUSR2);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    if (sigprocmask(SIG_BLOCK, &set, NULL) != 0)
        return -1;
    return signalfd(-1, &set, SFD_CLOEXEC);
}

static void sim_receive(int fd)
{
    unsigned char buf[HOSTPLAT_EVENT_SIZE + 1];
    hmon_event ev;
    ssize_t n = recv(fd, buf, sizeof(buf), 0);

    if (n < 0)
        return;
    if (n != HOSTPLAT_EVENT_SIZE) {
        fprintf(stderr, "hamd-sim: ignored a datagram of %ld bytes\n", (long)n);
        return;
    }
    memcpy(&ev, buf, sizeof(ev));
    sim_print_event(&ev, sim_json);
}

/* Handles one signal; returns 1 when the stand-in should end. */
static int sim_signal(int sfd)
{
    struct signalfd_siginfo si;

    if (read(sfd, &si, sizeof(si)) != (ssize_t)sizeof(si))
        return 0;
    if (si.ssi_signo != SIGUSR1 && si.ssi_signo != SIGUSR2)
        return 1;
    sim_set_role(si.ssi_signo == SIGUSR1 ? HOSTPLAT_ROLE_ACTIVE : HOSTPLAT_ROLE_STANDBY);
    return 0;
}

static int sim_run(const char *role)
{
    int sfd = sim_signals();
    int fd;

    if (sfd < 0) {
        fprintf(stderr, "hamd-sim: signals: %s\n", strerror(errno));
        return SIM_EXIT_FAIL;
    }
    if (sim_lock() != 0) {
        close(sfd);
        return SIM_EXIT_FAIL;
    }
    fd = sim_bind();
    if (fd < 0 || sim_set_role(role) != 0) {
        if (fd >= 0)
            sim_unbind(fd);
        close(sfd);
        return SIM_EXIT_FAIL;
    }
    for (;;) {
        struct pollfd pfd[2] = {{fd, POLLIN, 0}, {sfd, POLLIN, 0}};
        if (poll(pfd, 2, -1) < 0 && errno != EINTR)
            break;
        if (pfd[0].revents & POLLIN)
            sim_receive(fd);
        if ((pfd[1].revents & POLLIN) && sim_signal(sfd))
            break;
    }
    sim_unbind(fd);
    sim_clear_role();
    close(sfd);
    fprintf(stderr, "hamd-sim: stopped\n");
    return SIM_EXIT_OK;
}

/* hamd-sim role ROLE: sets the role in the run directory and ends. */
static int sim_role_command(const char *role)
{
    if (!sim_valid_role(role))
        return hmon_cli_usage_error(&sim_cli, "role must be active or standby");
    if (sim_put_role(role) != 0)
        return SIM_EXIT_FAIL;
    printf("role %s\n", role);
    return SIM_EXIT_OK;
}

static const struct option sim_options[] = {
    {"json", no_argument, NULL, 'j'},
    {"role", required_argument, NULL, 'r'},
    HMON_CLI_STD_OPTIONS,
    {NULL, 0, NULL, 0},
};

/* Reads the options into sim_json and *role. Returns -1 to go on with the
 * words left at argv[optind], or the exit status when the command line has
 * been answered or is wrong. */
static int sim_parse_options(int argc, char **argv, const char **role)
{
    int c;

    while ((c = hmon_cli_getopt(&sim_cli, argc, argv, "+h", sim_options)) != -1) {
        switch (c) {
        case 'j':
            sim_json = 1;
            break;
        case 'r':
            if (!sim_valid_role(optarg))
                return hmon_cli_usage_error(&sim_cli, "role must be active or standby");
            *role = optarg;
            break;
        default: /* -h, --version, or one getopt_long has named */
            return hmon_cli_answer(&sim_cli, c);
        }
    }
    return -1;
}

/* The words after the options: only "role ROLE", with no option before. */
static int sim_words(int argc, char **argv)
{
    const char *word = argv[optind];

    if (strcmp(word, SIM_ROLE_WORD) != 0)
        return hmon_cli_usage_error(&sim_cli, "unknown command '%s'", word);
    if (optind != 1)
        return hmon_cli_usage_error(&sim_cli, "%s: takes no option before it", word);
    if (argc - optind < 2)
        return hmon_cli_usage_error(&sim_cli, "%s: missing argument (%s active|standby)", word,
                                    word);
    if (hmon_cli_extra(&sim_cli, word, argc, argv, optind + 2) >= 0)
        return SIM_EXIT_USAGE;
    return sim_role_command(argv[optind + 1]);
}

int main(int argc, char **argv)
{
    const char *role = HOSTPLAT_ROLE_STANDBY;
    int done;

    /* Lines go out as they are made, also into a pipe or a file. */
    setvbuf(stdout, NULL, _IOLBF, 0);
    done = sim_parse_options(argc, argv, &role);
    if (done >= 0)
        return done;
    if (optind == argc)
        return sim_run(role);
    return sim_words(argc, argv);
}
