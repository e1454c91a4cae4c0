/* host_test_support.cpp - the helpers of host_test_support.h. */
#include "host_test_support.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "host_platform.h"

// Gives tests their files, descriptors and child processes through plain system calls. run_process
// creates two temporary files, spawn_process forks a child whose output redirect points at them,
// wait_exit reaps it, and read_file then collects both texts. TempRunDir and StderrCapture change
// the whole process, its environment or its descriptor 2, until they are destroyed. remove_entry
// is the callback of the walk that empties a TempRunDir; a nonzero result from it ends that walk.
static int remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
    return remove(path);
}

TempRunDir::TempRunDir()
{
    char tmpl[] = "/tmp/hmon-XXXXXX";
    if (mkdtemp(tmpl) == NULL)
        abort();
    dir = tmpl;
    run = dir + "/run";
    setenv(HOSTPLAT_RUN_DIR_ENV, run.c_str(), 1);
}

TempRunDir::~TempRunDir()
{
    // FTW_DEPTH visits a directory after its contents, so remove finds it empty; FTW_PHYS takes a
    // link as itself, so nothing outside the tree is deleted.
    nftw(dir.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    unsetenv(HOSTPLAT_RUN_DIR_ENV);
}

std::string read_file(const std::string &path)
{
    std::string out;
    char buf[4096];
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ssize_t n;

    if (fd < 0)
        return out;
    while ((n = read(fd, buf, sizeof(buf))) > 0)
        out.append(buf, (size_t)n);
    close(fd);
    return out;
}

bool write_file(const std::string &path, const std::string &text, int mode)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    bool ok;

    if (fd < 0)
        return false;
    // A short write counts as a failure; it is not resumed.
    ok = write(fd, text.data(), text.size()) == (ssize_t)text.size();
    // close stands first so that it runs even when the write failed.
    ok = close(fd) == 0 && ok;
    // open cuts the mode by the umask and ignores it for an existing file: 0777 under umask 022
    // would give 0755.
    return ok && chmod(path.c_str(), (mode_t)mode) == 0;
}

int count_lines_with(const std::string &text, const std::string &needle)
{
    int count = 0;
    size_t start = 0;

    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a newline still counts.
        if (end == std::string::npos)
            end = text.size();
        if (text.substr(start, end - start).find(needle) != std::string::npos)
            count++;
        start = end + 1;
    }
    return count;
}

StderrCapture::StderrCapture()
{
    char tmpl[] = "/tmp/hmon-stderr-XXXXXX";
    int fd = mkostemp(tmpl, O_CLOEXEC);

    if (fd < 0)
        abort();
    path = tmpl;
    fflush(stderr);
    saved_fd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    // The copy at descriptor 2 is not close-on-exec, so child processes write to the file too,
    // while saved_fd stays out of them.
    dup2(fd, STDERR_FILENO);
    close(fd);
}

StderrCapture::~StderrCapture()
{
    fflush(stderr);
    dup2(saved_fd, STDERR_FILENO);
    close(saved_fd);
    unlink(path.c_str());
}

std::string StderrCapture::text()
{
    fflush(stderr);
    return read_file(path);
}

int count_entries(const std::string &dir)
{
    int n = 0;
    DIR *d = opendir(dir.c_str());

    if (d == NULL)
        return -1;
    while (struct dirent *e = readdir(d))
        n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

std::set<int> open_fds()
{
    std::set<int> fds;
    DIR *d = opendir("/proc/self/fd");
    if (d == NULL)
        return fds;
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] != '.')
            fds.insert(atoi(e->d_name));
    }
    // The listing includes the descriptor it is read through, which must be dropped while d is
    // still open.
    fds.erase(dirfd(d));
    closedir(d);
    return fds;
}

int lowest_free_fd()
{
    int fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (fd >= 0)
        close(fd);
    return fd;
}

bool wait_until(const std::function<bool()> &cond, int seconds)
{
    struct timespec pause = {0, 20 * 1000 * 1000};
    // time counts whole seconds, so the wait is never cut short: begun at 10.9 with 2 seconds, end
    // is 12 and it gives up from 13.0, after 2.1 s.
    time_t end = time(NULL) + seconds;

    while (!cond()) {
        if (time(NULL) > end)
            return cond();
        nanosleep(&pause, NULL);
    }
    return true;
}

static void redirect(const std::string &path, int target)
{
    if (path.empty())
        return;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || dup2(fd, target) < 0)
        _exit(126);
    close(fd);
}

mode_t wrapped_open_mode(int flags, va_list ap)
{
    // Without O_CREAT the caller may have passed no mode, and reading one would be undefined.
    return (flags & O_CREAT) != 0 ? (mode_t)va_arg(ap, int) : 0;
}

std::vector<char *> exec_args(const std::vector<std::string> &argv)
{
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(NULL);
    return args;
}

pid_t spawn_process(const std::vector<std::string> &argv, const std::string &cwd,
                    const std::string &out_path, const std::string &err_path)
{
    // Built before the fork, so the child need not allocate memory for it.
    std::vector<char *> args = exec_args(argv);

    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    if (!cwd.empty() && chdir(cwd.c_str()) != 0)
        _exit(126);
    redirect(out_path, STDOUT_FILENO);
    redirect(err_path, STDERR_FILENO);
    // execv searches no PATH, and a relative argv[0] is resolved after the chdir. It returns only
    // on failure, which the parent sees as status 127.
    execv(args[0], args.data());
    _exit(127);
}

int wait_exit(pid_t pid)
{
    int st;

    while (waitpid(pid, &st, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    if (WIFEXITED(st))
        return WEXITSTATUS(st);
    // Without WUNTRACED only an ended child is reported, so here a signal ended it: SIGKILL, 9,
    // gives 137.
    return 128 + WTERMSIG(st);
}

std::string cp_order_bytes(uint32_t word)
{
    std::string b(4, '\0');

    // For 0x11223344 the first byte is 0x11 on a big-endian machine and 0x44 on a little-endian
    // one.
    for (int i = 0; i < 4; i++) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        b[i] = (char)(word >> (24 - 8 * i));
#else
        b[i] = (char)(word >> (8 * i));
#endif
    }
    return b;
}

ProcResult run_process(const std::vector<std::string> &argv, const std::string &cwd)
{
    char out_tmpl[] = "/tmp/hmon-out-XXXXXX";
    char err_tmpl[] = "/tmp/hmon-err-XXXXXX";
    // The status stays -1 when a temporary file or the fork fails.
    ProcResult r = {-1, "", ""};
    int ofd = mkostemp(out_tmpl, O_CLOEXEC);
    int efd = mkostemp(err_tmpl, O_CLOEXEC);

    if (ofd >= 0 && efd >= 0) {
        pid_t pid = spawn_process(argv, cwd, out_tmpl, err_tmpl);
        if (pid > 0)
            r.status = wait_exit(pid);
        r.out = read_file(out_tmpl);
        r.err = read_file(err_tmpl);
    }
    if (ofd >= 0) {
        close(ofd);
        unlink(out_tmpl);
    }
    if (efd >= 0) {
        close(efd);
        unlink(err_tmpl);
    }
    return r;
}

bool fail_entry_lookups_with_eio()
{
#if defined(__x86_64__) || defined(__aarch64__)
#if defined(__x86_64__)
    const unsigned arch = AUDIT_ARCH_X86_64;
#else
    const unsigned arch = AUDIT_ARCH_AARCH64;
#endif
    // Jump counts are instructions skipped: a mismatch skips 5, 3 or 1, each landing on the final
    // ALLOW. The architecture is tested first because call numbers differ between architectures.
    // The flags must equal AT_SYMLINK_NOFOLLOW exactly, so a stat with other flags passes.
    struct sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 0, 5),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_newfstatat, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[3])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AT_SYMLINK_NOFOLLOW, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog prog = {(unsigned short)(sizeof(code) / sizeof(code[0])), code};

    // The kernel refuses a filter from an unprivileged process unless no_new_privs is set first.
    // Once set, the filter cannot be removed.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog, 0, 0) == 0;
#else
    return false;
#endif
}
