// The job control commands' changes of a step seen by the hold-and-defer cycle, in one process: a
// favoured step is placed before an earlier one on a one-slot machine, a held step is not placed
// until it is released, and the priority order puts favoured steps and favoured users' steps first.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ClassRec.h"
#include "CmInProcess.h"
#include "UserRec.h"
#include "fwork/OutboundTransAction.h"
#include "machine/RunClassRec.h"
#include "machine/ServerPath.h"
#include "model/job/Node.h"
#include "model/job/StepVars.h"
#include "stream/NetRecordStream.h"
#include "stream/ZvStream.h"
#include "thread/ZvClock.h"
#include "trans/HoldCommand.h"
#include "trans/OrderJobCommand.h"

namespace {

std::vector<OutboundTransAction *> &g_orders = keptOrders();

cmJob *oneStepJob(int n, const std::string &user) {
    cmJob *j = dynamic_cast<cmJob *>(Job::allocate());
    j->job_no = n;
    j->schedd_host = "m2";
    Credential *c = Credential::allocate();
    c->uname = user.c_str();
    j->setCredential(c);
    JobStep *s = static_cast<JobStep *>(Step::allocate());
    s->step_no = 0;
    s->_id = string::format("m2.%d.0", n);
    s->name = "s0";
    s->state_code = Step::STATE_IDLE;
    s->stepVars()->class_name = "jc";
    Node *nd = Node::allocate();
    nd->minInstances = nd->maxInstances = 1;
    s->nodes->append(nd);
    j->addStep(s);
    j->get_ref(nullptr);
    j->received_new = true;
    return j;
}

cmStep *stepOf(int n) { return theCm()->findStep(string::format("m2.%d.0", n)); }

}  // namespace

class JobControlCycleTest : public InProcessTest {
protected:
    void SetUp() override {
        InProcessTest::SetUp();
        // The commands act for an administrator: the owner check passes.
        stream.setAdministrator(true);
    }

    // An execute machine on the server list with one starter for class "jc".
    void oneSlotMachine(const char *name) {
        cmMachine *m = dynamic_cast<cmMachine *>(Machine::get_machine(name));
        ClassRec *jc = c->getClass("jc");
        m->machineLock("test");
        m->max_starters = 1;
        m->set_load_average(0);
        RunClassRec *rc = m->get_runclass(jc);
        rc->max_count = 1;
        rc->run_stamp = 0;
        rc->defer_stamp = 0;
        rc->count.setReal(0);
        m->steps_running.setReal(0);
        m->set(cmMachine::SERVERPATH_CHANGE | cmMachine::ASSIGNED_IN_CYCLE, false);
        m->machineUnlock("test");
        ServerPath &sp = c->serverPath();
        sp.writeLock("test");
        sp.insert(m);
        sp.unlock("test");
    }
    void add(cmJob *j) {
        jobs.push_back(j->job_no);
        receive(j);
    }
    // Runs a command's action on one step as its selection would, under "Update Queues".
    void act(StepCommand &cmd, cmStep *s) {
        c->lockQueues("test");
        if (cmd.check_step(s)) cmd.process_step(s);
        c->unlockQueues("test");
    }
    int flagsOrders() {
        return static_cast<int>(std::count_if(g_orders.begin(), g_orders.end(),
                                              [](OutboundTransAction *t) { return t->number() == 4; }));
    }

    ZvStream stream{NetRecordStream::growable};
};

TEST_F(JobControlCycleTest, FavouredStepIsPlacedBeforeAnEarlierOne) {
    oneSlotMachine("m6");
    add(oneStepJob(500, "ann"));
    add(oneStepJob(501, "ann"));
    {
        OrderJobCommand favour(stream, nullptr);
        favour.request_kind = OrderJobCommand::FAVOR;
        act(favour, stepOf(501));
    }
    EXPECT_TRUE(stepOf(501)->step_flags & Step::ORDERED);
    EXPECT_EQ(flagsOrders(), 1);
    c->do_negotiations();
    EXPECT_EQ(stepOf(501)->state_code, Step::STATE_PENDING);
    EXPECT_EQ(stepOf(500)->state_code, Step::STATE_IDLE);
}

TEST_F(JobControlCycleTest, HeldStepWaitsUntilReleased) {
    oneSlotMachine("m7");
    add(oneStepJob(510, "ann"));
    {
        HoldCommand hold(stream, nullptr);
        hold.request_kind = HoldCommand::USER_HOLD;
        act(hold, stepOf(510));
    }
    c->do_negotiations();
    EXPECT_EQ(stepOf(510)->state_code, Step::STATE_HOLD);
    {
        HoldCommand release(stream, nullptr);
        release.request_kind = HoldCommand::RELEASE;
        act(release, stepOf(510));
    }
    EXPECT_EQ(stepOf(510)->state_code, Step::STATE_IDLE);
    c->do_negotiations();
    EXPECT_EQ(stepOf(510)->state_code, Step::STATE_PENDING);
    EXPECT_EQ(flagsOrders(), 2);
}

TEST(StepPrioOrderTest, FavouredStepsThenFavouredUsersThenSystemPriority) {
    UserRec plain("plain-user"), liked("liked-user");
    liked.user_flags |= UserRec::USER_ORDERED;
    struct Spec {
        bool ordered;
        UserRec *user;
        int sysprio;
    } specs[] = {{false, &plain, 50}, {false, &liked, 0}, {true, &plain, -10}, {false, &plain, 60}};
    std::vector<cmStep> steps(std::size(specs));
    std::vector<cmStep *> order;
    for (size_t i = 0; i < steps.size(); i++) {
        steps[i].step_flags = specs[i].ordered ? static_cast<unsigned int>(Step::ORDERED) : 0u;
        steps[i].user_rec = specs[i].user;
        steps[i].q_sysprio = specs[i].sysprio;
        steps[i].step_cnt = static_cast<long long>(i);
        order.push_back(&steps[i]);
    }
    std::sort(order.begin(), order.end(), StepPrioOrder());
    EXPECT_EQ(order[0], &steps[2]);  // the favoured step, whatever its priority
    EXPECT_EQ(order[1], &steps[1]);  // then the favoured user's
    EXPECT_EQ(order[2], &steps[3]);  // then by system priority
    EXPECT_EQ(order[3], &steps[0]);
}
