/* rig.cpp - the helpers of rig.h. */
#include "rig.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <set>

#include "host_platform.h"
#include "host_wire.h"

// Drives a real daemon for a test: writes its programs and configuration, launches it, talks to
// its command socket and can take away its spare file descriptors. A test that wants events calls
// play_ham() before start(), so the socket is bound when the daemon sends its restart event;
// wait_ready() then takes that event, and without the socket it probes with commands instead. The
// daemon's pid, the event socket and the trace file are shared by these steps, and the teardown
// kills and reaps what is still running.
void Rig::TearDown()
{
    if (daemon > 0) {
        kill(daemon, SIGKILL);
        wait_exit(daemon);
    }
    if (ham_fd >= 0)
        close(ham_fd);
}

void Rig::play_ham()
{
    struct sockaddr_un sa;

    ASSERT_EQ(0, hostplat_make_rundir());
    memset(&sa, 0, sizeof(sa));
    sa.sun_family = AF_UNIX;
    snprintf(sa.sun_path, sizeof(sa.sun_path), "%s", rd.in_run(HOSTPLAT_HAMD_SOCK).c_str());
    ham_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(0, bind(ham_fd, (struct sockaddr *)&sa, sizeof(sa)));
}

// False stands for a timeout, a failed poll or a datagram of another size; the last is consumed
// all the same.
bool Rig::next_event(hmon_event *ev, int seconds)
{
    struct pollfd pfd = {ham_fd, POLLIN, 0};

    if (poll(&pfd, 1, seconds * 1000) != 1)
        return false;
    return recv(ham_fd, ev, sizeof(*ev), 0) == (ssize_t)sizeof(*ev);
}

// The run is logged before `body`, so a body that hangs or exits early still counts as a run.
std::string Rig::script(const std::string &name, int code, const std::string &body)
{
    std::string path = rd.dir + "/" + name + ".sh";
    std::string text = "#!/bin/sh\necho run >> " + rd.dir + "/" + name + ".runs\n" + body +
                       "\nexit " + std::to_string(code) + "\n";

    EXPECT_TRUE(write_file(path, text, 0755));
    return path;
}

int Rig::runs(const std::string &name)
{
    return count_lines_with(read_file(rd.dir + "/" + name + ".runs"), "run");
}

// Names follow the index: the third test becomes section [t2] with device d2. Without a positive
// timeout the key is left out of the file.
void Rig::config(int polltime, const std::vector<RigTest> &tests)
{
    std::string text = "[general]\npolltime = " + std::to_string(polltime) + "\ndelay = 1\n";

    for (size_t i = 0; i < tests.size(); i++) {
        text += "[t" + std::to_string(i) + "]\nMethod = " + tests[i].method + "\nDevice = d" +
                std::to_string(i) + "\nSeverity = critical\n";
        if (tests[i].timeout > 0)
            text += "Timeout = " + std::to_string(tests[i].timeout) + "\n";
    }
    ASSERT_TRUE(write_file(rd.dir + "/hmon.cfg", text, 0644));
}

pid_t Rig::launch(const std::vector<std::string> &argv, int err_fd, int level)
{
    std::vector<char *> args = exec_args(argv);

    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    int err = err_fd;
    // Appends, so a second launch in the same test keeps the earlier trace, and counts taken from
    // the file cover both.
    if (err < 0)
        err = open(trace_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    /* Standard output to /dev/null: a test program the daemon started, left
     * running when the daemon is killed at the end, must not hold the test
     * runner's output open (ctest then waits for it). */
    int out = open("/dev/null", O_WRONLY);
    // Exit code 126 means this set-up failed, 127 below that the program could not be executed.
    if (err < 0 || out < 0 || dup2(err, STDERR_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0 ||
        chdir(rd.dir.c_str()) != 0)
        _exit(126);
    // If /dev/null was itself opened as 0, 1 or 2, closing it would take away a standard stream.
    if (out > STDERR_FILENO)
        close(out);
    setenv(HOSTPLAT_TRACE_LEVEL_ENV, std::to_string(level).c_str(), 1);
    execv(args[0], args.data());
    _exit(127);
}

void Rig::start(int level, int err_fd)
{
    // The load can be seen only when the trace goes to the file and the level lets the line
    // through; wait_ready() relies on this.
    load_traced = err_fd < 0 && level >= kRigInfoLevel;
    daemon = launch({HMOND_CWD_PATH}, err_fd, level);
    ASSERT_GT(daemon, 0);
}

// Finding that the child has ended also reaps it, so its exit status cannot be waited for
// afterwards.
int Rig::alive(pid_t pid)
{
    int st;

    return waitpid(pid, &st, WNOHANG) == 0;
}

static int64_t rig_now_ms()
{
    struct timespec ts;

    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/* A connection to the endpoint before `end_ms`: one made while the daemon
 * is still between bind and listen is tried again. */
static int rig_connect(const std::string &path, int64_t end_ms)
{
    struct sockaddr_un sa;
    struct timespec pause = {0, 20 * 1000 * 1000};

    memset(&sa, 0, sizeof(sa));
    sa.sun_family = AF_UNIX;
    snprintf(sa.sun_path, sizeof(sa.sun_path), "%s", path.c_str());
    for (;;) {
        int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        if (connect(fd, (struct sockaddr *)&sa, sizeof(sa)) == 0)
            return fd;
        // Saved first, as close() may change errno.
        int err = errno;
        close(fd);
        // ENOENT means the socket's path is not there yet, ECONNREFUSED that nothing listens on it
        // yet. Other errors end the tries at once.
        if ((err != ECONNREFUSED && err != ENOENT) || rig_now_ms() >= end_ms)
            return -1;
        nanosleep(&pause, NULL);
    }
}

// `ms` covers connecting and answering together: if connecting takes 300 of 1000 ms, 700 are left
// for the answer. Returns 0 only when a whole answer came.
int Rig::command_within(uint32_t cmd, int ms, int32_t *answer)
{
    unsigned char packet[HOSTPLAT_IPC_HDR_SIZE] = {0};
    uint32_t arg = 1;
    int64_t end = rig_now_ms() + ms;
    int rc = -1;

    memcpy(packet + HOSTPLAT_IPC_CMD_OFFSET, &cmd, sizeof(cmd));
    memcpy(packet + HOSTPLAT_IPC_ARG_OFFSET, &arg, sizeof(arg));
    int fd = rig_connect(rd.in_run(HOSTPLAT_HMOND_SOCK), end);
    if (fd < 0)
        return -1;
    // Without MSG_NOSIGNAL, a daemon that has closed the connection would end the test runner by
    // SIGPIPE.
    if (send(fd, packet, sizeof(packet), MSG_NOSIGNAL) == (ssize_t)sizeof(packet)) {
        struct pollfd pfd = {fd, POLLIN, 0};
        int64_t left = end - rig_now_ms();
        // A negative timeout would make poll() wait without end, so a deadline already passed is
        // ruled out first.
        if (left > 0 && poll(&pfd, 1, (int)left) == 1)
            rc = recv(fd, answer, sizeof(*answer), 0) == (ssize_t)sizeof(*answer) ? 0 : -1;
    }
    close(fd);
    return rc;
}

bool Rig::wait_ready()
{
    if (ham_fd >= 0) {
        hmon_event ev;
        return next_event(&ev, kRigWait) && ev.type == HMON_EVT_RESTART;
    }
    /* Commands that come before the callbacks are registered are answered
     * -1, so the answer is looked at too. Commands are served before
     * start-up has loaded its file (a reload is refused until then), so
     * when the trace shows it, the restart line that follows the load is
     * waited for as well. */
    return wait_until([&] {
        int32_t answer = -1;
        return command_within(HMON_CMD_STOP_SCAN, 1000, &answer) == 0 && answer == 0 &&
               (!load_traced || traced(kRigLoadedText) > 0);
    }, kRigWait);
}

bool Rig::wait_traced(const std::string &text, int times)
{
    return wait_until([&] { return traced(text) >= times; }, kRigWait);
}

/* The lowest descriptor number that process `pid` has not open. */
static int rig_lowest_free_fd(pid_t pid)
{
    std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    std::set<int> open_fds;
    DIR *d = opendir(dir.c_str());

    if (d == NULL)
        return -1;
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] != '.')
            open_fds.insert(atoi(e->d_name));
    }
    closedir(d);
    // With 0, 1, 2, 3 and 5 open this gives 4.
    int fd = 0;
    while (open_fds.count(fd))
        fd++;
    return fd;
}

// A new descriptor takes the lowest free number and must stay below the limit. With 0 to 5 and 7
// open the limit becomes 6, so the next open fails while those already open keep working. If the
// daemon closes one of the low ones, that number can be used again.
void Rig::starve()
{
    struct rlimit lim;
    int lowest = rig_lowest_free_fd(daemon);

    ASSERT_GT(lowest, 2);
    ASSERT_EQ(0, prlimit(daemon, RLIMIT_NOFILE, NULL, &lim));
    saved_limit = lim.rlim_cur;
    // Only the soft limit is lowered; the hard one stays, so unstarve() can raise it again without
    // privilege.
    lim.rlim_cur = (rlim_t)lowest;
    ASSERT_EQ(0, prlimit(daemon, RLIMIT_NOFILE, &lim, NULL));
    starved = true;
}

void Rig::unstarve()
{
    struct rlimit lim;

    // The saved limit has a meaning only after starve().
    ASSERT_TRUE(starved);
    ASSERT_EQ(0, prlimit(daemon, RLIMIT_NOFILE, NULL, &lim));
    lim.rlim_cur = (rlim_t)saved_limit;
    ASSERT_EQ(0, prlimit(daemon, RLIMIT_NOFILE, &lim, NULL));
    starved = false;
}

int32_t Rig::command(uint32_t cmd)
{
    // Returned when no answer came, so that it is not taken for a 0 or -1 from the daemon.
    int32_t answer = 99;

    if (command_within(cmd, kRigWait * 1000, &answer) != 0)
        ADD_FAILURE() << "no answer to command " << cmd << "\n" << trace();
    return answer;
}

// Takes what is in the pipe now without waiting, even on a blocking descriptor, and stops when it
// is empty, at its end or on an error. Text is appended, and the result counts this call's bytes
// only.
size_t drain_pipe(int fd, std::string *text)
{
    char buf[4096];
    size_t total = 0;

    for (;;) {
        struct pollfd pfd = {fd, POLLIN, 0};
        if (poll(&pfd, 1, 0) != 1 || !(pfd.revents & POLLIN))
            return total;
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n <= 0)
            return total;
        text->append(buf, (size_t)n);
        total += (size_t)n;
    }
}
