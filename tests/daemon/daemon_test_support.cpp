// daemon_test_support.cpp - scratch directories, daemon reset and readers of
// the recording platform's log for the daemon's tests.
#include "daemon_test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <ftw.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>

// Gives the daemon's tests files to work on, a known starting state, conditions that are hard to
// provoke, and copies of what was recorded. The log readers take the whole log through all_calls
// and pick entries by call name, so they see what was recorded since the last clearing. The
// pthread_sigmask wrapper serves two switches, a delay and a mask recorder, held in globals that
// reset_daemon does not touch; a test that sets one has to turn it off again.
ScratchDir::ScratchDir()
{
    char tmpl[] = "/tmp/hmdXXXXXX";
    char *p = mkdtemp(tmpl);
    // With an empty path_, at("x") would name "/x" in the root directory, so no test may go on
    // from here.
    if (p == NULL)
        abort();
    path_ = p;
}

static int remove_one(const char *path, const struct stat *, int, struct FTW *)
{
    // A non-zero result ends the nftw walk, so the first entry that cannot be removed leaves the
    // rest in place.
    return remove(path);
}

ScratchDir::~ScratchDir()
{
    // FTW_DEPTH visits a directory after its contents, when it can be removed; FTW_PHYS removes
    // symbolic links themselves instead of following them.
    nftw(path_.c_str(), remove_one, 16, FTW_DEPTH | FTW_PHYS);
}

std::string ScratchDir::write(const std::string &name, const std::string &text, int mode) const
{
    std::string full = at(name);
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes the text and gives up the write descriptor; Linux refuses to execute a file
    // that is still open for writing.
    out.close();
    // Set afterwards, the mode is exact whatever the umask, and may even be 0 because the text is
    // already written.
    chmod(full.c_str(), (mode_t)mode);
    return full;
}

std::string ScratchDir::script(const std::string &name, const std::string &body) const
{
    return write(name, "#!/bin/sh\n" + body + "\n", 0755);
}

std::string ScratchDir::read(const std::string &name) const
{
    std::ifstream in(at(name), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    // A file that cannot be opened reads as an empty string; exists() tells the two apart.
    return ss.str();
}

bool ScratchDir::exists(const std::string &name) const
{
    return access(at(name).c_str(), F_OK) == 0;
}

std::string expand_at(const std::string &text, const std::string &dir)
{
    std::string out;
    for (char ch : text) {
        if (ch == '@')
            out += dir;
        else
            out += ch;
    }
    return out;
}

void reset_daemon(int32_t trace_level)
{
    hmon_cleanup(0);
    hmon_polltime = 0;
    hmon_delay = 0;
    rec_reset();
    ipcRegisterCB(HMON_CMD_BEGIN_SCAN, hmon_begin_scan, 0);
    ipcRegisterCB(HMON_CMD_STOP_SCAN, hmon_stop_scan, 0);
    ipcRegisterCB(HMON_CMD_REPARSE_CONFIG, hmon_reparse_config, 0);
    dbgInit(0, hmon_trace_modules);
    rec_set_level(trace_level);
    // Comes last so that nothing recorded by the steps above shows up in the test's log.
    rec_clear_log();
}

std::vector<const hmon_test_entry *> walk_list()
{
    std::vector<const hmon_test_entry *> out;
    uint32_t n = 0;
    // Both bounds matter: the count ends the walk on a list that loops, the null link on one
    // shorter than its count.
    for (const hmon_test_entry *e = scanlist.next; e != NULL && n < scanlist.count; e = e->next, n++)
        out.push_back(e);
    return out;
}

static std::vector<rec_call> all_calls()
{
    std::vector<rec_call> calls((size_t)rec_count(NULL));
    int n = rec_calls(calls.data(), (int)calls.size());
    calls.resize((size_t)n);
    return calls;
}

int open_descriptors()
{
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    if (d == NULL)
        return -1;
    // Also counts ".", ".." and the descriptor behind d, a constant surplus that cancels out when
    // two results are compared.
    while (readdir(d) != NULL)
        n++;
    closedir(d);
    return n;
}

NoDescriptorLeft::NoDescriptorLeft()
{
    if (getrlimit(RLIMIT_NOFILE, &old_) != 0)
        return;
    struct rlimit tight = old_;
    // Only the soft limit moves. The hard limit stays as it was, so the destructor can raise the
    // soft one again without privileges.
    tight.rlim_cur = (rlim_t)open_descriptors() + 8;
    if (setrlimit(RLIMIT_NOFILE, &tight) != 0)
        return;
    // Runs until open fails; the lowered limit keeps the number of descriptors needed for that
    // small.
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        held_.push_back(fd);
    ready_ = true;
}

NoDescriptorLeft::~NoDescriptorLeft()
{
    for (int fd : held_)
        close(fd);
    setrlimit(RLIMIT_NOFILE, &old_);
}

static std::atomic<int> g_fork_parent_lag_ms{0};

// The runner blocks every signal across its start and sets the mask back
// (with no old mask asked for) once the child has been started: the first
// thing the daemon does after the start, where the lag goes. Every binary
// with this support is linked with pthread_sigmask wrapped.
extern "C" int __real_pthread_sigmask(int how, const sigset_t *set, sigset_t *old);
static std::atomic<bool> g_sigmasks_on{false};
static pthread_t g_sigmasks_thread;
static std::vector<sigset_t> g_sigmasks; // written by g_sigmasks_thread alone

extern "C" int __wrap_pthread_sigmask(int how, const sigset_t *set, sigset_t *old)
{
    int rc = __real_pthread_sigmask(how, set, old);
    // The thread check comes before the push because the vector has no lock: other threads may
    // pass through here but must not touch it.
    if (g_sigmasks_on.load() && set != NULL && how == SIG_SETMASK &&
        pthread_equal(pthread_self(), g_sigmasks_thread))
        g_sigmasks.push_back(*set);
    int ms = g_fork_parent_lag_ms.load();
    if (ms > 0 && how == SIG_SETMASK && set != NULL && old == NULL)
        usleep((useconds_t)ms * 1000);
    return rc;
}

void set_fork_parent_lag_ms(int ms)
{
    g_fork_parent_lag_ms = ms;
}

void record_sigmasks(bool on)
{
    if (on) {
        g_sigmasks.clear();
        g_sigmasks_thread = pthread_self();
    }
    // Stored after the vector and thread id are set, so a thread that sees true here also sees the
    // right id. Turning it off keeps the masks for recorded_sigmasks.
    g_sigmasks_on = on;
}

std::vector<sigset_t> recorded_sigmasks()
{
    return g_sigmasks;
}

std::vector<std::string> trace_texts()
{
    std::vector<std::string> out;
    for (const rec_call &c : all_calls())
        if (strcmp(c.name, "log_debug") == 0)
            out.push_back(c.text);
    return out;
}

std::vector<hmon_event> sent_events()
{
    std::vector<hmon_event> out;
    for (const rec_call &c : all_calls()) {
        if (strcmp(c.name, "ham_hmon_events") == 0) {
            hmon_event ev;
            memcpy(&ev, c.blob, sizeof(ev));
            out.push_back(ev);
        }
    }
    return out;
}

std::vector<std::string> call_names()
{
    std::vector<std::string> out;
    for (const rec_call &c : all_calls())
        out.push_back(c.name);
    return out;
}

// noinline gives the array a frame of its own, where the caller's next call will land; volatile
// keeps the stores from being dropped as unused.
__attribute__((noinline)) void dirty_the_stack(void)
{
    volatile unsigned char junk[64 * 1024];
    for (size_t i = 0; i < sizeof(junk); i++)
        junk[i] = 0xff;
}

StatusView status_at(int index)
{
    StatusView v;
    hmon_status_test probe;
    // This first call offers room for 0 tests and serves to learn how many are held; the second
    // one fetches them.
    int held = rec_status_get(index, &v.snap, &probe, 0);

    if (held < 0) {
        memset(&v.snap, 0, sizeof(v.snap));
        return v;
    }
    // The extra element gives data() real storage even when held is 0; shrinking afterwards does
    // not move it.
    v.tests.resize((size_t)held + 1);
    rec_status_get(index, &v.snap, v.tests.data(), (uint32_t)held);
    v.tests.resize((size_t)held);
    // Points into this view's own vector. Moving the view keeps the pointer good, but a copy's
    // snap.tests would still refer to the original's storage.
    v.snap.tests = v.tests.data();
    return v;
}
