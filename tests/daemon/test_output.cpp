// test_output.cpp - Output = keep: a test's standard output and error read
// through a pipe and its last line kept, for a chatty test, a silent one and
// ones that fill the pipe, with and without a time limit; and a test without
// the key, whose output goes where the daemon's goes.
#include "daemon_test_support.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <vector>

namespace {

class OutputTest : public DaemonTest {
protected:
    // Runs a script with `body` once, output kept; returns its result.
    int32_t run(const std::string &body, int32_t limit_s, hmon_run_info *info)
    {
        hmon_test_record rec;
        memset(&rec, 0, sizeof(rec));
        std::string path = dir.script("t.sh", body);
        snprintf(rec.method, sizeof(rec.method), "%s", path.c_str());
        snprintf(rec.device, sizeof(rec.device), "dev");
        memset(info, 0, sizeof(*info));
        info->keep_output = 1;
        return hmon_run_test(&rec, limit_s, info);
    }
};

struct OutputCase {
    const char *name;
    const char *body;
    int32_t limit_s;
    int32_t result;
    const char *line; /* the kept line; null: `ys` times 'y' */
    int ys = 200;
};

TEST_F(OutputTest, TheLastLineIsKept)
{
    const OutputCase cases[] = {
        {"chatty", "i=0; while [ $i -lt 2000 ]; do echo line $i; i=$((i+1)); done; echo done 42", 0, 0,
         "done 42"},
        {"stderr too", "echo out; echo err >&2", 0, 0, "err"},
        {"silent", "exit 0", 0, 0, ""},
        {"no line end", "printf 'first\\nlast'", 0, 0, "last"},
        {"one letter, no line end", "printf 'first\\nx'", 0, 0, "x"},
        {"CR at the very end", "printf 'dos\\r'", 0, 0, "dos"},
        {"a lone CR after the last line", "printf 'real\\n\\r'", 0, 0, "real"},
        {"empty lines after", "echo real; echo; echo", 0, 0, "real"},
        {"CR LF", "printf 'dos\\r\\n'", 0, 0, "dos"},
        {"CR LF empty line after", "printf 'real\\n\\r\\n'", 0, 0, "real"},
        {"a byte, then the rest", "printf k; sleep 0.2; echo ept", 0, 0, "kept"},
        {"failing", "echo fan 2 stalled; exit 1", 0, -1, "fan 2 stalled"},
        {"long line cut to 200", "head -c 300 /dev/zero | tr '\\0' y; echo", 0, 0, NULL},
        {"with a limit", "echo limited", 5, 0, "limited"},
        // Each sleep ends one read: the last line is looked for across them.
        {"empty lines in a later read", "echo real; sleep 0.2; printf '\\n\\r\\n\\n'", 0, 0, "real"},
        {"a line begun in one read, ended in the next, then an empty one",
         "printf ab; sleep 0.2; printf 'c\\n\\n'", 0, 0, "abc"},
        {"the last of several lines in a read", "printf 'one\\ntw'; sleep 0.2; printf 'o\\nthree\\n\\n'",
         0, 0, "three"},
        {"a NUL inside a line", "printf 'x\\0y\\nz\\0\\n'", 0, 0, "z?"},
        {"a long line ended in a later read", "head -c 150 /dev/zero | tr '\\0' y; sleep 0.2; "
         "head -c 150 /dev/zero | tr '\\0' y; echo; echo", 0, 0, NULL},
        {"a CR as the 200th byte of a longer line", "head -c 199 /dev/zero | tr '\\0' y; "
         "printf '\\rzz\\n'", 0, 0, NULL, 199},
        {"a CR as the 201st byte", "head -c 200 /dev/zero | tr '\\0' y; printf '\\r\\n'", 0, 0,
         NULL},
    };
    // The runs leave the daemon's descriptors as they were: both pipe ends
    // closed, and its standard input still the file it was.
    if (fcntl(STDIN_FILENO, F_GETFD) < 0) { // started with none: give it one to keep
        ASSERT_EQ(STDIN_FILENO, open("/dev/null", O_RDONLY));
    }
    struct stat in_before, in_after;
    ASSERT_EQ(0, fstat(STDIN_FILENO, &in_before));
    int fds = open_descriptors();
    for (const OutputCase &c : cases) {
        hmon_run_info info;
        EXPECT_EQ(c.result, run(c.body, c.limit_s, &info)) << c.name;
        EXPECT_EQ(HMON_RUN_EXITED, info.outcome) << c.name;
        std::string want = c.line != NULL ? c.line : std::string((size_t)c.ys, 'y');
        EXPECT_EQ(want, info.output) << c.name;
    }
    EXPECT_EQ(fds, open_descriptors());
    ASSERT_EQ(0, fstat(STDIN_FILENO, &in_after));
    EXPECT_EQ(in_before.st_ino, in_after.st_ino);
    EXPECT_EQ(in_before.st_dev, in_after.st_dev);
}

TEST_F(OutputTest, AProgramThatFillsThePipeIsDrainedNotStalled)
{
    // 1 MiB in one line and then a short one: sixteen times what a pipe
    // holds, so the run only ends if the daemon reads while it waits.
    hmon_run_info info;
    EXPECT_EQ(0, run("head -c 1048576 /dev/zero | tr '\\0' x; echo; echo end", 0, &info));
    EXPECT_STREQ("end", info.output);
    // The same with a limit it stays well within.
    EXPECT_EQ(0, run("head -c 1048576 /dev/zero; echo; echo end", 20, &info));
    EXPECT_STREQ("end", info.output);
}

TEST_F(OutputTest, AProgramThatWritesWithoutEndStillMeetsItsLimit)
{
    hmon_run_info info;
    time_t start = time(NULL);
    EXPECT_EQ(-1, run("echo begun; exec yes", 1, &info));
    EXPECT_EQ(HMON_RUN_TIMED_OUT, info.outcome);
    EXPECT_EQ(1, info.code);
    EXPECT_STREQ("y", info.output);
    EXPECT_LE(time(NULL) - start, 1 + HMON_KILL_GRACE_S + 2);
}

// A run cut off while it wrote a line keeps the last line it finished; what
// it was writing counts only when no line came whole.
TEST_F(OutputTest, AKilledRunKeepsItsLastWholeLine)
{
    const struct {
        const char *name;
        const char *body;
        int32_t limit_s;
        int32_t outcome;
        const char *line;
    } cases[] = {
        {"time limit mid-line", "echo spam; printf s; exec sleep 30", 1, HMON_RUN_TIMED_OUT, "spam"},
        {"time limit before any line ended", "printf frag; exec sleep 30", 1, HMON_RUN_TIMED_OUT,
         "frag"},
        {"a signal mid-line", "echo whole; printf part; kill -9 $$", 0, HMON_RUN_SIGNALLED, "whole"},
        {"ended by itself mid-line", "echo first; printf last", 0, HMON_RUN_EXITED, "last"},
    };
    for (const auto &c : cases) {
        hmon_run_info info;
        run(c.body, c.limit_s, &info);
        EXPECT_EQ(c.outcome, info.outcome) << c.name;
        EXPECT_STREQ(c.line, info.output) << c.name;
    }
}

// A daemon started with standard input closed gets descriptor 0 for the
// pipe's read end; it is read like any other.
TEST_F(OutputTest, KeptWhenThePipeGetsDescriptorZero)
{
    int saved = dup(STDIN_FILENO);
    close(STDIN_FILENO);
    int fds = open_descriptors();
    hmon_run_info plain, limited, held;
    int32_t plain_result = run("echo kept", 0, &plain);
    int32_t limited_result = run("echo limited", 5, &limited);
    int32_t held_result = run("sleep 2 & echo held", 0, &held); // the pipe outlives the run
    hmon_run_info filled;
    int32_t filled_result = run("yes | head -n 60000; echo filled", 0, &filled); // more than a pipe holds
    int fds_after = open_descriptors();
    if (saved >= 0) {
        dup2(saved, STDIN_FILENO);
        close(saved);
    }
    EXPECT_EQ(0, plain_result);
    EXPECT_STREQ("kept", plain.output);
    EXPECT_EQ(0, limited_result);
    EXPECT_STREQ("limited", limited.output);
    EXPECT_EQ(0, held_result);
    EXPECT_STREQ("held", held.output);
    EXPECT_EQ(0, filled_result);
    EXPECT_STREQ("filled", filled.output);
    EXPECT_EQ(fds, fds_after);
}

// With no descriptor left for the pipe a run keeps no line, and never shows
// the line of the run before as its own.
TEST_F(OutputTest, ARunWithoutAPipeShowsNoEarlierLine)
{
    hmon_test_record rec;
    memset(&rec, 0, sizeof(rec));
    snprintf(rec.method, sizeof(rec.method), "%s", dir.script("t.sh", "echo now").c_str());
    snprintf(rec.device, sizeof(rec.device), "dev");
    hmon_run_info info;
    memset(&info, 0, sizeof(info));
    info.keep_output = 1;
    ASSERT_EQ(0, hmon_run_test(&rec, 0, &info));
    ASSERT_STREQ("now", info.output);

    int32_t result;
    {
        NoDescriptorLeft none;
        ASSERT_TRUE(none.ready());
        result = hmon_run_test(&rec, 0, &info);
    }
    EXPECT_EQ(0, result);
    EXPECT_STREQ("", info.output);
}

// A program that writes and ends before the daemon first looks: its words
// are still in the pipe when its end is seen, and are kept.
TEST_F(OutputTest, WordsOfAProgramThatEndedBeforeTheDaemonLookedAreKept)
{
    for (int32_t limit : {0, 5}) {
        hmon_run_info info;
        set_fork_parent_lag_ms(300);
        int32_t result = run("echo quick", limit, &info);
        set_fork_parent_lag_ms(0);
        EXPECT_EQ(0, result) << limit;
        EXPECT_STREQ("quick", info.output) << limit;
    }
}

// A program that closes its output and runs on: the daemon takes the end of
// the pipe once and then waits for the program without spinning on it.
TEST_F(OutputTest, OutputClosedEarlyIsNotSpunOn)
{
    hmon_run_info info;
    struct timespec cpu0, cpu1;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu0);
    EXPECT_EQ(0, run("echo bye; sleep 0.3; exec >&- 2>&-; sleep 2", 0, &info));
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu1);
    EXPECT_STREQ("bye", info.output);
    double cpu = (double)(cpu1.tv_sec - cpu0.tv_sec) + (cpu1.tv_nsec - cpu0.tv_nsec) / 1e9;
    EXPECT_LT(cpu, 0.5) << "the wait spun on the closed pipe";
}

TEST_F(OutputTest, SomethingLeftBehindHoldingThePipeDoesNotHoldTheRun)
{
    // The program ends at once; a background child keeps the pipe open.
    hmon_run_info info;
    time_t start = time(NULL);
    int fds = open_descriptors();
    EXPECT_EQ(0, run("sleep 5 & echo parent done", 0, &info));
    EXPECT_STREQ("parent done", info.output);
    EXPECT_EQ(fds, open_descriptors()); // the daemon's end is closed all the same
    EXPECT_LT(time(NULL) - start, 10);
}

TEST_F(OutputTest, TheLoopKeepsTheLineInTheSnapshot)
{
    std::string prog = dir.script("say.sh", "echo fan 2 stalled; exit 1");
    std::string quiet = dir.script("quiet.sh", "echo not kept; exit 0");
    std::string cfg = "[general]\npolltime = 1\ndelay = 1\n[say]\nMethod = " + prog +
                      "\nDevice = d\nOutput = keep\n[quiet]\nMethod = " + quiet + "\nDevice = q\n";
    ASSERT_EQ(0, hmon_parse_config(dir.write("hmon.cfg", cfg).c_str()));
    // Without the key the output goes to the daemon's standard output.
    std::string out_path = dir.at("stdout");
    int saved = dup(STDOUT_FILENO);
    int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    fflush(stdout);
    dup2(fd, STDOUT_FILENO);
    close(fd);
    __atomic_store_n(&hmon_scanning, 1, __ATOMIC_SEQ_CST);
    hmon_poll_cycle();
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);

    StatusView v = status_at(-1);
    ASSERT_EQ(2u, v.snap.count);
    EXPECT_STREQ("quiet", v.tests[0].section);
    EXPECT_EQ(0, v.tests[0].keep_output);
    EXPECT_STREQ("", v.tests[0].output);
    EXPECT_STREQ("say", v.tests[1].section);
    EXPECT_EQ(1, v.tests[1].keep_output);
    EXPECT_STREQ("fan 2 stalled", v.tests[1].output);
    std::string printed = dir.read("stdout");
    EXPECT_NE(std::string::npos, printed.find("not kept")) << printed;
    EXPECT_EQ(std::string::npos, printed.find("fan 2 stalled")) << printed;
}

TEST_F(OutputTest, AnOutputValueOtherThanKeepIsTracedAndKeepsNothing)
{
    std::string prog = dir.script("p.sh", "exit 0");
    std::string cfg = "[general]\n[t]\nMethod = " + prog + "\nDevice = d\nSeverity = minor\n"
                      "Output = loud\n[u]\nMethod = " + prog + "\nDevice = e\nSeverity = minor\n"
                      "Output = KEEP\n";
    ASSERT_EQ(0, hmon_parse_config(dir.write("hmon.cfg", cfg).c_str()));
    std::vector<const hmon_test_entry *> list = walk_list();
    ASSERT_EQ(2u, list.size());
    EXPECT_EQ(1, list[0]->keep_output); // any case of "keep"
    EXPECT_EQ(0, list[1]->keep_output);
    EXPECT_EQ((std::vector<std::string>{"HMON:t test Output loud is not keep, output not kept\n"}),
              trace_texts());
}

} // namespace
