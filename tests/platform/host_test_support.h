/* host_test_support.h - small helpers shared by the host platform, tool and
 * end-to-end tests: temporary run directories, files, captured standard
 * error, waiting for a condition and a disk that fails to look names up.
 * Never used by product code. */
#ifndef HMON_HOST_TEST_SUPPORT_H
#define HMON_HOST_TEST_SUPPORT_H

#include <stdarg.h>
#include <stdint.h>
#include <sys/types.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

/* A fresh directory /tmp/hmon-XXXXXX (short, so test paths fit the 79
 * characters of a Method); MORVA_RUN_DIR is pointed at <dir>/run, which is
 * not created. Removed with everything in it on destruction. */
struct TempRunDir {
    TempRunDir();
    ~TempRunDir();
    std::string dir;
    std::string run;
    std::string in_run(const char *name) const { return run + "/" + name; }
};

/* The four bytes of `word` in the CP's byte order, spelt out byte by byte
 * (big-endian on the target), so that a test can hold raw wire bytes to
 * them without the machine's own order hiding a difference. */
std::string cp_order_bytes(uint32_t word);

/* Whole contents of a file; empty when it cannot be read. */
std::string read_file(const std::string &path);

/* Writes text to path with the given mode; true on success. */
bool write_file(const std::string &path, const std::string &text, int mode);

/* Number of lines holding `needle` in text. */
int count_lines_with(const std::string &text, const std::string &needle);

/* Standard error redirected to a file for the object's life. */
struct StderrCapture {
    StderrCapture();
    ~StderrCapture();
    std::string text(); /* what was written so far */
    int saved_fd;
    std::string path;
};

/* The descriptors this process has open. */
std::set<int> open_fds();

/* How many entries directory `dir` holds, "." and ".." and other names
 * beginning with a dot left out; -1 when it cannot be read. */
int count_entries(const std::string &dir);

/* The lowest descriptor free now (what the next open would get), found by
 * opening "/", not /dev/null: a child with a /dev of its own has no
 * /dev/null. -1 when none is free. */
int lowest_free_fd();

/* Calls cond every 20 ms until it is true or `seconds` have passed; returns
 * its last result. For waiting on other processes, never for speed. */
bool wait_until(const std::function<bool()> &cond, int seconds);

/* The mode argument of a wrapped open or openat: the next of `ap` when
 * flags create a file, else 0 (no mode was passed). */
mode_t wrapped_open_mode(int flags, va_list ap);

/* argv as execv takes it: pointers into the strings, then a null. It is
 * valid while argv is. */
std::vector<char *> exec_args(const std::vector<std::string> &argv);

/* Starts argv[0] with argv in directory cwd (empty: the current one), its
 * standard output and error going to the files named (empty: inherited).
 * Returns the child's pid, or -1. */
pid_t spawn_process(const std::vector<std::string> &argv, const std::string &cwd,
                    const std::string &out_path, const std::string &err_path);

/* Waits for the child and returns its exit status, or 128 + signal number
 * when a signal ended it, or -1 when it cannot be waited for. */
int wait_exit(pid_t pid);

/* Runs a program to its end and collects its exit status and output. */
struct ProcResult {
    int status;
    std::string out;
    std::string err;
};
ProcResult run_process(const std::vector<std::string> &argv, const std::string &cwd = "");

/* From now on, in this process, every stat of a name that follows no link
 * fails with EIO, as on a failing disk, while a directory can still be
 * opened and checked through its descriptor. False where no system call
 * filter can be set (then nothing changed). For a child process only. */
bool fail_entry_lookups_with_eio();

#endif
