// test_loader_trim.cpp - a load gives the pages it freed back to the system:
// the dictionary is freed between the entries allocated with it, so without
// a trim a daemon at rest would keep a large configuration's reading
// resident. Linked with malloc_trim wrapped, so the test sees each trim.
#include "daemon_test_support.h"

#include <malloc.h>
#include <stdlib.h>

namespace {

std::vector<size_t> g_trims;     // the pad of each trim since cleared
long g_trims_before_freed = -1;  // trims seen while the dictionary was still there

void on_loaded(const struct dictionary *)
{
    g_trims_before_freed = (long)g_trims.size();
}

} // namespace

extern "C" int __real_malloc_trim(size_t pad);
extern "C" int __wrap_malloc_trim(size_t pad)
{
    g_trims.push_back(pad);
    return __real_malloc_trim(pad);
}

namespace {

// Of the file, of its bytes read before, and as a reload: one trim each,
// once the dictionary is freed, keeping no pad at the top of the heap.
TEST_F(DaemonTest, ALoadGivesWhatItFreedBackToTheSystem)
{
#ifndef __GLIBC__
    GTEST_SKIP() << "only glibc's allocator is trimmed";
#endif
    std::string ok = dir.script("ok", "exit 0");
    std::string cfg = dir.write("hmon.cfg", "[general]\npolltime = 3\ndelay = 1\n[t1]\nMethod = " + ok +
                                                "\nDevice = d1\n[t2]\nMethod = " + ok + "\nDevice = d2\n");
    size_t len = 0;
    char *text = hmon_config_slurp(cfg.c_str(), &len);
    ASSERT_NE(nullptr, text);
    enum class Through { file, text, reload };
    const struct {
        const char *name;
        Through through;
    } cases[] = {{"file", Through::file}, {"text", Through::text}, {"reload", Through::reload}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        hmon_clean_scanlist(&scanlist);
        hmon_delay = 0; // the reload's settling wait, none here
        g_trims.clear();
        g_trims_before_freed = -1;
        hmon_set_loaded_hook(on_loaded);
        int32_t rc = -2;
        if (c.through == Through::reload)
            EXPECT_EQ(0, rec_deliver_reload(1, cfg.c_str(), &rc));
        else if (c.through == Through::text)
            rc = hmon_parse_config_text(cfg.c_str(), text, len);
        else
            rc = hmon_parse_config(cfg.c_str());
        hmon_set_loaded_hook(NULL);
        EXPECT_EQ(0, rc);
        EXPECT_EQ(2u, scanlist.count);
        EXPECT_EQ(0, g_trims_before_freed);
        EXPECT_EQ(std::vector<size_t>{0}, g_trims);
    }
    free(text);
}

} // namespace
