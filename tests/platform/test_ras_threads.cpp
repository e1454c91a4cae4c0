/* test_ras_threads.cpp - the host RAS log with both of the daemon's flows
 * logging at once, and one of them closing it while the other logs (a
 * start-up that fails while a reload is being refused): every line whole in
 * ras.log, no socket kept after the last close, and the logger's socket and
 * count under the service's guard, which ThreadSanitizer checks. */
#include <pthread.h>

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "host_platform.h"
#include "host_test_support.h"
#include "platform.h"

namespace {

const int kEvents = 200; /* each logging flow's */

struct Flow {
    int id;
    bool closes; /* closes RAS events after each of its own */
};

void *log_flow(void *arg)
{
    const Flow *f = (const Flow *)arg;

    for (int i = 0; i < kEvents; i++) {
        rasevt_log2("healthmon", "flow", f->id, "MRV", rasevt_gethndl_internal(), 0, 0,
                    0x2F0001u, "flow %d event %d", f->id, i);
        if (f->closes)
            rasevt_exit();
    }
    return NULL;
}

/* Two flows log at once, and a third closes RAS events after each event of
 * its own: each event is one whole line of ras.log, and the last close lets
 * go of every socket the copies to the logger took. */
TEST(RasThreads, FlowsThatLogAndCloseAtOnceLoseNoLineAndKeepNoSocket)
{
    TempRunDir rd;
    ASSERT_EQ(0, hostplat_make_rundir());
    EXPECT_EQ(0, rasevt_init("chassis", 0, "hmond"));
    int free_fd = lowest_free_fd();
    Flow flows[] = {{1, false}, {2, false}, {3, true}};
    pthread_t threads[3];
    std::string said;
    {
        StderrCapture cap;
        for (int i = 0; i < 3; i++)
            ASSERT_EQ(0, pthread_create(&threads[i], NULL, log_flow, &flows[i]));
        for (pthread_t t : threads)
            pthread_join(t, NULL);
        EXPECT_EQ(0, rasevt_exit());
        said = cap.text();
    }
    EXPECT_EQ(free_fd, lowest_free_fd()) << "a socket to the logger outlived rasevt_exit";

    std::string log = read_file(rd.in_run(HOSTPLAT_RAS_LOG));
    EXPECT_EQ(3 * kEvents, std::count(log.begin(), log.end(), '\n')) << said;
    for (const Flow &f : flows) {
        EXPECT_EQ(kEvents, count_lines_with(log, " flow healthmon:" + std::to_string(f.id) +
                                                     " flow " + std::to_string(f.id) +
                                                     " event "));
        EXPECT_EQ(1, count_lines_with(log, " flow " + std::to_string(f.id) + " event " +
                                               std::to_string(kEvents - 1)));
    }
}

} // namespace
