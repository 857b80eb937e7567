// Gang preemption in the real negotiator, with a job queue daemon stand-in that takes the preempt
// order (95) but never reports the step preempted (98): the preempting step's start order waits for
// that report, and once the wait is given up the stuck step is vacated (133, vacate) and the start
// order follows it. The negotiator waits on the wall clock, so this test takes about three minutes.
#include <string>
#include <vector>

#include "NegotiatorHarness.h"

namespace {

const std::string kGangPreempt =
    "SCHEDULER_TYPE = GANG\nNEGOTIATOR_INTERVAL = 5\nPREEMPT_CLASS[high] = ENOUGH { low }\n"
    "NEGOTIATOR_DEBUG = D_FULLDEBUG D_NEGOTIATE D_MACHINE\n";

// A job of one step of the class (one node, an hour's limit).
Job *classJob(int n, const std::string &cls) {
    StepSpec spec{Step::STATE_IDLE};
    spec.wall_clock = 3600;
    Job *j = makeJob("m2", n, {spec});
    UiLink<Step> *cur = nullptr;
    static_cast<JobStep *>(j->getFirstStep(cur))->stepVars()->class_name = cls.c_str();
    return j;
}

// The position of the first record of the number whose first string is the step (-1: none).
int positionOf(const std::vector<PeerRecord> &records, int number, const std::string &step) {
    for (size_t i = 0; i < records.size(); i++)
        if (records[i].number == number && !records[i].strings.empty() && records[i].strings[0] == step)
            return static_cast<int>(i);
    return -1;
}

}  // namespace

class GangStuckPreemptionTest : public NegotiatorTest {};

TEST_F(GangStuckPreemptionTest, AStepNeverReportedPreemptedIsVacatedAndThePreemptingStepStarts) {
    schedd->peer().leg(95, "JobPreempt", TestPeer::fields("ss"), TestPeer::answers({1}));
    node->peer().leg(104, "DeliverGangSchedulingMatrixCmd", TestPeer::fields("e"), TestPeer::answers({1}));
    writeAdmin("low: type = class\nhigh: type = class\n");
    start(kGangPreempt);
    ASSERT_TRUE(waitLog("Do_Gang_dispatching_time")) << log();
    resetAndSync();
    // One CPU, two starters: two levels, which two low steps fill.
    node->cpus(1);
    node->runClass("low", 2);
    node->runClass("high", 2);
    node->maxStarters(2);
    Event reported;
    node->report(cm_addr, collector_port, &reported);
    reported.wait();
    ASSERT_TRUE(waitLog("Machine n1 gang row: 1 CPU columns, 2 levels.")) << log();
    ASSERT_EQ(jobNew({classJob(1, "low"), classJob(2, "low")}), 1);
    ASSERT_TRUE(schedd->peer().waitFor(3, 2)) << log();
    // Both reported running, with the dispatch times their start orders carried.
    for (const PeerRecord &p : schedd->peer().records()) {
        if (p.number != 3 || p.strings.empty() || p.elements.empty()) continue;
        Step *st = dynamic_cast<Step *>(p.elements[0]);
        ASSERT_NE(st, nullptr);
        Event done;
        schedd->stepReport(9, p.strings[0], st->dispatch_time, cm_addr, cm_port, 0, "", &done);
        ASSERT_EQ(done.wait(), 1) << p.strings[0];
    }
    // A start report can overtake the logged change to Starting: Pending to Running then.
    ASSERT_TRUE(waitLog("(cur)->Running(new)", 2)) << log();
    ASSERT_EQ(jobNew({classJob(3, "high")}), 1);
    ASSERT_TRUE(schedd->peer().waitFor(95)) << log();
    std::vector<PeerRecord> r = schedd->peer().records();
    std::string victim;
    for (const PeerRecord &p : r)
        if (p.number == 95 && p.strings.size() == 2) {
            victim = p.strings[0];
            EXPECT_EQ(p.strings[1], "m2.3.0") << "the preempting step";
        }
    ASSERT_TRUE(victim == "m2.1.0" || victim == "m2.2.0") << victim;
    EXPECT_TRUE(waitLog("waiting for 1 steps preempted for step m2.3.0")) << log();
    // No 98 ever comes: past 160 s the victim is vacated, then the start order goes.
    ASSERT_TRUE(schedd->peer().waitFor(133, 1, 240000)) << log();
    ASSERT_TRUE(schedd->peer().waitFor(3, 3, 30000)) << log();
    EXPECT_TRUE(waitLog("step " + victim +
                        " did not change state from preempt pending to preempted within 160 "
                        "seconds. Vacating..."))
        << log();
    r = schedd->peer().records();
    int preempt = positionOf(r, 95, victim), vacate = positionOf(r, 133, victim),
        started = positionOf(r, 3, "m2.3.0");
    ASSERT_GE(vacate, 0);
    ASSERT_GE(started, 0);
    EXPECT_LT(preempt, vacate);
    EXPECT_LT(vacate, started) << "the start order comes only after the stuck step was given up";
    ASSERT_EQ(r[vacate].ints.size(), 1u);
    EXPECT_EQ(r[vacate].ints[0], 1) << "vacated, to run again: not removed";
    EXPECT_TRUE(running());
}
