// The gang matrices in the real negotiator, with stand-ins on loopback: the cycle that places two
// steps on an execute machine's two levels pushes the machine's matrix to it (104); the machine's
// request (108) is answered with the registered matrices that name it (105).
#include <vector>

#include "NegotiatorHarness.h"
#include "model/machine/GangSchedulingMatrix.h"
#include "model/machine/NodeSchedule.h"

namespace {

const std::string kGangMatrix =
    "SCHEDULER_TYPE = GANG\nNEGOTIATOR_INTERVAL = 60\nGANG_MATRIX_TIME_SLICE = 7\n"
    "NEGOTIATOR_DEBUG = D_FULLDEBUG D_NEGOTIATE D_MACHINE\n";

// The node's request: an empty record, then the negotiator's int.
class AskForMatrix : public OutboundTransAction {
public:
    explicit AskForMatrix(Event *done) : OutboundTransAction(108, SOCKET_STREAM), done_(done) {
        routeCodes(4, 3);
    }
    ~AskForMatrix() override { done_->do_post(answer_); }
    int do_command() override {
        stream_->encode();
        bool ok = stream_->endofrecord(true);
        stream_->decode();
        int a = -100;
        ok = ok && stream_->route(a) && stream_->skiprecord();
        if (ok) answer_ = a;
        status_ = ok ? 1 : 0;
        return status_;
    }
    int reInit(int) override { return 0; }

private:
    Event *done_;
    int answer_ = -100;
};

}  // namespace

class GangMatrixNegotiatorTest : public NegotiatorTest {};

TEST_F(GangMatrixNegotiatorTest, APlacingCycleSendsTheRowsAndARequestGetsTheRegisteredMatrices) {
    node->peer().leg(104, "DeliverGangSchedulingMatrixCmd", TestPeer::fields("e"), TestPeer::answers({1}));
    node->peer().leg(105, "DeliverGangSchedulingMatrixListCmd", TestPeer::fields("i"),
                     TestPeer::answers({1}));
    start(kGangMatrix);
    ASSERT_TRUE(waitLog("Do_Gang_dispatching_time")) << log();
    resetAndSync();
    node->cpus(1);
    node->runClass("batch", 2);
    Event reported;
    node->report(cm_addr, collector_port, &reported);
    reported.wait();
    ASSERT_TRUE(waitLog("set machine rescan in machine n1")) << log();
    StepSpec spec{Step::STATE_IDLE};
    spec.wall_clock = 3600;
    ASSERT_EQ(jobNew({makeJob("m2", 1, {spec, spec})}), 1);
    ASSERT_TRUE(schedd->peer().waitFor(3, 2)) << log();
    // The matrix that names both steps, one level each, on the node's one CPU.
    GangSchedulingMatrix *pushed = nullptr;
    ASSERT_TRUE(eventually([&] {
        for (auto &r : node->peer().records()) {
            if (r.number != 104 || r.elements.empty()) continue;
            auto *m = dynamic_cast<GangSchedulingMatrix *>(r.elements[0]);
            NodeSchedule *row = m ? m->getNodeSchedule("n1") : nullptr;
            TimeSlice *a = nullptr, *b = nullptr;
            if (row && row->getTimeSlice(0, 0, a) == 0 && row->getTimeSlice(0, 1, b) == 0 &&
                !a->step.empty() && !b->step.empty()) {
                pushed = m;
                return true;
            }
        }
        return false;
    })) << log();
    EXPECT_EQ(pushed->sliceLength(), 7);
    EXPECT_GT(pushed->identifier(), pushed->deliveryStamp());
    Event done;
    node->peer().send(new AskForMatrix(&done), cm_addr, cm_port);
    EXPECT_EQ(done.wait(), 1);
    EXPECT_TRUE(waitLog("Request for Matrix Refresh received from n1")) << log();
    EXPECT_TRUE(eventually([&] {
        for (auto &r : node->peer().records())
            if (r.number == 105 && !r.ints.empty() && r.ints[0] >= 1) return true;
        return false;
    })) << log();
    EXPECT_TRUE(running());
}
