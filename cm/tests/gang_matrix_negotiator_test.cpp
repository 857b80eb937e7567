// The gang matrices in the real negotiator, with stand-ins on loopback: the cycle that places two
// steps on an execute machine's two levels pushes the machine's matrix to it (104); the machine's
// request (108) is answered with the registered matrices that name it (105).
#include <vector>

#include "NegotiatorHarness.h"
#include "TestUsers.h"
#include "api/ClientExchange.h"
#include "model/machine/GangSchedulingMatrix.h"
#include "model/machine/NodeSchedule.h"
#include "model/request/QueryParms.h"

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

// A daemon's report that a matrix could not be delivered (107): the identifier, then the
// negotiator's int.
class Undelivered : public OutboundTransAction {
public:
    explicit Undelivered(int id) : OutboundTransAction(107, SOCKET_STREAM), id_(id) { routeCodes(4, 3); }
    int do_command() override {
        stream_->encode();
        bool ok = stream_->route(id_) && stream_->endofrecord(true);
        stream_->decode();
        int a = -100;
        ok = ok && stream_->route(a) && stream_->skiprecord();
        if (ok) answer = a;
        return status_ = ok ? 1 : 0;
    }
    int reInit(int) override { return 0; }
    int answer = -100;

private:
    int id_;
};

// Sends 107 from the address given and waits for the answer (-100: none).
int undelivered(int id, const std::string &cm_addr, int cm_port, const std::string &from) {
    MachineQueue *q =
        new MachineQueue(MachineQueue::INET_QUEUE, SOCKET_STREAM, string(cm_addr.c_str()), cm_port);
    q->setSynchronous(true);
    q->setSourceAddress(from);
    Undelivered *u = new Undelivered(id);
    u->get_ref(nullptr);
    q->enQueue(u, nullptr);
    int a = u->answer;
    u->rel_ref(nullptr);
    q->rel_ref(nullptr);
    return a;
}

// The node's row of the matrix query (100, expanded) as text; empty when unanswered.
std::string queriedRow(const std::string &cm_addr, int cm_port, const std::string &node) {
    ClientExchange x(100, ZV_KIND_NEGOTIATOR);
    QueryParms *q = QueryParms::allocate();
    q->get_ref(nullptr);
    int rc = x.connect(cm_addr, cm_port);
    if (!rc)
        rc = x.sendRequest([&](ZvStream &s) {
            int expanded = 1;
            Element *e = q;
            return s.route(expanded) && s.route(e);
        });
    q->rel_ref(nullptr);
    std::vector<Element *> out;
    int ending = 0;
    if (!rc) rc = x.readElements(out, ending);
    std::string row;
    for (Element *e : out) {
        if (auto *m = dynamic_cast<GangSchedulingMatrix *>(e))
            if (NodeSchedule *r = m->getNodeSchedule(node.c_str())) row = r->to_string().c_str();
        zv_release_element(e);
    }
    return row;
}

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
    // The query shows the row the node was given.
    std::string given = pushed->getNodeSchedule("n1")->to_string().c_str();
    EXPECT_TRUE(eventually([&] { return queriedRow(cm_addr, cm_port, "n1") == given; }))
        << queriedRow(cm_addr, cm_port, "n1") << " | " << given;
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

// A report that a matrix could not be delivered (107), from root on the node's machine: a known
// matrix is cancelled on its node (106) and sent again (104), answered 1; an unknown one 0. From
// a user it is refused and changes nothing.
TEST_F(GangMatrixNegotiatorTest, AnUndeliveredMatrixIsCancelledAndResentOnlyForRoot) {
    node->peer().leg(104, "DeliverGangSchedulingMatrixCmd", TestPeer::fields("e"), TestPeer::answers({1}));
    node->peer().leg(106, "CancelGangSchedulingMatrixCmd", TestPeer::fields("i"), TestPeer::answers({1}));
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
    ASSERT_EQ(jobNew({makeJob("m2", 1, {spec})}), 1);
    auto count = [&](int number) {
        int n = 0;
        for (auto &r : node->peer().records()) n += r.number == number;
        return n;
    };
    int id = 0;
    ASSERT_TRUE(eventually([&] {
        for (auto &r : node->peer().records())
            if (r.number == 104 && !r.elements.empty())
                if (auto *m = dynamic_cast<GangSchedulingMatrix *>(r.elements[0])) id = m->identifier();
        return id != 0;
    })) << log();
    // A user of the node's machine: refused before it runs.
    ScopedTestUser user("zvgm", "/nonexistent", false);
    if (user.made()) {
        chmod(munged->dir().c_str(), 0711);
        int pushes = count(104);
        int a = as_user_on_thread(user.user(), [&] { return undelivered(id, cm_addr, cm_port, node_addr); });
        EXPECT_LT(a, 0);  // no answer of the handler
        EXPECT_TRUE(waitLog("Transaction 107 refused")) << log();
        EXPECT_EQ(count(106), 0);
        EXPECT_EQ(count(104), pushes);
    }
    EXPECT_EQ(undelivered(12345, cm_addr, cm_port, node_addr), 0);
    EXPECT_TRUE(waitLog("Could not find gang matrix with id")) << log();
    EXPECT_EQ(undelivered(id, cm_addr, cm_port, node_addr), 1);
    EXPECT_TRUE(eventually([&] {
        for (auto &r : node->peer().records())
            if (r.number == 106 && !r.ints.empty() && r.ints[0] == id) return true;
        return false;
    })) << log();
    // The copy, with the first send's key.
    EXPECT_TRUE(eventually([&] {
        for (auto &r : node->peer().records())
            if (r.number == 104 && !r.elements.empty())
                if (auto *m = dynamic_cast<GangSchedulingMatrix *>(r.elements[0]); m && m->retryCount() == 1)
                    return true;
        return false;
    })) << log();
    EXPECT_TRUE(running());
}
