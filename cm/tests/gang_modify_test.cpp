// The execution factor in the real negotiator under the gang scheduler, with a job queue daemon
// and an execute node stand-in: factor 99 for one of three steps sharing a machine preempts the
// other two for it, each with one preempt order naming it, and the change goes on to the daemon.
#include <algorithm>
#include <string>
#include <vector>

#include "NegotiatorHarness.h"
#include "model/request/ZvModifyParms.h"

namespace {

Job *lowJob(int n) {
    StepSpec spec{Step::STATE_IDLE};
    spec.wall_clock = 3600;
    Job *j = makeJob("m2", n, {spec});
    UiLink<Step> *cur = nullptr;
    static_cast<JobStep *>(j->getFirstStep(cur))->stepVars()->class_name = "low";
    return j;
}

// An administrator's (root's) modification of the step, answered as the negotiator answers it: a
// refusal (-1) is followed by a record of its codes and steps, read too, so that the connection is
// in step for the next order.
int modify(const std::function<void(OutboundTransAction *)> &send, const std::string &step, int code,
           const std::string &value) {
    Event done;
    auto *o = new StandInOrder(
        35,
        [=](ZvStream &s) {
            ZvModifyParms *p = ZvModifyParms::allocate();
            p->addValue(code, string(value.c_str()));
            p->steps.insert(string(step.c_str()));
            s.setRouteFlag(NetStream::makeRouteFlag(1, 3, 35));
            bool ok = Element::route_encode(s, p);
            zv_release_element(p);
            return ok;
        },
        true);
    o->secondRecordOn(-1);
    o->watch(&done);
    send(o);
    return done.wait();
}

}  // namespace

class GangModifyTest : public NegotiatorTest {};

TEST_F(GangModifyTest, FactorNinetyNinePreemptsTheStepsSharingItsMachine) {
    schedd->peer().leg(95, "JobPreempt", TestPeer::fields("ss"), TestPeer::answers({1}));
    schedd->peer().leg(35, "JobModify", TestPeer::fields("e"), TestPeer::answers({1}));
    node->peer().leg(104, "DeliverGangSchedulingMatrixCmd", TestPeer::fields("e"), TestPeer::answers({1}));
    writeAdmin("low: type = class\n");
    start(
        "SCHEDULER_TYPE = GANG\nNEGOTIATOR_INTERVAL = 5\nZELVA_ADMIN = root\n"
        "NEGOTIATOR_DEBUG = D_FULLDEBUG D_NEGOTIATE D_MACHINE\n");
    ASSERT_TRUE(waitLog("Do_Gang_dispatching_time")) << log();
    resetAndSync();
    // One CPU, three starters: three levels, one step on each.
    node->cpus(1);
    node->runClass("low", 3);
    node->maxStarters(3);
    Event reported;
    node->report(cm_addr, collector_port, &reported);
    reported.wait();
    ASSERT_TRUE(waitLog("Machine n1 gang row: 1 CPU columns, 3 levels.")) << log();
    ASSERT_EQ(jobNew({lowJob(1), lowJob(2), lowJob(3)}), 1);
    ASSERT_TRUE(schedd->peer().waitFor(3, 3)) << log();
    for (const PeerRecord &p : schedd->peer().records()) {
        if (p.number != 3 || p.strings.empty() || p.elements.empty()) continue;
        Step *st = dynamic_cast<Step *>(p.elements[0]);
        ASSERT_NE(st, nullptr);
        Event done;
        schedd->stepReport(9, p.strings[0], st->dispatch_time, cm_addr, cm_port, 0, "", &done);
        ASSERT_EQ(done.wait(), 1) << p.strings[0];
    }
    // A start report can overtake the logged change to Starting: Pending to Running then.
    ASSERT_TRUE(waitLog("(cur)->Running(new)", 3)) << log();

    auto send = [this](OutboundTransAction *o) { sendFromSchedd(o); };
    EXPECT_EQ(modify(send, "m2.1.0", ZvModifyParms::EXECUTION_FACTOR, "99"), 0) << log();
    ASSERT_TRUE(schedd->peer().waitFor(95, 2)) << log();
    std::vector<std::string> victims;
    for (const PeerRecord &p : schedd->peer().records())
        if (p.number == 95 && p.strings.size() == 2) {
            victims.push_back(p.strings[0]);
            EXPECT_EQ(p.strings[1], "m2.1.0") << "the order names the unpreemptable step";
        }
    std::sort(victims.begin(), victims.end());
    EXPECT_EQ(victims, (std::vector<std::string>{"m2.2.0", "m2.3.0"}));
    EXPECT_TRUE(waitLog("Step m2.2.0 to be system-preeempted by unpreemptable step m2.1.0.")) << log();
    EXPECT_TRUE(waitLog("Step m2.3.0 to be system-preeempted by unpreemptable step m2.1.0.")) << log();
    ASSERT_TRUE(schedd->peer().waitFor(35)) << log();

    // A pending step cannot be made unpreemptable; a waiting one takes 1 to 3 only when idle-like.
    EXPECT_EQ(modify(send, "m2.2.0", ZvModifyParms::EXECUTION_FACTOR, "99"), -1) << log();
    EXPECT_TRUE(waitLog("cannot change execution factor to 99 (meaning unpreemptable) for step m2.2.0"))
        << log();
    // Back to 1: the machine's row is rewritten and a cycle asked for.
    EXPECT_EQ(modify(send, "m2.1.0", ZvModifyParms::EXECUTION_FACTOR, "1"), 0) << log();
    EXPECT_TRUE(waitLog("Modify execution factor to be 1")) << log();
    EXPECT_EQ(log().find("LOCK ORDER"), std::string::npos) << log();
}
