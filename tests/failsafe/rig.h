/* rig.h - a real hmond (the hmond-cwd build) in a temporary run directory,
 * for the tests that try the host platform as a hostile environment would:
 * its standard error given as a descriptor, commands sent with a time bound,
 * and the test playing the HA manager when it binds hamd.sock itself. */
#ifndef HMON_FAILSAFE_RIG_H
#define HMON_FAILSAFE_RIG_H

#include <sys/types.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "healthmon.h"
#include "host_test_support.h"

const int kRigWait = 30; /* seconds to wait for what must come */
/* The daemon's ordinary trace lines show from this level; this one among
 * them once start-up has loaded its file. */
const int kRigInfoLevel = 4;
const char *const kRigLoadedText = "HMON:Send Restart status to HAMD";

/* One test section: its method and, when above 0, its time limit. */
struct RigTest {
    RigTest(const std::string &m, int t = 0) : method(m), timeout(t) {}
    std::string method;
    int timeout;
};

class Rig : public ::testing::Test {
protected:
    void TearDown() override;

    /* Binds hamd.sock, so that the test receives the daemon's events. */
    void play_ham();
    /* Waits up to `seconds` for the next event into *ev; false when none. */
    bool next_event(hmon_event *ev, int seconds);

    /* A test program <dir>/<name>.sh: a line "run" in <name>.runs per run,
     * then `body` (shell lines), then exit `code`. Returns its path. */
    std::string script(const std::string &name, int code, const std::string &body = "");
    int runs(const std::string &name);
    /* Writes <dir>/hmon.cfg: the intervals, then one test section per test
     * (sections t0, t1...; devices d0, d1...; polled from the last). */
    void config(int polltime, const std::vector<RigTest> &tests);

    /* Starts hmond-cwd in dir at trace level `level`, its standard error
     * going to err_fd (-1: the file trace_path). Sets `daemon`. */
    void start(int level, int err_fd = -1);
    /* Starts any program like `start`, with the run directory in its
     * environment; returns its pid. */
    pid_t launch(const std::vector<std::string> &argv, int err_fd, int level);
    /* 1 while `pid` runs, 0 once it has ended (it is then reaped). */
    int alive(pid_t pid);

    /* Sends `cmd` to the daemon and waits up to `ms` for the answer. Returns
     * 0 with *answer set, -1 when there was none in time (or no endpoint). */
    int command_within(uint32_t cmd, int ms, int32_t *answer);
    /* command_within with kRigWait seconds; a missing answer fails the test. */
    int32_t command(uint32_t cmd);
    /* Waits up to kRigWait s until the daemon takes commands: its restart
     * event when the test plays the HA manager, else a stop answered 0
     * (monitoring is off at start, so a stop changes nothing). */
    bool wait_ready();
    std::string trace() { return read_file(trace_path); }
    /* Lines of the trace file holding `text`. */
    int traced(const std::string &text) { return count_lines_with(trace(), text); }
    /* Waits up to kRigWait s until `text` is traced at least `times` times. */
    bool wait_traced(const std::string &text, int times);

    /* Lowers the daemon's descriptor limit to its lowest free descriptor, so
     * that it can open none; unstarve puts the limit back. */
    void starve();
    void unstarve();

    TempRunDir rd;
    pid_t daemon = -1;
    int ham_fd = -1;
    std::string trace_path = rd.dir + "/hmond.trace";
    bool starved = false;
    bool load_traced = false; /* start-up's restart line reaches trace_path */
    unsigned long saved_limit = 0;
};

/* Reads what a pipe holds now into text (appending); returns bytes read. */
size_t drain_pipe(int fd, std::string *text);

#endif
