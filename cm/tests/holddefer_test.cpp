// The hold-and-defer cycle in one process, on machines put on the server list by hand: the start of
// a placed step with its end times, the way back when its job queue daemon went down, the holding
// queues of parallel steps, placement by MACHPRIO with the load move, user maxjobs as a running
// limit, and the deferral of a machine and class.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ClassRec.h"
#include "CmInProcess.h"
#include "DeferredQueue.h"
#include "TestLog.h"
#include "UserRec.h"
#include "fwork/OutboundTransAction.h"
#include "log/dprintf.h"
#include "machine/RunClassRec.h"
#include "machine/ServerPath.h"
#include "model/job/Node.h"
#include "model/job/StepVars.h"
#include "sched/AssignedQueue.h"
#include "thread/ZvClock.h"

namespace {

std::vector<OutboundTransAction *> &g_orders = keptOrders();

struct HdStep {
    HdStep(int mn = 1, int mx = 1, long long w = -1, std::string r = "")
        : min(mn), max(mx), wall(w), requirements(std::move(r)) {}
    int min, max;
    long long wall;
    std::string requirements;
};

cmJob *hdJob(int n, const std::string &user, const std::vector<HdStep> &steps, const char *cls = "hd") {
    cmJob *j = dynamic_cast<cmJob *>(Job::allocate());
    j->job_no = n;
    j->schedd_host = "m2";
    Credential *c = Credential::allocate();
    c->uname = user.c_str();
    j->setCredential(c);
    for (size_t i = 0; i < steps.size(); i++) {
        JobStep *s = static_cast<JobStep *>(Step::allocate());
        s->step_no = static_cast<int>(i);
        s->_id = string::format("m2.%d.%d", n, static_cast<int>(i));
        s->name = string::format("s%d", static_cast<int>(i));
        s->state_code = Step::STATE_IDLE;
        s->stepVars()->class_name = cls;
        s->stepVars()->wallClockLimit = steps[i].wall;
        s->stepVars()->requirements = steps[i].requirements.c_str();
        Node *nd = Node::allocate();
        nd->minInstances = steps[i].min;
        nd->maxInstances = steps[i].max;
        s->nodes->append(nd);
        j->addStep(s);
    }
    j->get_ref(nullptr);
    j->received_new = true;
    return j;
}

cmStep *stepOf(int n, int k = 0) { return theCm()->findStep(string::format("m2.%d.%d", n, k)); }

}  // namespace

class HoldDeferTest : public InProcessTest {
protected:
    // An execute machine on the server list with starters for class "hd" at the given priority.
    cmMachine *machine(const char *name, int starters, double load, const char *cls = "hd") {
        cmMachine *m = dynamic_cast<cmMachine *>(Machine::get_machine(name));
        ClassRec *hd = c->getClass(cls);
        m->machineLock("test");
        m->max_starters = starters;
        m->set_load_average(load);
        RunClassRec *rc = m->get_runclass(hd);
        rc->max_count = starters;
        rc->run_stamp = 0;
        rc->defer_stamp = 0;
        rc->count.setReal(0);
        m->steps_running.setReal(0);
        m->set(cmMachine::SERVERPATH_CHANGE | cmMachine::ASSIGNED_IN_CYCLE, false);
        m->serverpath_machprio = static_cast<float>(-load);
        m->machineUnlock("test");
        ServerPath &sp = c->serverPath();
        sp.writeLock("test");
        sp.insert(m);
        sp.unlock("test");
        return m;
    }
    void add(cmJob *j) {
        jobs.push_back(j->job_no);
        receive(j);
    }
    int startOrders() {
        return static_cast<int>(std::count_if(g_orders.begin(), g_orders.end(),
                                              [](OutboundTransAction *t) { return t->number() == 3; }));
    }
    int state(int n, int k = 0) { return stepOf(n, k)->state_code; }
};

TEST_F(HoldDeferTest, StartStampsEndTimesAndADownScheddGivesTheStepBack) {
    zvtest::TestLog tl(D_NEGOTIATE | D_PROC | D_FULLDEBUG);
    machine("m3", 1, 0);
    ZvClock::drive(1000LL * 1000000LL);
    add(hdJob(300, "cyd", {HdStep(1, 1, 3600), HdStep(1, 1, 2147483647LL)}));
    c->do_negotiations();
    // One machine, one step per cycle: the first is pending with its end times counted from 1000.
    cmStep *s = stepOf(300);
    EXPECT_EQ(s->state_code, Step::STATE_PENDING) << tl.all();
    EXPECT_EQ(s->dispatch_time, 1000);
    EXPECT_EQ(s->hard_end_time, 4600);
    EXPECT_EQ(s->expected_end_time, 4600);
    EXPECT_EQ(s->start_count, 1);
    EXPECT_TRUE(JobKeyPool::validKey(s->job_key));
    ASSERT_EQ(startOrders(), 1);
    UserRec *cyd = c->getUser("cyd");
    EXPECT_EQ(cyd->steps_running.real(), 1);
    // A limit that passes the end of time ends there.
    cmMachine *m4 = machine("m4", 1, 0);
    c->do_negotiations();
    EXPECT_EQ(stepOf(300, 1)->hard_end_time, 2147483647LL);
    (void)m4;
    // The first start order cannot be delivered: while its daemon is up it is tried again; once
    // the daemon is down the step is idle again, its counts and its key given back.
    OutboundTransAction *order = g_orders[0];
    EXPECT_EQ(order->reInit(1), 1);
    schedd()->machineLock("test");  // flags change under the machine's lock
    schedd()->set(cmMachine::SCHEDD_UP, false);
    schedd()->machineUnlock("test");
    EXPECT_EQ(order->reInit(2), 0);
    schedd()->machineLock("test");  // flags change under the machine's lock
    schedd()->set(cmMachine::SCHEDD_UP, true);
    schedd()->machineUnlock("test");
    EXPECT_NE(s->state_code, Step::STATE_PENDING);
    EXPECT_EQ(s->dispatch_time, 1000);  // the key goes back, the last dispatch's time stays
    EXPECT_EQ(s->job_key, -1);
    EXPECT_EQ(cyd->steps_running.real(), 1);  // the second step still runs
    EXPECT_TRUE(s->run_mach.empty());
}

struct HoldCase {
    int min, max;
    // Per machine given: the answer of the assignment, whether the step is then in the assigned
    // queue and in the minimum queue, and how many machines are committed so far.
    struct Turn {
        int answer;
        bool assigned, minimum;
        size_t committed;
    };
    std::vector<Turn> turns;
};

TEST_F(HoldDeferTest, HoldingQueues) {
    const HoldCase cases[] = {
        {1, 1, {{1, false, false, 1}}},
        {3, 3, {{0, true, false, 0}, {0, true, false, 0}, {1, false, false, 3}}},
        {1, 3, {{0, false, true, 1}, {0, false, true, 2}, {1, false, false, 3}}},
        {2, 4, {{0, true, false, 0}, {0, false, true, 2}, {0, false, true, 3}, {1, false, false, 4}}},
    };
    const char *names[] = {"m3", "m4", "m5", "m6"};
    std::vector<cmMachine *> ms;
    for (const char *nm : names) ms.push_back(machine(nm, 4, 0));
    int n = 310;
    for (const HoldCase &hc : cases) {
        SCOPED_TRACE("min " + std::to_string(hc.min) + " max " + std::to_string(hc.max));
        add(hdJob(n, "cyd", {HdStep(hc.min, hc.max)}));
        cmStep *s = stepOf(n++);
        std::vector<cmMachine *> committed;
        c->lockQueues("test");
        for (size_t i = 0; i < hc.turns.size(); i++) {
            ms[i]->machineLock("test");
            int a = c->assign_step(ms[i], s, &committed);
            ms[i]->machineUnlock("test");
            EXPECT_EQ(a, hc.turns[i].answer) << "machine " << i + 1;
            EXPECT_EQ(c->assignedQueue()->holds(s), hc.turns[i].assigned) << "machine " << i + 1;
            EXPECT_EQ(c->dequeue_minimum(s), hc.turns[i].minimum) << "machine " << i + 1;
            if (hc.turns[i].minimum) c->enqueue_minimum(s);
            EXPECT_EQ(committed.size(), hc.turns[i].committed) << "machine " << i + 1;
        }
        EXPECT_EQ(s->run_mach.size(), hc.turns.size());
        // The step gives its machines back when it leaves the idle queues.
        c->dequeue_minimum(s);
        c->dequeue_step(s);
        c->enqueue_step(s);
        EXPECT_TRUE(s->run_mach.empty());
        c->unlockQueues("test");
    }
}

TEST_F(HoldDeferTest, HoldExpiryGivesTheMachinesBack) {
    cmMachine *m3 = machine("m3", 1, 0);
    // A second machine of the class, off the server list: the step can run one day, so it waits
    // holding m3 (whichever case made machines of the class before).
    cmMachine *m4 = machine("m4", 1, 0);
    ServerPath &sp = c->serverPath();
    sp.writeLock("test");
    sp.remove(m4);
    sp.unlock("test");
    add(hdJob(320, "cyd", {HdStep(2, 2)}));
    c->do_negotiations();
    cmStep *s = stepOf(320);
    ASSERT_EQ(s->run_mach.size(), 1u);
    EXPECT_TRUE(c->assignedQueue()->holds(s));
    EXPECT_EQ(m3->steps_running.real(), 1);
    // The hold ends: the machine is the step's no more and the step waits idle.
    c->assignedQueue()->process(s);
    EXPECT_FALSE(c->assignedQueue()->holds(s));
    EXPECT_TRUE(s->run_mach.empty());
    EXPECT_EQ(s->state_code, Step::STATE_IDLE);
    EXPECT_EQ(c->queueOf(s), "idle");
}

TEST_F(HoldDeferTest, MachprioPicksTheMachineAndTheLoadMovesTheNext) {
    cmMachine *m3 = machine("m3", 2, 0);
    cmMachine *m4 = machine("m4", 2, 0.5);
    add(hdJob(330, "cyd", {HdStep()}));
    c->do_negotiations();
    ASSERT_EQ(stepOf(330)->run_mach.size(), 1u);
    EXPECT_EQ(stepOf(330)->run_mach[0], m3);
    // m3 counts one more load unit now and falls behind m4, which takes the next step.
    add(hdJob(331, "cyd", {HdStep()}));
    c->do_negotiations();
    ASSERT_EQ(stepOf(331)->run_mach.size(), 1u);
    EXPECT_EQ(stepOf(331)->run_mach[0], m4);
}

TEST_F(HoldDeferTest, UserMaxjobsOneStartsTheSecondAfterTheFirstEnds) {
    machine("m3", 2, 0);
    machine("m4", 2, 0);
    add(hdJob(340, "bob", {HdStep(), HdStep()}));
    c->do_negotiations();
    c->do_negotiations();
    EXPECT_EQ(state(340, 0), Step::STATE_PENDING);
    EXPECT_EQ(state(340, 1), Step::STATE_IDLE);
    EXPECT_TRUE(stepOf(340, 1)->step_flags & Step::USER_MAXJOBS);
    // The first ends: the second is placed in the next cycle.
    c->lockQueues("test");
    cmStep *first = stepOf(340, 0);
    c->dequeue_step(first);
    first->changeState(Step::STATE_COMPLETED);
    c->enqueue_step(first);
    c->unlockQueues("test");
    c->do_negotiations();
    EXPECT_EQ(state(340, 1), Step::STATE_PENDING);
    EXPECT_FALSE(stepOf(340, 1)->step_flags & Step::USER_MAXJOBS);
}

TEST_F(HoldDeferTest, DeferralEndsStrictlyAfterTheRescanInterval) {
    cmMachine *m3 = machine("m3", 1, 0);
    ZvClock::drive(5000LL * 1000000LL);
    // Requirements that cannot be decided yet are a refusal for the machine's present state.
    add(hdJob(350, "cyd", {HdStep(1, 1, -1, "NoSuchThing == 1")}));
    c->do_negotiations();
    RunClassRec *rc = m3->find_runclass("hd");
    ASSERT_NE(rc, nullptr);
    EXPECT_EQ(rc->defer_stamp, 5000);
    EXPECT_NE(rc->run_stamp, 0.0);
    ZvClock::advance_ms(60 * 1000);
    c->do_negotiations();
    EXPECT_EQ(rc->defer_stamp, 5000);  // exactly the interval: still deferred
    ZvClock::advance_ms(1000);
    c->do_negotiations();
    // Reset, and scanned again in vain: deferred anew from this cycle.
    EXPECT_EQ(rc->defer_stamp, 5061);
    EXPECT_EQ(state(350), Step::STATE_IDLE);
}

// A step more than every machine of its class could ever hold, empty and up, is told so at the
// cycle that first reaches it and is Not Run; one that fits but finds the machines busy waits.
TEST_F(HoldDeferTest, AStepThatCanNeverFitIsNotRunWithItsNeedAndTheCapacity) {
    zvtest::TestLog tl(D_NEGOTIATE | D_FULLDEBUG);
    machine("m3nf", 1, 0, "hdnf");
    add(hdJob(360, "cyd", {HdStep(2, 2, 3600), HdStep(1, 1, 3600), HdStep(1, 1, 3600)}, "hdnf"));
    c->do_negotiations();
    EXPECT_EQ(state(360, 0), Step::STATE_NOTRUN) << tl.all();
    EXPECT_NE(stepOf(360, 0)->negotiator_messages.find("2544-881"), -1);
    EXPECT_NE(stepOf(360, 0)->negotiator_messages.find("needs 2 machines"), -1);
    EXPECT_NE(stepOf(360, 0)->negotiator_messages.find("has 1 machines"), -1);
    EXPECT_EQ(state(360, 1), Step::STATE_PENDING);
    // The machine is taken now: the third waits, it would fit an empty one.
    c->do_negotiations();
    EXPECT_EQ(state(360, 2), Step::STATE_IDLE);
}

// A class that needs a master machine is refused on an ordinary one for a reason that may clear
// (the class's defer clock starts), and placed on a master-only one.
TEST_F(HoldDeferTest, AClassThatNeedsAMasterWaitsForAMasterOnlyMachine) {
    zvtest::TestLog tl(D_NEGOTIATE | D_PROC | D_FULLDEBUG);
    ZvClock::drive(7000LL * 1000000LL);
    ClassRec *cls = c->getClass("hdmr");
    cls->flags |= ClassRec::MASTER_REQUIRED;
    cmMachine *plain = machine("m3mr", 1, 0, "hdmr");
    cmJob *j = hdJob(370, "cyd", {HdStep(1, 1, 3600)}, "hdmr");
    UiLink<Step> *cur = nullptr;
    j->getFirstStep(cur)->step_mode = Step::PARALLEL;
    add(j);
    c->do_negotiations();
    EXPECT_EQ(state(370), Step::STATE_IDLE);
    EXPECT_NE(tl.all().find("This machine is not reserved for master use only, and job requires a master"),
              std::string::npos)
        << tl.all();
    EXPECT_EQ(plain->find_runclass("hdmr")->defer_stamp, 7000);
    cmMachine *master = machine("m4mr", 1, 0, "hdmr");
    master->machineLock("test");
    master->set(cmMachine::MASTER_EXCLUSIVE, true);
    master->machineUnlock("test");
    c->do_negotiations();
    EXPECT_EQ(state(370), Step::STATE_PENDING) << tl.all();
    EXPECT_EQ(stepOf(370)->firstMachine(), master);
    cls->flags &= ~ClassRec::MASTER_REQUIRED;
}

// A timed queue hands a due entry to its work without the queue's own lock: a step that another
// thread takes out (and frees) under "Update Queues" meanwhile is left untouched, whichever queue.
TEST(TimedStepQueues, AStepTakenOutAfterItCameDueIsNotTouched) {
    struct Row {
        const char *work;  // the lock holder's name its work logs
        std::function<TimeDelayQueue *()> make;
    };
    const Row rows[] = {
        {"DeferredQueue::process", [] { return new DeferredQueue(); }},
        {"AssignedQueue::process",
         [] {
             AssignedQueue *q = new AssignedQueue();
             q->setDelay(10);
             return q;
         }},
    };
    cm *c = theCm();
    for (const Row &r : rows) {
        SCOPED_TRACE(r.work);
        ZvClock::drive(1000LL * 1000000LL);
        std::unique_ptr<TimeDelayQueue> q(r.make());
        zvtest::TestLog tl(D_LOCKING);
        cmStep *s = new cmStep();
        s->_id = "m2.900.0";
        s->state_code = Step::STATE_DEFERRED;
        s->stepVars()->startdate = 1010;
        ASSERT_EQ(q->enqueue(s), 1);
        c->lockQueues("test");
        ZvClock::advance_ms(11000);
        bool waits = tl.waitFor({string::format("Update Queues lock requested for %s", r.work).c_str()});
        EXPECT_EQ(q->dequeue(s), 1);
        delete s;  // under a sanitizer, any read of it from here on fails the program
        c->unlockQueues("test");
        EXPECT_TRUE(waits) << "the entry never came due";
        EXPECT_TRUE(zvtest::await_driven_threads_idle());
        q.reset();
        ZvClock::release();
    }
}
