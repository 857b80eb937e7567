// The node's paging rates between two memory snapshots and the memory figures they give.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>

#include "TestLog.h"
#include "startd/MachineMeasure.h"
#include "startd/StartdMachine.h"

namespace {

MachineMeasure::Snapshot snap(long long sec, long long usec, int in, int out = 0) {
    MachineMeasure::Snapshot s;
    s.sec = sec;
    s.usec = usec;
    s.pagesIn = in;
    s.pagesOut = out;
    s.totalReal = 2097152;
    s.valid = 0;
    return s;
}

TEST(MachineMeasureTest, PagingRatesBetweenSnapshots) {
    struct Case {
        MachineMeasure::Snapshot previous, current;
        long long in;
    } cases[] = {
        {snap(100, 0, 0), snap(102, 500000, 2000), 800},      // 2.5 s
        {snap(100, 0, 0), snap(1600, 0, 2000), 1},            // 1500 s: whole seconds
        {snap(100, 900000, 0), snap(101, 100000, 100), 500},  // a borrowed second
        {snap(100, 0, -10), snap(101, 0, 10), 20},            // a counter that wrapped
        {snap(200, 0, 0), snap(100, 0, 10), -1},              // time went back
    };
    MachineMeasure::clear();
    MachineMeasure::setSnapshots(cases[0].previous, cases[0].current);
    EXPECT_EQ(MachineMeasure::calc_pages_paged_in(), 0) << "the first call only starts the rates";
    EXPECT_EQ(MachineMeasure::calc_pages_paged_out(), 0);
    for (auto &c : cases) {
        MachineMeasure::setSnapshots(c.previous, c.current);
        EXPECT_EQ(MachineMeasure::calc_pages_paged_in(), c.in) << c.current.sec << " " << c.current.pagesIn;
    }
    EXPECT_EQ(MachineMeasure::calc_total_config_real_mem(), 2048);
    MachineMeasure::Snapshot bad = snap(1, 0, 0);
    bad.valid = -1;
    MachineMeasure::setSnapshots(snap(0, 0, 0), bad);
    EXPECT_EQ(MachineMeasure::calc_total_config_real_mem(), 0) << "an invalid snapshot gives nothing";
    EXPECT_EQ(MachineMeasure::calc_pages_paged_in(), 0);
    MachineMeasure::clear();
}

TEST(MachineMeasureTest, ReadsThisMachinesMemoryLoadAndDisk) {
    MachineMeasure::clear();
    ASSERT_EQ(MachineMeasure::read_proc_fs(), 0);
    EXPECT_GT(MachineMeasure::calc_total_regular_real_mem(), 0);
    EXPECT_GT(MachineMeasure::calc_free_real_mem(), 0);
    EXPECT_GT(MachineMeasure::get_linux_load_avg(), -1);
    EXPECT_GT(MachineMeasure::free_fs_blocks("/tmp"), 0);
    MachineMeasure::clear();
}

}  // namespace

// A node without login records: the measure says so once, not at every evaluation, and the
// idle time stays the largest value.
TEST(UserIdleTimeTest, WithoutLoginRecordsIsToldOnce) {
    if (access("/var/run/utmp", F_OK) == 0) GTEST_SKIP() << "this machine has /var/run/utmp";
    zvtest::TestLog log;
    // Reachable for the process's life: the machine record is reference counted elsewhere.
    static StartdMachine *m = new StartdMachine("idle-test");
    for (int i = 0; i < 3; i++) EXPECT_EQ(m->userIdleTime(), INT_MAX);
    EXPECT_EQ(log.matching("fopen failure of /var/run/utmp").size(), 1u) << log.all();
    EXPECT_EQ(log.matching("Cannot calculate user idle time").size(), 1u) << log.all();
}
