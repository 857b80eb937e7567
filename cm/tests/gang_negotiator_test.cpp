// The gang scheduler in the real negotiator, with the job queue daemon and an execute machine of
// one CPU and two starters as stand-ins on loopback: two steps take the machine's two levels, a
// third waits; a re-read of the configuration keeps the scheduler and its settings act.
#include <vector>

#include "NegotiatorHarness.h"

namespace {
const std::string kGang =
    "SCHEDULER_TYPE = GANG\nNEGOTIATOR_INTERVAL = 60\nNEGOTIATOR_DEBUG = D_FULLDEBUG D_NEGOTIATE D_MACHINE\n";

int startOrders(ScheddStandIn &s) {
    int n = 0;
    for (auto &r : s.peer().records()) n += r.number == 3;
    return n;
}
}  // namespace

class GangNegotiatorTest : public NegotiatorTest {
protected:
    void machineJoins(int cpus, int starters) {
        node->cpus(cpus);
        node->runClass("batch", starters);
        Event done;
        node->report(cm_addr, collector_port, &done);
        ASSERT_TRUE(waitLog("set machine rescan in machine n1")) << log();
    }
};

TEST_F(GangNegotiatorTest, TwoLevelsOfOneCpuTakeTwoStepsAThirdWaits) {
    start(kGang);
    ASSERT_TRUE(waitLog("Do_Gang_dispatching_time")) << log();
    resetAndSync();
    machineJoins(1, 2);
    EXPECT_TRUE(waitLog("Machine n1 gang row: 1 CPU columns, 2 levels.")) << log();
    StepSpec spec{Step::STATE_IDLE};
    spec.wall_clock = 3600;
    ASSERT_EQ(jobNew({makeJob("m2", 1, {spec, spec, spec})}), 1);
    ASSERT_TRUE(schedd->peer().waitFor(3, 2)) << log();
    EXPECT_TRUE(waitLog("assigned at mpl 0 on 1 machines")) << log();
    EXPECT_TRUE(waitLog("assigned at mpl 1 on 1 machines")) << log();
    // The third finds no level: it is the top dog, reserved for when a level frees up.
    EXPECT_TRUE(waitLog("Step m2.1.2 can't start. Reserve nodes")) << log();
    EXPECT_EQ(startOrders(*schedd), 2);
    // A step without a hard limit cannot be planned: refused at once with its reason.
    ASSERT_EQ(jobNew({makeJob("m2", 2, {{Step::STATE_IDLE}})}), 1);
    EXPECT_TRUE(eventually([&] {
        for (auto &r : notRun())
            for (auto &t : r.strings)
                if (t.find("2544-851") != std::string::npos) return true;
        return false;
    })) << log();
    // A re-read keeps the gang scheduler; its subset size is read again.
    writeConfig(kGang + "GANG_MATRIX_NODE_SUBSET_SIZE = 7\n");
    kill(pid, SIGHUP);
    // The next cycle reads it; a new step asks for one, again until the re-read is done.
    bool seen = false;
    for (int n = 3; n < 13 && !seen; n++) {
        ASSERT_EQ(jobNew({makeJob("m2", n, {spec})}), 1);
        seen = eventually([&] { return countOf(log(), "Gang Matrix Node Subset Size = 7") > 0; }, 2000);
    }
    EXPECT_TRUE(seen) << log();
    EXPECT_TRUE(running());
}
