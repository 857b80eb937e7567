// The node's paging rates between two memory snapshots and the memory figures they give.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>

#include "TestLog.h"
#include "model/core/spec_numbers.h"
#include "model/job/Job.h"
#include "model/job/Status.h"
#include "startd/MachineMeasure.h"
#include "startd/Startd.h"
#include "startd/StartdMachine.h"
#include "startd/step/StartdStep.h"
#include "startd/step/StarterTable.h"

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

// Before each update the node counts the jobs of its steps that hold their resources (a preempted
// step does not) and marks the RDMA count when the record's differs from what the jobs hold.
TEST(RdmaCheckTest, KnownJobsAreTheStepsNotPreemptedAndAChangedCountIsMarked) {
    struct Case {
        std::vector<int> states;
        int recordCount;
        int known;
        bool marked;
    } cases[] = {
        {{}, 0, 0, false},
        {{Status::RUNNING, Status::PREEMPTED, Status::SUSPENDED}, 0, 2, false},
        {{Status::PREEMPTED}, 0, 0, false},
        {{Status::RUNNING}, 2, 1, true},  // the windows are gone: the record follows
    };
    Startd node{1};
    static StartdMachine *m = new StartdMachine("rdma-test");
    for (const Case &c : cases) {
        std::vector<Job *> jobs;
        std::vector<StartdStep *> steps;
        for (size_t i = 0; i < c.states.size(); i++) {
            Job *j = Job::allocate();
            j->get_ref(nullptr);
            StartdStep *s = new StartdStep(0);
            s->_id = string::format("cm.%d.0", static_cast<int>(i) + 1);
            s->job_key = 100 + static_cast<int>(i);
            j->addStep(s);
            Status *st = Status::allocate();
            st->machine_name = "n1";
            st->state_code = c.states[i];
            s->machines->append(st);
            s->status = st;
            ASSERT_EQ(node.starterTable.addEntry(s), 1);
            jobs.push_back(j);
            steps.push_back(s);
        }
        m->rdma_count(c.recordCount);
        m->resetChangebits();
        {
            zvtest::TestLog log(D_ALWAYS | D_FULLDEBUG);
            m->evaluateConfig();
            EXPECT_EQ(log.matching("void StartdMachine::evaluateConfig(): Checking for RDMA resource. " +
                                   std::to_string(c.known) + " known jobs")
                          .size(),
                      1u)
                << log.all();
        }
        EXPECT_EQ(m->changebit(ZV_MACHINE_RDMA_COUNT), c.marked) << c.recordCount;
        EXPECT_EQ(m->rdma_count(), 0);
        for (StartdStep *s : steps) node.starterTable.removeEntry(s);
        for (Job *j : jobs) j->rel_ref(nullptr);
    }
}
