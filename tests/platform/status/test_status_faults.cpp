/* test_status_faults.cpp - the status service while a write is under way
 * (held in its rename) or when the host lets it down: no writer thread to be
 * had, memory for a snapshot's text that runs out, /proc that cannot be
 * read. Linked with pthread_create, pthread_cond_wait, renameat, realloc
 * and open wrapped. */
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_client.h"
#include "host_test_support.h"
#include "platform.h"

extern "C" int __real_pthread_create(pthread_t *tid, const pthread_attr_t *attr,
                                     void *(*start)(void *), void *arg);
extern "C" int __real_pthread_cond_wait(pthread_cond_t *cond, pthread_mutex_t *mutex);
extern "C" int __real_renameat(int olddfd, const char *oldname, int newdfd, const char *newname);
extern "C" void *__real_realloc(void *p, size_t size);
extern "C" int __real_open(const char *path, int flags, ...);
extern "C" int __real_open64(const char *path, int flags, ...);

static std::atomic<bool> hold_first_rename; /* the next rename waits for `release` */
static std::atomic<int> renames_under_way;
static std::atomic<bool> rename_held;      /* one waits in renameat */
static std::atomic<bool> overlapped;       /* one began while another was under way */
static std::atomic<bool> flow_waited;      /* a flow waited for a condition */
static std::atomic<bool> fail_next_realloc;
static std::atomic<bool> no_threads;
static std::atomic<bool> no_proc; /* nothing under /proc can be opened */
static int release[2] = {-1, -1};

/* While no_threads is set no thread is to be had, as under a limit on
 * processes. */
extern "C" int __wrap_pthread_create(pthread_t *tid, const pthread_attr_t *attr,
                                     void *(*start)(void *), void *arg)
{
    if (no_threads)
        return EAGAIN;
    return __real_pthread_create(tid, attr, start, arg);
}

extern "C" int __wrap_pthread_cond_wait(pthread_cond_t *cond, pthread_mutex_t *mutex)
{
    flow_waited = true;
    return __real_pthread_cond_wait(cond, mutex);
}

extern "C" int __wrap_renameat(int olddfd, const char *oldname, int newdfd, const char *newname)
{
    if (renames_under_way++ > 0)
        overlapped = true;
    if (hold_first_rename.exchange(false)) {
        char byte;
        rename_held = true;
        while (read(release[0], &byte, 1) < 0 && errno == EINTR) {
        }
    }
    int rc = __real_renameat(olddfd, oldname, newdfd, newname);
    renames_under_way--;
    return rc;
}

extern "C" void *__wrap_realloc(void *p, size_t size)
{
    if (fail_next_realloc.exchange(false))
        return NULL;
    return __real_realloc(p, size);
}

/* open and open64 (the name open has with 64-bit file offsets), refusing
 * /proc while no_proc is set. */
static int open_unless_proc(int (*real)(const char *, int, ...), const char *path, int flags,
                            va_list ap)
{
    mode_t mode = wrapped_open_mode(flags, ap);

    if (no_proc && strncmp(path, "/proc/", 6) == 0) {
        errno = EACCES;
        return -1;
    }
    return real(path, flags, mode);
}

extern "C" int __wrap_open(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    int fd = open_unless_proc(__real_open, path, flags, ap);
    va_end(ap);
    return fd;
}

extern "C" int __wrap_open64(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    int fd = open_unless_proc(__real_open64, path, flags, ap);
    va_end(ap);
    return fd;
}

namespace {

hmon_status_snapshot snapshot(uint32_t serial, const std::vector<hmon_status_test> &tests)
{
    hmon_status_snapshot s;
    memset(&s, 0, sizeof(s));
    s.serial = serial;
    s.monitoring = 1;
    s.count = (uint32_t)tests.size();
    s.tests = tests.data();
    return s;
}

std::vector<hmon_status_test> tests_named(const std::vector<std::string> &devices)
{
    std::vector<hmon_status_test> tests;
    for (const std::string &d : devices) {
        hmon_status_test t;
        memset(&t, 0, sizeof(t));
        snprintf(t.section, sizeof(t.section), "psu");
        snprintf(t.device, sizeof(t.device), "%s", d.c_str());
        snprintf(t.method, sizeof(t.method), "/bin/true");
        tests.push_back(t);
    }
    return tests;
}

/* The serial and test count of the file written, or 0 and 0. */
void load_file(const TempRunDir &rd, uint32_t *serial, uint32_t *count)
{
    hostplat_status st;
    char err[HOSTPLAT_ERR_LEN];

    *serial = *count = 0;
    if (hostplat_status_load(rd.in_run(HOSTPLAT_STATUS_FILE).c_str(), &st, err, sizeof(err)) != 0)
        return;
    *serial = st.snap.serial;
    *count = st.snap.count;
    hostplat_status_free(&st);
}

struct Publish {
    hmon_status_snapshot snap;
    int rc;
};

void *publish_one(void *arg)
{
    Publish *p = (Publish *)arg;
    p->rc = statsvc_publish(&p->snap);
    return NULL;
}

/* Waits (without a bound of its own: the parent's is the bound) for cond. */
template <typename F> void wait_for(F cond)
{
    while (!cond())
        usleep(1000);
}

/* With no writer thread, a flow that publishes while the other's write is
 * under way waits for it: the two never write at once, so neither removes
 * the other's temporary and both writes are made. The first write is held
 * in its rename until the second flow is seen waiting (or writing). */
TEST(StatusFaults, WithoutAWriterThreadAFlowWaitsForTheWriteUnderWay)
{
    TempRunDir rd;
    std::string err_path = rd.dir + "/err";
    ASSERT_EQ(0, hostplat_make_rundir());
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::vector<hmon_status_test> first = tests_named({"a"}), second = tests_named({"a", "b"});
        Publish one = {snapshot(1, first), -2}, two = {snapshot(2, second), -2};
        pthread_t a, b;
        int fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || dup2(fd, STDERR_FILENO) < 0 || pipe2(release, O_CLOEXEC) != 0)
            _exit(2);
        no_threads = true;
        hold_first_rename = true;
        if (__real_pthread_create(&a, NULL, publish_one, &one) != 0)
            _exit(2);
        wait_for([] { return rename_held.load(); });
        flow_waited = false;
        if (__real_pthread_create(&b, NULL, publish_one, &two) != 0)
            _exit(2);
        wait_for([] { return flow_waited.load() || overlapped.load(); });
        if (write(release[1], "x", 1) != 1)
            _exit(2);
        pthread_join(a, NULL);
        pthread_join(b, NULL);
        uint32_t serial, count;
        load_file(rd, &serial, &count);
        if (one.rc != 0 || two.rc != 0)
            _exit(3);
        if (overlapped)
            _exit(4); /* the second write began while the first was under way */
        _exit(serial == 2 && count == 2 ? 0 : 5);
    }
    bool ended = wait_until([&] {
        siginfo_t info;
        memset(&info, 0, sizeof(info));
        return waitid(P_PID, (id_t)pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
    }, 60);
    if (!ended)
        kill(pid, SIGKILL);
    EXPECT_TRUE(ended) << "the flows did not end";
    EXPECT_EQ(0, wait_exit(pid));
    std::string err = read_file(err_path);
    EXPECT_EQ(0, count_lines_with(err, "not written")) << err;
    EXPECT_EQ(1, count_lines_with(err, "no writer thread")) << err;
}

struct Reset {
    const TempRunDir *rd;
    std::atomic<bool> done;
    bool written; /* the file was there when the reset returned */
};

void *reset_and_look(void *arg)
{
    Reset *r = (Reset *)arg;
    hostplat_status_reset();
    r->written = access(r->rd->in_run(HOSTPLAT_STATUS_FILE).c_str(), F_OK) == 0;
    r->done = true;
    return NULL;
}

/* A reset between tests returns only once the write under way has ended,
 * so that no write of the last test lands after it. The writer is held in
 * its rename until the reset is seen waiting (or returned). */
TEST(StatusFaults, AResetWaitsForTheWriteUnderWay)
{
    TempRunDir rd;
    std::vector<hmon_status_test> none;
    hmon_status_snapshot s = snapshot(1, none);
    Reset r = {&rd, {false}, false};
    pthread_t tid;

    ASSERT_EQ(0, hostplat_make_rundir());
    hostplat_status_reset();
    ASSERT_EQ(0, pipe2(release, O_CLOEXEC));
    hold_first_rename = true;
    ASSERT_EQ(0, statsvc_publish(&s));
    wait_for([] { return rename_held.load(); });
    flow_waited = false;
    ASSERT_EQ(0, pthread_create(&tid, NULL, reset_and_look, &r));
    wait_for([&] { return flow_waited.load() || r.done.load(); });
    ASSERT_EQ(1, write(release[1], "x", 1));
    pthread_join(tid, NULL);
    EXPECT_TRUE(r.written);
    close(release[0]);
    close(release[1]);
}

/* A snapshot whose text finds no memory to grow into is refused, cut or
 * whole: said once however often it happens, and the last file stays; the
 * next one that fits is written as ever. The text grows for control bytes,
 * which are written six bytes each; the service asks memory for nothing
 * else. */
TEST(StatusFaults, ATextWithoutMemoryToGrowIntoIsRefusedSaidOnceAndTheLastStays)
{
    TempRunDir rd;
    std::vector<hmon_status_test> plain = tests_named({"a", "b", "c", "d", "e", "f", "g", "h"});
    std::vector<hmon_status_test> wide = plain, one = tests_named({"a"});
    uint32_t serial, count;
    std::string err;

    for (hmon_status_test &t : wide) {
        memset(t.output, '\x01', sizeof(t.output) - 1);
        memset(t.method, '\x01', sizeof(t.method) - 1);
    }
    ASSERT_EQ(0, hostplat_make_rundir());
    hostplat_status_reset();
    hmon_status_snapshot s1 = snapshot(1, plain), s2 = snapshot(2, wide), s3 = snapshot(3, wide);
    hmon_status_snapshot s4 = snapshot(4, one);
    ASSERT_EQ(0, statsvc_publish(&s1));
    hostplat_status_flush();
    {
        StderrCapture cap;
        for (hmon_status_snapshot *s : {&s2, &s3}) {
            fail_next_realloc = true;
            EXPECT_EQ(-1, statsvc_publish(s)) << s->serial;
            EXPECT_FALSE(fail_next_realloc.exchange(false)) << "the text never asked for memory";
            hostplat_status_flush();
        }
        err = cap.text();
    }
    EXPECT_EQ(1, count_lines_with(err, HOSTPLAT_STATUS_FILE " not written: Cannot allocate memory")) << err;
    load_file(rd, &serial, &count);
    EXPECT_EQ(1u, serial);
    EXPECT_EQ(8u, count);
    ASSERT_EQ(0, statsvc_publish(&s4));
    hostplat_status_flush();
    load_file(rd, &serial, &count);
    EXPECT_EQ(4u, serial);
    EXPECT_EQ(1u, count);
}

/* Between writes a long list's text is given back and a short one's buffer
 * kept: with the two buffers the service swaps, the third snapshot of the
 * same list asks memory for its text again only when the list was long.
 * The third one is held to that by a realloc that fails. */
TEST(StatusFaults, ALongListsTextIsGivenBackOnceWrittenAndAShortOnesKept)
{
    struct Case {
        const char *name;
        size_t tests;
        int third_result;
    } cases[] = {
        {"short list: its buffer kept", 2, 0},
        {"long list: its text given back", 400, -1},
    };

    for (const Case &c : cases) {
        TempRunDir rd;
        std::vector<std::string> names;
        for (size_t i = 0; i < c.tests; i++)
            names.push_back("dev" + std::to_string(i));
        std::vector<hmon_status_test> tests = tests_named(names);
        uint32_t serial, count;

        ASSERT_EQ(0, hostplat_make_rundir()) << c.name;
        hostplat_status_reset();
        for (uint32_t n = 1; n <= 2; n++) {
            hmon_status_snapshot s = snapshot(n, tests);
            ASSERT_EQ(0, statsvc_publish(&s)) << c.name;
            hostplat_status_flush();
        }
        hmon_status_snapshot third = snapshot(3, tests);
        {
            StderrCapture cap; /* a refused text is said */
            fail_next_realloc = true;
            EXPECT_EQ(c.third_result, statsvc_publish(&third)) << c.name;
            fail_next_realloc = false;
            hostplat_status_flush();
        }
        load_file(rd, &serial, &count);
        EXPECT_EQ(c.third_result == 0 ? 3u : 2u, serial) << c.name;
        EXPECT_EQ((uint32_t)c.tests, count) << c.name;
    }
}

/* A start time that /proc would not give is 0 in the file ("not known"),
 * and looked for again at the next snapshot, which has it. In a child, so
 * that this process's start time is not learned before the test. */
TEST(StatusFaults, AStartTimeNotLearnedIsLookedForAgainAtTheNextSnapshot)
{
    TempRunDir rd;
    ASSERT_EQ(0, hostplat_make_rundir());
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::vector<hmon_status_test> none;
        hostplat_status st;
        char err[HOSTPLAT_ERR_LEN];
        int64_t seen[2];
        for (uint32_t serial = 1; serial <= 2; serial++) {
            hmon_status_snapshot s = snapshot(serial, none);
            no_proc = serial == 1;
            if (statsvc_publish(&s) != 0)
                _exit(2);
            hostplat_status_flush();
            no_proc = false;
            if (hostplat_status_load(rd.in_run(HOSTPLAT_STATUS_FILE).c_str(), &st, err,
                                     sizeof(err)) != 0)
                _exit(3);
            seen[serial - 1] = st.started;
            hostplat_status_free(&st);
        }
        int64_t want = hostplat_proc_started(getpid());
        /* Under qemu-user the field is worked out anew at each read: a tick. */
        bool near = seen[1] - want <= 1 && want - seen[1] <= 1;
        _exit(seen[0] == 0 && want != 0 && near ? 0 : 4);
    }
    EXPECT_EQ(0, wait_exit(pid));
}

} // namespace
