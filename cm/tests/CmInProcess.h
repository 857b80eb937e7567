// The one negotiator object of the in-process tests, its job queue daemon machine m2 and jobs as
// m2 sends them. Machines m3 to m8 are configured for the scheduling tests.
#ifndef ZV_CM_TESTS_CMINPROCESS_H
#define ZV_CM_TESTS_CMINPROCESS_H

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "ClassRec.h"
#include "DrivenThreads.h"
#include "TestCm.h"
#include "cm.h"
#include "cmJob.h"
#include "cmMachine.h"
#include "cmStep.h"
#include "config/ConfigGeneration.h"
#include "config/ZvConfig.h"
#include "fwork/MachineQueueSet.h"
#include "fwork/OutboundTransAction.h"
#include "machine/ServerPath.h"
#include "model/job/Credential.h"
#include "model/machine/Machine.h"
#include "model/machine/ResourceAmountTime.h"
#include "sched/JobStartPreemptCollection.h"
#include "thread/Thread.h"
#include "thread/ZvClock.h"

// The one negotiator object of this test program (TestCm.h); it lives as long as the process.
inline cm *theCm() { return zvcmtest::programCm(); }

// Orders the negotiator queues, kept here with a reference each in place of a machine queue
// (install keepOrder as zvcmtest::caseOrders()).
inline std::vector<OutboundTransAction *> &keptOrders() {
    // Never destroyed: an order a timer queues after the last test's end stays reachable.
    static std::vector<OutboundTransAction *> *orders = new std::vector<OutboundTransAction *>;
    return *orders;
}
// A timer thread may queue an order while a test lets the kept ones go.
inline std::mutex &keptOrdersLock() {
    static std::mutex *m = new std::mutex;
    return *m;
}
// The kept orders as they are now: a timer thread may add one while a test reads them.
inline std::vector<OutboundTransAction *> keptOrdersNow() {
    std::lock_guard<std::mutex> g(keptOrdersLock());
    return keptOrders();
}
inline int keepOrder(ZvMachine *, const char *, int, OutboundTransAction *t, int, int) {
    t->get_ref(nullptr);
    t->enqueued(nullptr);
    std::lock_guard<std::mutex> g(keptOrdersLock());
    keptOrders().push_back(t);
    return 1;
}

// The kept orders let go, as their queue would once sent.
inline void letKeptOrdersGo() {
    std::vector<OutboundTransAction *> orders;
    {
        std::lock_guard<std::mutex> g(keptOrdersLock());
        orders.swap(keptOrders());
    }
    for (OutboundTransAction *t : orders) {
        t->dequeued();
        t->rel_ref(nullptr);
    }
}
inline cmMachine *schedd() {
    static cmMachine *m = [] {
        theCm();
        cmMachine *mm = dynamic_cast<cmMachine *>(Machine::get_machine("m2"));
        mm->machineLock("test");  // flags change under the machine's lock
        mm->set(cmMachine::SCHEDD_UP, true);
        mm->machineUnlock("test");
        return mm;
    }();
    return m;
}

inline cmJob *makeJob(int n, const std::vector<int> &states) {
    cmJob *j = dynamic_cast<cmJob *>(Job::allocate());
    j->job_no = n;
    j->schedd_host = "m2";
    Credential *c = Credential::allocate();
    c->uname = "ann";
    j->setCredential(c);
    for (size_t i = 0; i < states.size(); i++) {
        Step *s = Step::allocate();
        s->step_no = static_cast<int>(i);
        s->_id = string::format("m2.%d.%d", n, static_cast<int>(i));
        s->name = string::format("s%d", static_cast<int>(i));
        s->state_code = states[i];
        // A step sent as holding machines names one (the daemon's own here): the negotiator
        // discards a pending or running step that names none.
        int st = states[i];
        if ((st >= Step::STATE_PENDING && st <= Step::STATE_VACATE_PENDING) || st >= Step::STATE_PREEMPTED)
            s->host_list.insert(string("m2"));
        j->addStep(s);
    }
    j->get_ref(nullptr);
    j->received_new = true;
    return j;
}

inline void receive(cmJob *j) {
    std::vector<cmJob *> list{j};
    theCm()->lockQueues("test");
    theCm()->process_received_steps(list, schedd());
    theCm()->unlockQueues("test");
}

// A test of the one negotiator object: orders are kept (keptOrders) in place of machine queues,
// and at the end the machines leave the server list and the steps of the jobs named in jobs
// (up to four steps each) are ended, so the next test starts clean.
class InProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        c = theCm();
        // A test that let the job queue daemon connect leaves it to the machine monitor, which
        // takes it for down once the driven clock has moved on: every test starts with it up and
        // never heard from, as the first one did.
        cmMachine *m = schedd();
        m->machineLock("test");
        m->set(cmMachine::SCHEDD_UP, true);
        m->set_connected(0);
        m->machineUnlock("test");
        saved = zvcmtest::caseOrders();
        zvcmtest::caseOrders() = &keepOrder;
    }
    void TearDown() override { endTest(); }
    // What every in-process test leaves behind goes: orders, the server list, the jobs' steps.
    void endTest() {
        // The orders go first: a start order still looks at its step when it is let go.
        letKeptOrdersGo();
        ServerPath &sp = c->serverPath();
        sp.writeLock("test");
        for (cmMachine *m : sp.inOrder()) sp.remove(m);
        sp.unlock("test");
        c->lockQueues("test");
        for (int n : jobs)
            for (int k = 0; k < 4; k++)
                if (cmStep *s = c->findStep(string::format("m2.%d.%d", n, k))) {
                    c->dequeue_step(s);
                    s->changeState(Step::STATE_TERMINATED);
                    c->enqueue_step(s);
                }
        c->unlockQueues("test");
        zvcmtest::caseOrders() = saved;
        ZvClock::release();
        // A cycle that placed a step asks for the next one; no loop runs here to take it.
        c->negotiation_event.rearm();
    }

    cm *c = nullptr;
    ZvMachine::QueueFcn saved = nullptr;
    std::vector<int> jobs;
};

// After every case of the program: the steps any case left in the one negotiator (a plain test,
// or one that failed half-way) are terminated, their orders kept and let go, and the server list
// emptied, so the next case in whatever order counts only its own.
class LeftStepsEnd : public ::testing::EmptyTestEventListener {
public:
    // Called before the result is printed: a failure here is the case's.
    void OnTestEnd(const ::testing::TestInfo &) override {
        cm *c = cm::thecm;
        if (!c) return;
        checkNothingLeft();
        endLeftSteps(c);
        // A start puts its machines on the server list (a plain test's too): the next case finds
        // there only the machines it puts there itself.
        ServerPath &sp = c->serverPath();
        sp.writeLock("test");
        for (cmMachine *m : sp.inOrder()) sp.remove(m);
        sp.unlock("test");
        // The planners' clock, and the free nodes and initiators of each class a cycle counts
        // afresh at its start, as before any cycle: a case's cycles (or its own settings) leave
        // them at their driven times and its machines' counts.
        c->lockQueues("test");
        ResourceAmountTime::reset(ResourceAmountTime::NO_TIME);
        {
            std::lock_guard<std::mutex> g(c->classRecordsLock());
            for (auto &e : c->classRecords())
                for (ResourceAmount<int> *a : {&e.second->free_nodes, &e.second->free_inits}) {
                    a->setReal(0);
                    for (int k = 0; k < a->numberChanges(); k++) a->setChange(k, 0);
                }
        }
        c->unlockQueues("test");
        // A machine whose initiators a case's steps left unaccounted (no node reports here) would
        // have the machine monitor ask its node to verify its jobs (50) at every other round, into
        // the orders of whichever case moves the clock on next.
        for (cmMachine *m : cmMachine::currentList()) {
            m->machineLock("test");
            m->set(cmMachine::INITIATORS_UNACCOUNTED | cmMachine::MONITOR_PENDING, false);
            m->machineUnlock("test");
        }
        // Entries of steps a case made outside the queues (and released) stay in the one
        // collection otherwise. They are not freed, as their steps may be gone: kept here instead,
        // as long as the program.
        static std::vector<void *> *kept = new std::vector<void *>;
        JobStartPreemptCollection *col = JobStartPreemptCollection::instance();
        col->lock("test");
        kept->insert(kept->end(), col->startingList().begin(), col->startingList().end());
        kept->insert(kept->end(), col->preemptPendingSet().begin(), col->preemptPendingSet().end());
        col->startingList().clear();
        col->preemptPendingSet().clear();
        col->toBePreempted().clear();
        col->unlock("test");
    }

private:
    // A case ends every thread, timer and order it started: an order still tried on a real queue
    // (no keptOrders), or a thread still running (a timer it made due among them), would run into
    // the next case's state. Threads that wait (for a later moment, or for work) may stay.
    static void checkNothingLeft() {
        // The threads first: one the case made due (the machine monitor after a move of the
        // clock) may still queue an order, which the drain below must see as this case's.
        const bool idle = zvtest::await_driven_threads_idle();
        if (!MachineQueueSet::theSet().drainAll(zvtest::scaled_seconds(5) * 1000)) {
            ADD_FAILURE() << "an order of this case is still queued (tried again) after its end, in:\n"
                          << MachineQueueSet::theSet().heldOrders();
            for (cmMachine *m : cmMachine::currentList()) MachineQueueSet::theSet().cancelTransactions(m);
        }
        if (!idle || !zvtest::await_driven_threads_idle())
            ADD_FAILURE() << "a thread of this case (or a timer it made due) still runs after its end";
        // Bodies started for a piece of work (a start or resume sent, a server list updated, a
        // matrix refreshed) end with it; only those that last as long as the process stay.
        std::vector<std::string> left;
        bool ended = zvtest::eventually(
            [&left] {
                left.clear();
                for (const std::string &n : Thread::active_names())
                    if (n != "MachineQueue" && n != "negotiateThread" && n != "SignalThread" &&
                        n != "TransListener")
                        left.push_back(n);
                return left.empty();
            },
            5000);
        if (!ended) {
            std::string names;
            for (const std::string &n : left) names += " " + n;
            ADD_FAILURE() << "threads this case started still run after its end:" << names;
        }
    }

    static void endLeftSteps(cm *c) {
        std::vector<cmStep *> left = c->stepRefs();
        if (left.empty()) return;
        ZvMachine::QueueFcn saved = zvcmtest::caseOrders();
        zvcmtest::caseOrders() = &keepOrder;
        c->lockQueues("test");
        for (cmStep *s : left)
            if (s->state_code != Step::STATE_TERMINATED) {
                c->dequeue_step(s);
                s->changeState(Step::STATE_TERMINATED);
                c->enqueue_step(s);
            }
        c->unlockQueues("test");
        for (cmStep *s : left) s->rel_ref(nullptr);
        letKeptOrdersGo();
        zvcmtest::caseOrders() = saved;
    }
};
inline const bool kLeftStepsEnd = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new LeftStepsEnd);
    return true;
}();

#endif
