// test_freeorder.cpp - hmon_clean_scanlist frees from the tail toward the
// head. Linked with free wrapped, so the test sees the order of the frees.
#include "daemon_test_support.h"

#include <stdlib.h>

extern "C" void __real_free(void *p);

namespace {
bool g_watch;
std::vector<void *> g_freed;
} // namespace

extern "C" void __wrap_free(void *p)
{
    if (g_watch)
        g_freed.push_back(p);
    __real_free(p);
}

namespace {

TEST_F(DaemonTest, CleanFreesTailFirstAndHeadLast)
{
    std::string ok = dir.script("ok", "exit 0");
    std::string cfg = "[general]\n";
    for (const char *t : {"t1", "t2", "t3"})
        cfg += std::string("[") + t + "]\nMethod = " + ok + "\nDevice = " + t + "\n";
    ASSERT_EQ(0, hmon_parse_config(dir.write("c", cfg).c_str()));
    std::vector<const hmon_test_entry *> list = walk_list();
    ASSERT_EQ(3u, list.size()); // t3, t2, t1
    std::vector<void *> want = {(void *)list[2], (void *)list[1], (void *)list[0]};

    g_freed.clear();
    g_freed.reserve(16); // no allocation inside the watched window
    g_watch = true;
    hmon_clean_scanlist(&scanlist);
    g_watch = false;
    EXPECT_EQ(want, g_freed);
    EXPECT_EQ(NULL, scanlist.next);
    EXPECT_EQ(0u, scanlist.count);
}

} // namespace
