// daemon_test_support.h - shared pieces of the daemon's tests: a scratch
// directory with config files and test scripts, a fixture that resets the
// daemon and the recording platform, and readers of the recorded calls.
#ifndef HMON_DAEMON_TEST_SUPPORT_H
#define HMON_DAEMON_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "healthmon.h"
#include "recording.h"

// A directory under /tmp with a short path (test methods must fit in 79
// characters); removed with everything in it when the object goes.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    const std::string &path() const { return path_; }
    std::string at(const std::string &name) const { return path_ + "/" + name; }
    // Writes `text` to `name` with `mode`; returns the full path.
    std::string write(const std::string &name, const std::string &text, int mode = 0644) const;
    // Writes an executable /bin/sh script with `body`; returns the full path.
    std::string script(const std::string &name, const std::string &body) const;
    std::string read(const std::string &name) const;
    bool exists(const std::string &name) const;

private:
    std::string path_;
};

// `text` with every "@" replaced by `dir`.
std::string expand_at(const std::string &text, const std::string &dir);

// Empties the scan list, zeroes the monitor state, resets the recording
// platform, registers the three commands and the trace table as start-up
// does, sets the trace level and clears the log.
void reset_daemon(int32_t trace_level);

// The scan list's entries in walk order (head first).
std::vector<const hmon_test_entry *> walk_list();

// How many descriptors this process has open (-1: unknown).
int open_descriptors();

// While it lives, this process can open no further descriptor: the limit
// is lowered to just above what it holds and the rest is taken by
// /dev/null. Its end gives them back and restores the limit.
class NoDescriptorLeft {
public:
    NoDescriptorLeft();
    ~NoDescriptorLeft();
    bool ready() const { return ready_; }

private:
    bool ready_ = false;
    struct rlimit old_;
    std::vector<int> held_;
};

// Holds the daemon's side of every test start after this for `ms`
// milliseconds (0: not at all), as a daemon that runs late after a start.
void set_fork_parent_lag_ms(int ms);

// While on, keeps each mask the calling thread sets with SIG_SETMASK (the
// runner's block and its setting back), cleared when turned on.
void record_sigmasks(bool on);
std::vector<sigset_t> recorded_sigmasks();

// The formatted texts of every recorded log_debug call, in order.
std::vector<std::string> trace_texts();

// The events handed to ham_hmon_events, in order.
std::vector<hmon_event> sent_events();

// The names of every recorded call, in order.
std::vector<std::string> call_names();

// Fills the stack below the caller with set bits, as old values fill it in
// a real process, so that a record the daemon builds on its stack shows any
// byte it leaves unset.
void dirty_the_stack(void);

// A snapshot handed to statsvc_publish, with its tests.
struct StatusView {
    hmon_status_snapshot snap;
    std::vector<hmon_status_test> tests;
};

// Snapshot number `index` since the last reset (-1: the newest); a snapshot
// with serial 0 and no tests when there is none.
StatusView status_at(int index);

class DaemonTest : public ::testing::Test {
protected:
    void SetUp() override { reset_daemon(4); }
    void TearDown() override { hmon_cleanup(0); rec_reset(); }
    ScratchDir dir;
};

#endif
