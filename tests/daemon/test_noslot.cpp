// test_noslot.cpp - a daemon that cannot map the page where a failed exec
// leaves its errno still runs every test and tells each outcome: a program
// that ran as run, one that could not start as exit 255. Linked with mmap
// wrapped, so that mapping fails for the daemon alone.
#include "daemon_test_support.h"

#include <errno.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

extern "C" void *__real_mmap(void *addr, size_t len, int prot, int flags, int fd, off_t off);
extern "C" void *__real_mmap64(void *addr, size_t len, int prot, int flags, int fd, off64_t off);

static int noslot_refused; /* shared anonymous maps refused by either name */

static int noslot_refuse(int flags)
{
    if ((flags & MAP_SHARED) && (flags & MAP_ANONYMOUS)) {
        noslot_refused++;
        errno = ENOMEM;
        return 1;
    }
    return 0;
}

extern "C" void *__wrap_mmap(void *addr, size_t len, int prot, int flags, int fd, off_t off)
{
    return noslot_refuse(flags) ? MAP_FAILED : __real_mmap(addr, len, prot, flags, fd, off);
}

extern "C" void *__wrap_mmap64(void *addr, size_t len, int prot, int flags, int fd, off64_t off)
{
    return noslot_refuse(flags) ? MAP_FAILED : __real_mmap64(addr, len, prot, flags, fd, off);
}

namespace {

struct NoSlotCase {
    const char *name;
    const char *body; /* null: the program is removed before it runs */
    int32_t result;
    int32_t code;
};

TEST_F(DaemonTest, WithoutTheExecPageEveryOutcomeIsStillTold)
{
    const NoSlotCase cases[] = {
        {"passes", "exit 0", 0, 0},
        {"fails", "exit 3", -1, 3},
        {"cannot start", NULL, -1, 255},
        {"passes after one that could not start", "exit 0", 0, 0},
    };
    for (const NoSlotCase &c : cases) {
        hmon_test_record r;
        memset(&r, 0, sizeof(r));
        std::string path = dir.script("t.sh", c.body != NULL ? c.body : "exit 0");
        if (c.body == NULL)
            unlink(path.c_str());
        snprintf(r.method, sizeof(r.method), "%s", path.c_str());
        snprintf(r.device, sizeof(r.device), "dev");
        hmon_run_info info;
        memset(&info, 0, sizeof(info));
        EXPECT_EQ(c.result, hmon_run_test(&r, 0, &info)) << c.name;
        EXPECT_EQ(HMON_RUN_EXITED, info.outcome) << c.name;
        EXPECT_EQ(c.code, info.code) << c.name;
    }
    /* The page is asked for once; none refused means the daemon mapped it
     * under a name neither wrap has, and the cases above proved nothing. */
    EXPECT_EQ(1, noslot_refused);
}

} // namespace
