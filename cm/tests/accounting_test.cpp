// Step accounting on machines in one process: whatever way a step leaves its machines, every
// counter it raised is back where it started; the wall-clock and assigned queues act on the
// driven clock, and a step terminated before its limit leaves nothing behind in them.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ClassRec.h"
#include "DrivenClock.h"
#include "GroupRec.h"
#include "OneMachineCm.h"
#include "Scheduler.h"
#include "SerialNode.h"
#include "TestLog.h"
#include "UserRec.h"
#include "cm.h"
#include "cmJob.h"
#include "cmMachine.h"
#include "cmStep.h"
#include "config/ConfigGeneration.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "fwork/MachineQueue.h"
#include "fwork/TransStream.h"
#include "machine/RunClassRec.h"
#include "machine/ServerPath.h"
#include "machine/WallClockQueue.h"
#include "machine/cmCpuManager.h"
#include "model/job/AdapterReq.h"
#include "model/job/Credential.h"
#include "model/job/Node.h"
#include "model/job/NodeMachineUsage.h"
#include "model/job/Status.h"
#include "model/job/StepVars.h"
#include "model/job/Task.h"
#include "model/machine/CpuManager.h"
#include "model/machine/Machine.h"
#include "model/machine/RSetReq.h"
#include "model/machine/ZvAdapter.h"
#include "model/machine/ZvAdapterUsage.h"
#include "model/machine/ZvResource.h"
#include "reservation/cmReservation.h"
#include "sched/AssignedQueue.h"
#include "sched/Hard.h"
#include "sched/HoldandDefer.h"
#include "sched/JobStartPreemptCollection.h"
#include "sched/RejectedStepMach.h"
#include "stream/FileDesc.h"
#include "thread/LockOrder.h"
#include "thread/ZvClock.h"
#include "trans/CmCkptUpdateInboundTransaction.h"
#include "trans/JobRejectedCommand.h"
#include "trans/StepLimitInboundTransaction.h"

namespace {

using onemachine::theCm;

cmMachine *machine(const char *name) {
    theCm();
    return dynamic_cast<cmMachine *>(Machine::get_machine(name));
}

cmMachine *schedd() {
    static cmMachine *m = [] {
        cmMachine *mm = machine("m3");
        mm->machineLock("test");  // flags change under the machine's lock
        mm->set(cmMachine::SCHEDD_UP, true);
        mm->machineUnlock("test");
        return mm;
    }();
    return m;
}

// Orders the negotiator queues to a daemon are kept here instead of being sent.
std::vector<int> *sent_orders = nullptr;
std::mutex sent_lock;
int keepOrder(ZvMachine *, const char *, int, OutboundTransAction *t, int, int) {
    {
        std::lock_guard<std::mutex> g(sent_lock);
        if (sent_orders) sent_orders->push_back(t->number());
    }
    t->get_ref(nullptr);
    t->rel_ref(nullptr);
    return 1;
}
struct OrderTrap {
    // The orders of that number queued so far.
    int count(int number) {
        std::lock_guard<std::mutex> g(sent_lock);
        return static_cast<int>(std::count(numbers.begin(), numbers.end(), number));
    }
    std::vector<int> numbers;
    ZvMachine::QueueFcn saved;
    // The negotiator first: it installs the delivery the trap puts back at its end.
    OrderTrap() : saved((theCm(), zvcmtest::caseOrders().load())) {
        sent_orders = &numbers;
        zvcmtest::caseOrders() = &keepOrder;
    }
    // An order the case's own threads (a cycle it asked for, a timer it made due) queue late is
    // still the case's: the delivery goes back only once they are idle.
    ~OrderTrap() {
        zvtest::await_driven_threads_idle();
        std::lock_guard<std::mutex> g(sent_lock);
        zvcmtest::caseOrders() = saved;
        sent_orders = nullptr;
    }
};

// A job of m3 with one step of class batch in state, on the given machines, with wall-clock limits.
cmJob *makeJob(int n, int state, const std::vector<std::string> &machines, long long hard = -1,
               long long soft = -1) {
    cmJob *j = dynamic_cast<cmJob *>(Job::allocate());
    j->job_no = n;
    j->schedd_host = "m3";
    Credential *c = Credential::allocate();
    c->uname = "ann";
    c->gname = "staff";
    j->setCredential(c);
    JobStep *s = static_cast<JobStep *>(Step::allocate());
    s->step_no = 0;
    s->_id = string::format("m3.%d.0", n);
    s->name = "s0";
    s->state_code = state;
    s->dispatch_time = static_cast<int>(ZvClock::seconds());
    s->stepVars()->class_name = "batch";
    s->stepVars()->wallClockLimit = hard;
    s->stepVars()->wallClockSoftLimit = soft;
    Node *nd = zvtest::serial_node();
    // Every step asks for both consumables and the floating resource.
    UiLink<Task> *tc = nullptr;
    Task *t = nd->getFirstTask(tc);
    t->addResourceReq("ConsumableCpus", 1);
    t->addResourceReq("ConsumableMemory", 10);
    t->addResourceReq("lic", 1);
    s->nodes->append(nd);
    for (const auto &m : machines) {
        // The negotiator knows the machine whichever case of the program runs first.
        machine(m.c_str());
        Status *st = Status::allocate();
        st->machine_name = m.c_str();
        s->machines->append(st);
    }
    j->addStep(s);
    j->get_ref(nullptr);
    j->received_new = true;
    return j;
}

cmStep *receive(cmJob *j) {
    std::string id = string::format("m3.%d.0", j->job_no).c_str();
    std::vector<cmJob *> list{j};
    cm *c = theCm();
    c->lockQueues("test");
    c->process_received_steps(list, schedd());
    c->unlockQueues("test");
    return c->findStep(id.c_str());
}

// A reported copy of a step in another state, as a job queue daemon's resend carries it.
void report(cmStep *s, int state) {
    cmStep *r = new cmStep();
    r->state_code = state;
    cm *c = theCm();
    c->lockQueues("test");
    c->update_step_queue(s, r);
    c->unlockQueues("test");
    delete r;
}

// Every counter a step's accounting touches, on its machines and its records.
struct Counters {
    std::vector<int> values;
    static Counters of(const std::vector<cmMachine *> &ms) {
        Counters c;
        cm *p = theCm();
        for (cmMachine *m : ms) {
            RunClassRec *r = m->find_runclass("batch");
            c.values.push_back(r ? r->count.real() : 0);
            c.values.push_back(m->tasks_running.real());
            c.values.push_back(m->steps_running.real());
            c.values.push_back(m->exclusive_use.real());
            c.values.push_back(m->unpreemptable_running);
            c.values.push_back(static_cast<int>(m->assigned_steps.size()));
        }
        for (LimitRec *l :
             {static_cast<LimitRec *>(p->getUser("ann")), static_cast<LimitRec *>(p->getGroup("staff")),
              static_cast<LimitRec *>(p->getClass("batch"))}) {
            c.values.push_back(l->cur_total_tasks.real());
            c.values.push_back(l->steps_running.real());
        }
        // What the step holds beyond initiators, from index 18 on.
        for (cmMachine *m : ms) {
            for (const char *r : {"ConsumableCpus", "ConsumableMemory"})
                c.values.push_back(m->findResource(r) ? static_cast<int>(m->findResource(r)->available())
                                                      : -1);
            c.values.push_back(m->cpuManager() ? m->cpuManager()->usedCpusBArray().real().ones() : 0);
            int uses = 0;
            for (int i = 0; i < m->adapters().size(); i++) uses += m->adapters()[i]->uses(0);
            c.values.push_back(uses);
        }
        ZvResource *lic = ZvConfig::this_cluster->getResource("lic", 0);
        c.values.push_back(lic ? static_cast<int>(lic->available()) : -1);
        return c;
    }
};

// The machines' consumables (their stanza's list), a CPU set, and the cluster's floating one, with
// the CPUs and the floating one marked preemptable.
void configureHeld(const std::vector<cmMachine *> &ms) {
    ZvCluster *cl = ZvConfig::this_cluster;
    if (!cl->isPreemptable("lic")) {
        cl->preemptable_resources.insert("lic");
        cl->dropResourceOps();
    }
    for (cmMachine *m : ms) {
        SimpleVector<string> list(0, 5);
        list.insert("ConsumableCpus(4)");
        list.insert("ConsumableMemory(1000)");
        m->configureResources(list);
        m->machineLock("test");
        m->ensureIpAdapter();
        m->cpuManager()->setCpus(4);
        m->rset_support_type(RSetReq::RSET_CONSUMABLE_CPUS);
        m->machineUnlock("test");
    }
    bool has_lic = false;
    for (const FloatingResource &f : cl->floating_resources) has_lic = has_lic || f.name == "lic";
    if (!has_lic) {
        FloatingResource f;
        f.name = "lic";
        f.total = 2;
        cl->floating_resources.push_back(f);
        cl->dropResourceOps();
    }
}

struct Leaving {
    const char *how;
    int arrives;  // the state the job queue daemon sends the step in
    bool gone;    // the step is terminated: its job deletes it
    std::function<void(cmStep *)> leave;
};

}  // namespace

// One charge, one give-back: for every way a step leaves, the counters end where they began.
TEST(MachineAccounting, EveryCounterIsBackAfterTheStepLeaves) {
    OrderTrap trap;
    cm *c = theCm();
    std::vector<cmMachine *> ms{machine("a1"), machine("a2")};
    const Leaving cases[] = {
        {"completion", Step::STATE_RUNNING, false, [](cmStep *s) { report(s, Step::STATE_COMPLETED); }},
        {"cancel", Step::STATE_RUNNING, false, [](cmStep *s) { report(s, Step::STATE_CANCELED); }},
        {"recovery after a restart, then gone from its daemon", Step::STATE_RUNNING, true,
         [c](cmStep *s) {
             c->lockQueues("test");
             s->cm_flags |= cmStep::VERIFY;
             c->verify_steps(schedd());
             c->unlockQueues("test");
         }},
        {"removed while pending", Step::STATE_PENDING, false,
         [c, &ms](cmStep *s) {
             Counters charged = Counters::of(ms);
             c->lockQueues("test");
             s->terminate("ann", 0);
             c->unlockQueues("test");
             // Being removed, it keeps its machines until its daemon reports it removed; the
             // daemon's copy changes nothing meanwhile.
             report(s, Step::STATE_REMOVED);
             EXPECT_EQ(s->state_code, Step::STATE_REMOVE_PENDING);
             EXPECT_TRUE(s->holdsMachines());
             Counters kept = Counters::of(ms);
             for (size_t i = 0; i < kept.values.size(); i++)
                 if (i < 12 || i >= 18) {
                     EXPECT_EQ(kept.values[i], charged.values[i]) << "machine counter " << i;
                 }
             // The removed report (JobRemoved) lets them go.
             c->lockQueues("test");
             c->dequeue_step(s);
             s->changeState(Step::STATE_REMOVED);
             c->enqueue_step(s);
             c->unlockQueues("test");
         }},
        {"assigned-queue expiry", Step::STATE_IDLE, false,
         [c](cmStep *s) {
             c->lockQueues("test");
             for (cmMachine *m : {machine("a1"), machine("a2")}) s->charge(m);
             c->assignedQueue()->enqueue(s);
             c->unlockQueues("test");
             EXPECT_TRUE(s->holdsMachines());
             zvtest::advance_driven((c->parallel_hold_interval + 1) * 1000LL);
             // The queue's timer lets the machines go under "Update Queues".
             EXPECT_TRUE(advanceUntil(
                 [&] {
                     c->lockQueues("test");
                     bool held = s->holdsMachines();
                     c->unlockQueues("test");
                     return !held;
                 },
                 10));
             c->lockQueues("test");
             EXPECT_EQ(c->queueOf(s), "idle");
             c->unlockQueues("test");
         }},
        {"a backfill start through the start/preempt collection, then completion", Step::STATE_IDLE, false,
         [c](cmStep *s) {
             cmMachine *m = machine("a1");
             c->lockQueues("test");
             UiLink<Node> *nc = nullptr;
             s->getFirstNode(nc)->addMachine(m)->count = 1;  // as the placement books it
             JobStartPreemptCollection *col = JobStartPreemptCollection::instance();
             col->lock("test");
             s->contextLock();
             col->addStartingCMStep(s);
             s->contextUnLock();
             col->unlock("test");
             c->unlockQueues("test");
             EXPECT_EQ(s->state_code, Step::STATE_PENDING);
             EXPECT_TRUE(s->holdsMachines());
             EXPECT_FALSE(s->on_collection);
             EXPECT_EQ(m->steps_running.real(), 1);
             report(s, Step::STATE_COMPLETED);
         }},
        {"assignment with CPUs and an IP adapter, then completion", Step::STATE_IDLE, false,
         [c](cmStep *s) {
             cmMachine *m = machine("a1");
             s->step_mode = Step::PARALLEL;
             s->rsetReq()->requestType(RSetReq::RSET_CONSUMABLE_CPUS);
             s->rsetReq()->cpuReq(1);
             std::vector<cmMachine *> committed;
             c->lockQueues("test");
             m->machineLock("test");
             EXPECT_TRUE(c->resolveConsumables(m, s));
             EXPECT_TRUE(c->rsetFits(m, s));
             EXPECT_EQ(c->assign_step(m, s, &committed), 1);
             m->machineUnlock("test");
             c->start_step(s);
             c->unlockQueues("test");
             // One CPU, both consumables, the floating one and an IP use are held now.
             EXPECT_EQ(m->cpuManager()->usedCpusBArray().real().ones(), 1);
             ASSERT_NE(s->cpuUsagesOn(m), nullptr);
             EXPECT_EQ(s->cpuUsagesOn(m)->size(), 1u);
             EXPECT_EQ(m->findResource("ConsumableCpus")->available(), 3u);
             EXPECT_EQ(ZvConfig::this_cluster->getResource("lic", 0)->available(), 1u);
             ASSERT_GT(m->adapters().size(), 0);
             EXPECT_EQ(m->adapters()[0]->uses(0), 1);
             report(s, Step::STATE_COMPLETED);
         }},
    };
    ZvClock::drive(1800000000LL * 1000000LL);
    int order_reports = LockOrder::violations();
    configureHeld(ms);
    int n = 500;
    for (const Leaving &l : cases) {
        SCOPED_TRACE(l.how);
        Counters before = Counters::of(ms);
        cmStep *s = receive(makeJob(++n, l.arrives, {"a1", "a2"}));
        ASSERT_NE(s, nullptr);
        if (l.arrives != Step::STATE_IDLE) {
            Counters during = Counters::of(ms);
            EXPECT_NE(during.values, before.values) << "the step was not charged";
        }
        l.leave(s);
        if (!l.gone) {
            EXPECT_FALSE(s->holdsMachines());
        }
        EXPECT_EQ(Counters::of(ms).values, before.values);
    }
    EXPECT_EQ(LockOrder::violations(), order_reports) << "a lock was taken out of order";
    ZvClock::release();
}

// On the driven clock a running step's soft limit tells its first machine's daemon once (code
// 3), then its hard limit once (code 2); the step stays where its reports put it.
TEST(MachineAccounting, WallClockLimitsActOnTheDrivenClock) {
    OrderTrap trap;
    cm *c = theCm();
    ZvClock::drive(1810000000LL * 1000000LL);
    cmStep *s = receive(makeJob(600, Step::STATE_RUNNING, {"a1"}, 100, 50));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->soft_limit_end_time, 1810000050LL);
    EXPECT_EQ(s->expected_end_time, 1810000100LL);
    EXPECT_TRUE(c->wallclockHard().holds(s));
    EXPECT_TRUE(c->wallclockSoft().holds(s));
    zvtest::advance_driven(51 * 1000LL);
    ASSERT_TRUE(advanceUntil([&] { return trap.count(90) == 1; }, 10));
    c->lockQueues("test");
    EXPECT_EQ(s->soft_limit_reached, 1);
    EXPECT_FALSE(c->wallclockSoft().holds(s));
    EXPECT_TRUE(c->wallclockHard().holds(s));
    c->unlockQueues("test");
    zvtest::advance_driven(50 * 1000LL);
    ASSERT_TRUE(advanceUntil([&] { return trap.count(90) == 2; }, 10));
    c->lockQueues("test");
    EXPECT_FALSE(c->wallclockHard().holds(s));
    EXPECT_EQ(c->queueOf(s), "running");
    c->unlockQueues("test");
    report(s, Step::STATE_COMPLETED);
    ZvClock::release();
}

// A request over a socket pair: write routes its fields (the record's end follows), run acts on
// it as the listener would, at the record's start. The negotiator's answer (-100 for none).
template <class Write, class Run>
int exchange(Write write, Run run) {
    int sv[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return -200;
    TransStream in(new FileDesc(sv[0]), 4096u, 4096u, 5);
    in.setOwnsSocket(true);
    TransStream out(new FileDesc(sv[1]), 4096u, 4096u, 5);
    out.setOwnsSocket(true);
    out.encode();
    if (!write(out) || !out.endofrecord(true)) return -300;
    in.decode();
    in.skiprecord();
    run(in);
    out.decode();
    out.skiprecord();
    int a = -100;
    return out.route(a) ? a : -100;
}

// A node's limit report (90) for a step, from the machine from: the negotiator's answer (-100
// for none).
int limitReport(const std::string &id, int type, cmMachine *from) {
    string sid(id.c_str());
    return exchange([&](TransStream &out) { return out.route(sid) && out.route(type); },
                    [&](TransStream &in) {
                        StepLimitInboundTransaction t(in, from);
                        t.do_command();
                    });
}

// 90 from the node of a step's first machine: a hard report (2) orders that node once; a soft one
// (3, or any other value) too, and marks the step; a known step that never had a machine is
// answered 1 and nothing is ordered; an unknown step is answered 0 (-2, not ready, while a job queue
// daemon has not sent its jobs again since the start) and another sender -1, and nothing is ordered.
TEST(MachineAccounting, TheNodesLimitReportIsActedOnFromTheStepsFirstMachineOnly) {
    OrderTrap trap;
    ZvClock::drive(1840000000LL * 1000000LL);
    configureHeld({machine("a1"), machine("a2")});
    cmStep *s = receive(makeJob(900, Step::STATE_RUNNING, {"a1", "a2"}));
    ASSERT_NE(s, nullptr);
    ASSERT_NE(s->firstMachine(), nullptr);
    cmMachine *first = s->firstMachine();
    cmMachine *other = first == machine("a1") ? machine("a2") : machine("a1");
    cmStep *idle = receive(makeJob(7901, Step::STATE_IDLE, {}));
    ASSERT_NE(idle, nullptr);
    ASSERT_EQ(idle->firstMachine(), nullptr);
    const struct {
        const char *id;
        int type;
        cmMachine *from;
        int answer, orders, softMark;
    } cases[] = {
        {"m3.900.0", 2, first, 1, 1, 0},   {"m3.900.0", 3, first, 1, 1, 1},
        {"m3.900.0", 1, first, 1, 1, 1},   {"m3.999.0", 2, first, 0, 0, -1},
        {"m3.900.0", 2, other, -1, 0, -1}, {"m3.7901.0", 2, first, 1, 0, -1},
        {"m3.7901.0", 3, other, 1, 0, -1},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(std::string(k.id) + " type " + std::to_string(k.type));
        s->soft_limit_reached = 0;
        int before = trap.count(90);
        EXPECT_EQ(limitReport(k.id, k.type, k.from), k.answer);
        EXPECT_EQ(trap.count(90) - before, k.orders);
        if (k.softMark >= 0) {
            EXPECT_EQ(s->soft_limit_reached, k.softMark);
        }
    }
    {
        // Just started, the job queue daemon's jobs still to come: the node is to send it again.
        cm *c = theCm();
        long long was = c->start_time;
        cmMachine *m2 = schedd();
        m2->machineLock("test");
        bool resent = m2->has(cmMachine::JOBS_RESENT);
        m2->set(cmMachine::JOBS_RESENT, false);
        m2->machineUnlock("test");
        c->start_time = ZvClock::seconds();
        int before = trap.count(90);
        EXPECT_EQ(limitReport("m3.999.0", 2, first), -2);
        EXPECT_EQ(trap.count(90) - before, 0);
        c->start_time = was;
        m2->machineLock("test");
        m2->set(cmMachine::JOBS_RESENT, resent);
        m2->machineUnlock("test");
    }
    EXPECT_EQ(theCm()->queueOf(s), "running") << "the report changes no state";
    EXPECT_EQ(idle->soft_limit_reached, 0);
    report(idle, Step::STATE_REMOVED);
    report(s, Step::STATE_COMPLETED);
    ZvClock::release();
}

// A refusal report (11) for a step as its job queue daemon writes it: the rejecting machine, then,
// when given, the machine's reason. The negotiator's answer (-100 for none).
int rejectReport(cmStep *s, const std::string &machine, const char *reason) {
    string sid = s->id(), m(machine.c_str()), r(reason ? reason : "");
    int dispatch = s->dispatch_time;
    return exchange(
        [&](TransStream &out) {
            return out.route(sid) && out.route(dispatch) && out.route(m) && (!reason || out.route(r));
        },
        [&](TransStream &in) {
            in.setPeerVersion(100);  // a daemon that sends the dispatch time
            JobRejectedCommand t(in, schedd());
            t.do_command();
        });
}

// A refusal brings its step back to Idle and keeps the machine off it with the machine's reason;
// a daemon that writes no reason after the machine is answered alike, the reason left empty.
namespace {
void roomOn(const std::vector<cmMachine *> &ms);
}  // namespace

TEST(MachineAccounting, ARefusalKeepsTheMachinesReasonWhenItCarriesOne) {
    OrderTrap trap;
    ZvClock::drive(1850000000LL * 1000000LL);
    configureHeld({machine("a1")});
    // Initiators of its class on a1, whichever case set a1 up before.
    roomOn({machine("a1")});
    const struct {
        const char *reason;  // null: not written
        const char *kept;
    } rows[] = {
        {"zelvane: Cannot open stdout file. /home/ann/out: Permission denied (13)",
         "zelvane: Cannot open stdout file. /home/ann/out: Permission denied (13)"},
        {nullptr, ""},
        {"", ""},
    };
    int n = 7950;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.kept);
        cmStep *s = receive(makeJob(++n, Step::STATE_RUNNING, {"a1"}));
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(rejectReport(s, "a1", r.reason), 1);
        cm *c = theCm();
        c->lockQueues("test");
        EXPECT_EQ(s->state_code, Step::STATE_IDLE);
        EXPECT_EQ(s->rejected_machines.size(), 1u);
        if (!s->rejected_machines.empty()) {
            EXPECT_EQ(s->rejected_machines[0]->machine, machine("a1"));
            EXPECT_EQ(std::string(s->rejected_machines[0]->reason.c_str()), r.kept);
        }
        c->unlockQueues("test");
        report(s, Step::STATE_REMOVED);
    }
    ZvClock::release();
}

// Which states file a step in the wall-clock queues: pending and running file it; idle, ended or
// no longer able to run take it out; the others leave it where it is.
TEST(MachineAccounting, WallClockFilingByState) {
    OrderTrap trap;
    cm *c = theCm();
    ZvClock::drive(1830000000LL * 1000000LL);
    cmStep *s = receive(makeJob(800, Step::STATE_RUNNING, {"a1"}, 100, 50));
    ASSERT_NE(s, nullptr);
    const int LEFT = -1;
    const struct {
        int state, filed;
    } cases[] = {
        {Step::STATE_PENDING, 1},           {Step::STATE_RUNNING, 1},           {Step::STATE_STARTING, LEFT},
        {Step::STATE_VACATE_PENDING, LEFT}, {Step::STATE_REMOVE_PENDING, LEFT}, {Step::STATE_IDLE, 0},
        {Step::STATE_COMPLETED, 0},         {Step::STATE_REMOVED, 0},           {Step::STATE_REJECTED, 0},
        {Step::STATE_VACATED, 0},           {Step::STATE_CANCELED, 0},          {Step::STATE_NOTRUN, 0},
        {Step::STATE_TERMINATED, 0},
    };
    c->lockQueues("test");
    for (const auto &k : cases)
        for (bool before : {true, false}) {
            if (before) {
                c->wallclockHard().file(s);
                c->wallclockSoft().file(s);
            } else {
                c->wallclockHard().forget(s);
                c->wallclockSoft().forget(s);
            }
            s->state_code = k.state;
            c->getScheduler()->manage_wallclockqueue(s);
            bool want = k.filed == LEFT ? before : k.filed == 1;
            EXPECT_EQ(c->wallclockHard().holds(s), want)
                << "state " << k.state << ", filed before " << before;
            EXPECT_EQ(c->wallclockSoft().holds(s), want)
                << "state " << k.state << ", filed before " << before;
        }
    s->state_code = Step::STATE_RUNNING;
    c->getScheduler()->manage_wallclockqueue(s);
    c->unlockQueues("test");
    report(s, Step::STATE_COMPLETED);
    ZvClock::release();
}

// A step terminated before its limit leaves both wall-clock queues (their references given back);
// its limit passing afterwards finds nothing. Run under the sanitizers, a stale entry shows.
TEST(MachineAccounting, StepTerminatedBeforeItsLimitLeavesNothingBehind) {
    OrderTrap trap;
    cm *c = theCm();
    ZvClock::drive(1820000000LL * 1000000LL);
    int hard_before = c->wallclockHard().count(), soft_before = c->wallclockSoft().count();
    cmStep *s = receive(makeJob(700, Step::STATE_RUNNING, {"a1"}, 30, 20));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(c->wallclockHard().count(), hard_before + 1);
    c->lockQueues("test");
    s->cm_flags |= cmStep::VERIFY;
    c->verify_steps(schedd());
    c->unlockQueues("test");
    EXPECT_EQ(c->findStep("m3.700.0"), nullptr);
    EXPECT_EQ(c->wallclockHard().count(), hard_before);
    EXPECT_EQ(c->wallclockSoft().count(), soft_before);
    zvtest::advance_driven(60 * 1000LL);
    // A later step's limit still acts: the queues' timers run on.
    cmStep *t = receive(makeJob(701, Step::STATE_RUNNING, {"a1"}, 10));
    ASSERT_NE(t, nullptr);
    zvtest::advance_driven(11 * 1000LL);
    ASSERT_TRUE(advanceUntil([&] { return trap.count(90) >= 1; }, 10));
    EXPECT_EQ(trap.count(90), 1);
    c->lockQueues("test");
    EXPECT_FALSE(c->wallclockHard().holds(t));
    c->unlockQueues("test");
    report(t, Step::STATE_COMPLETED);
    ZvClock::release();
}

namespace {

// The preempted counters: the user's and group's, the machines' preempted initiators.
std::vector<int> preemptedCounters(const std::vector<cmMachine *> &ms) {
    cm *p = theCm();
    std::vector<int> v;
    for (LimitRec *l :
         {static_cast<LimitRec *>(p->getUser("ann")), static_cast<LimitRec *>(p->getGroup("staff"))}) {
        v.push_back(l->sys_preempted_steps_queued);
        v.push_back(l->user_preempted_steps_queued);
    }
    for (cmMachine *m : ms) v.push_back(m->preempted_initiators);
    return v;
}

// Room for the class's steps on the machines again (their initiators are configured here).
void roomOn(const std::vector<cmMachine *> &ms) {
    ClassRec *batch = theCm()->getClass("batch");
    for (cmMachine *m : ms) {
        m->machineLock("test");
        m->max_starters = 4;
        m->get_runclass(batch)->max_count = 4;
        m->machineUnlock("test");
    }
}

// The machines on the server list, or off it again: the cycle places (and resumes) only on
// machines there, as a negotiator has its reporting machines.
void onServerList(const std::vector<cmMachine *> &ms, bool on) {
    ServerPath &sp = theCm()->serverPath();
    sp.writeLock("test");
    for (cmMachine *m : ms) on ? sp.insert(m) : sp.remove(m);
    sp.unlock("test");
}

void under(const std::function<void()> &f) {
    cm *c = theCm();
    c->lockQueues("test");
    f();
    c->unlockQueues("test");
}

// As the job queue daemon's reports move it (98, 99, 8, 10): out of its queues, its new state, in.
void moveTo(cmStep *s, int state) {
    under([&] {
        cm *c = theCm();
        if (state == Step::STATE_PREEMPTED) {
            s->changeState(state);
            c->wallclockForget(s);
            return;
        }
        c->dequeue_step(s);
        s->changeState(state);
        c->enqueue_step(s);
    });
}

// A running job as its daemon resends it to a restarted negotiator: on each machine its instance
// holds the CPU its start order carried, and the step asks for an IP adapter not shared.
cmJob *heldJob(int n, const std::vector<cmMachine *> &ms) {
    cmJob *j = makeJob(n, Step::STATE_RUNNING, {"a1", "a2"}, 100, 50);
    UiLink<Step> *sc = nullptr;
    Step *s = j->getFirstStep(sc);
    AdapterReq *r = AdapterReq::allocate();
    r->name = "ethernet";
    r->protocol = "MPI";
    r->subsystem = AdapterReq::IP;
    r->sharing = 2;
    r->instances = 1;
    s->adapter_requirements->append(r);
    UiLink<Node> *nc = nullptr;
    Node *nd = s->getFirstNode(nc);
    for (cmMachine *m : ms) {
        NodeMachineUsage *u = nd->addMachine(m);
        u->count = 1;
        u->cpu_usages.insert(1);
        u->cpu_usages.insert(-1);
    }
    return j;
}

// A step that takes CPU 1 of m, or the only use of its adapter, in the suspended step's place.
struct Taker {
    cmMachine *m;
    CpuUsage cpus;
    ZvAdapterUsage use;
    explicit Taker(cmMachine *machine) : m(machine) {
        cpus.cpuBArray().resize(4);
        cpus.cpuBArray().set(1);
        use.exclusive(1);
    }
    void takeCpus(int by) {
        m->machineLock("test");
        by > 0 ? m->cmCpus()->decreaseRealResources(&cpus) : m->cmCpus()->increaseRealResources(&cpus);
        m->machineUnlock("test");
    }
    bool takeAdapter(int by) {
        m->machineLock("test");
        bool ok = true;
        if (by > 0)
            ok = m->adapters()[0]->take(&use, 0);
        else
            m->adapters()[0]->release(&use, 0);
        m->machineUnlock("test");
        return ok;
    }
};

}  // namespace

// A suspended step gives back its initiators, tasks and step slots, its CPUs, adapter uses and
// preemptable resources (its memory stays taken) and waits in the user-preempted tree; an
// administrator's resume moves it to the system-preempted tree, from which the cycle resumes it
// once its machines have room and what it lent is free; whatever way it ends, every counter is
// back.
TEST(MachineAccounting, PreemptResumeAndEveryEndGiveEveryCounterBack) {
    OrderTrap trap;
    cm *c = theCm();
    std::vector<cmMachine *> ms{machine("a1"), machine("a2")};
    configureHeld(ms);
    ZvClock::drive(1840000000LL * 1000000LL);
    const struct {
        const char *how;
        bool resume;
        std::function<void(cmStep *)> end;
    } cases[] = {
        {"resumed, then completed", true, [](cmStep *s) { moveTo(s, Step::STATE_COMPLETED); }},
        {"removed while preempted", false,
         [](cmStep *s) {
             under([&] { s->terminate("root", 0); });
             EXPECT_EQ(s->state_code, Step::STATE_REMOVE_PENDING);
             moveTo(s, Step::STATE_REMOVED);
         }},
        {"completed while preempt pending", false, [](cmStep *s) { moveTo(s, Step::STATE_COMPLETED); }},
    };
    int n = 900;
    for (const auto &k : cases) {
        SCOPED_TRACE(k.how);
        Counters before = Counters::of(ms);
        std::vector<int> pre_before = preemptedCounters(ms);
        cmStep *s = receive(heldJob(++n, ms));
        ASSERT_NE(s, nullptr);
        roomOn(ms);
        Counters running = Counters::of(ms);
        // Each machine: one CPU, its ConsumableCpus and memory, the adapter's use; the licence.
        for (size_t m = 0; m < ms.size(); m++) {
            EXPECT_EQ(running.values[18 + m * 4], before.values[18 + m * 4] - 1);
            EXPECT_EQ(running.values[19 + m * 4], before.values[19 + m * 4] - 10);
            EXPECT_EQ(running.values[20 + m * 4], before.values[20 + m * 4] + 1);
            EXPECT_EQ(running.values[21 + m * 4], before.values[21 + m * 4] + 1);
        }
        EXPECT_EQ(running.values[26], before.values[26] - 2);  // one per instance
        long long hard_end = s->expected_end_time;

        under([&] {
            s->preemptingStepId = string();
            s->preempt_hold();
        });
        EXPECT_EQ(s->state_code, Step::STATE_PREEMPT_PENDING);
        EXPECT_EQ(trap.count(95), n - 900);
        EXPECT_TRUE(s->resources_released);
        under([&] {
            EXPECT_EQ(c->queueOf(s), "preempted");
            EXPECT_TRUE(c->userPreempted(s));
        });
        // The machines' initiators, tasks and step slots are free; the records keep the tasks.
        Counters released = Counters::of(ms);
        for (size_t m = 0; m < ms.size(); m++) {
            for (size_t i = 0; i < 3; i++)
                EXPECT_EQ(released.values[m * 6 + i], before.values[m * 6 + i]) << i;
            // CPUs, the adapter and the preemptable ConsumableCpus are lent; the memory is not.
            for (size_t i : {18, 20, 21})
                EXPECT_EQ(released.values[i + m * 4], before.values[i + m * 4]) << i;
            EXPECT_EQ(released.values[19 + m * 4], running.values[19 + m * 4]);
        }
        EXPECT_EQ(released.values[26], before.values[26]);
        std::vector<int> pre = preemptedCounters(ms);
        EXPECT_EQ(pre[1] - pre_before[1], 1);  // the user's user-preempted steps
        EXPECT_EQ(pre[4] - pre_before[4], 1);  // a1's preempted initiators
        if (k.resume) {
            moveTo(s, Step::STATE_PREEMPTED);
            EXPECT_FALSE(c->wallclockHard().holds(s));
            EXPECT_FALSE(c->wallclockSoft().holds(s));
            // A cycle leaves a user-preempted step alone.
            under([&] { c->resume_preempted(); });
            EXPECT_EQ(s->state_code, Step::STATE_PREEMPTED);
            under([&] { s->preempt_unhold(); });
            EXPECT_EQ(s->preemptingStepId, string("user-initiated-unpreempted"));
            std::vector<int> moved = preemptedCounters(ms);
            EXPECT_EQ(moved[0] - pre_before[0], 1);
            EXPECT_EQ(moved[1] - pre_before[1], 0);
            s->preempt_time = ZvClock::seconds();
            ZvClock::advance_ms(30 * 1000LL);
            // Another step holds its CPU, then its adapter: it waits, and takes nothing.
            Taker other(ms[0]);
            other.takeCpus(1);
            under([&] { c->resume_preempted(); });
            EXPECT_EQ(s->state_code, Step::STATE_PREEMPTED);
            other.takeCpus(-1);
            ASSERT_TRUE(other.takeAdapter(1));
            Counters waiting = Counters::of(ms);
            under([&] { c->resume_preempted(); });
            EXPECT_EQ(s->state_code, Step::STATE_PREEMPTED);
            EXPECT_EQ(Counters::of(ms).values, waiting.values);
            other.takeAdapter(-1);
            under([&] { c->resume_preempted(); });
            EXPECT_EQ(s->state_code, Step::STATE_RESUME_PENDING);
            EXPECT_EQ(trap.count(96), 1);
            EXPECT_EQ(Counters::of(ms).values, running.values);
            EXPECT_EQ(preemptedCounters(ms), pre_before);
            // 99: running again, its limits pushed by the time it stood stopped.
            under([&] {
                c->dequeue_step(s);
                s->changeState(Step::STATE_RUNNING);
                c->enqueue_step(s);
                long long gap = ZvClock::seconds() - s->preempt_time;
                s->adj_expected_end_time(gap);
                s->adj_soft_limit_end_time(gap);
                c->getScheduler()->manage_wallclockqueue(s);
            });
            EXPECT_EQ(s->expected_end_time, hard_end + 30);
            EXPECT_TRUE(c->wallclockHard().holds(s));
        }
        k.end(s);
        EXPECT_FALSE(s->holdsMachines());
        EXPECT_EQ(Counters::of(ms).values, before.values);
        EXPECT_EQ(preemptedCounters(ms), pre_before);
    }
    ZvClock::release();
}

// The preempted order: user-preempted steps (no preempting step) first, then the system order.
// Under backfill a step waiting for its preemption keeps its running count until its node reports
// it preempted; the queue check, run at every release of the queues, counts it the same way.
TEST(MachineAccounting, UnderBackfillAPreemptPendingStepStillCountsAsRunning) {
    OrderTrap trap;
    cm *c = theCm();
    bool checks = cm::queue_checks;
    cm::queue_checks = true;
    c->setScheduler(new Hard(32));
    std::vector<cmMachine *> ms{machine("a1"), machine("a2")};
    cmStep *s = receive(makeJob(950, Step::STATE_RUNNING, {"a1", "a2"}, 100, 50));
    ASSERT_NE(s, nullptr);
    roomOn(ms);
    UserRec *ann = c->getUser("ann");
    int running = ann->steps_running.real();
    under([&] {
        s->preemptingStepId = string("m3.951.0");
        s->preempt_hold();
    });
    EXPECT_EQ(s->state_code, Step::STATE_PREEMPT_PENDING);
    EXPECT_EQ(ann->steps_running.real(), running);
    // 98 under backfill: preempted in the same tree, its resources given back.
    under([&] {
        s->changeState(Step::STATE_PREEMPTED);
        s->preempt_used_resources();
        c->wallclockForget(s);
    });
    EXPECT_EQ(ann->steps_running.real(), running - 1);
    moveTo(s, Step::STATE_COMPLETED);
    EXPECT_FALSE(s->holdsMachines());
    // The in-process negotiator's own scheduler again for the tests that follow.
    c->setScheduler(new HoldandDefer(32));
    cm::queue_checks = checks;
}

// Under backfill the cycle resumes a suspended step only when the end its resume gives it (its
// old end moved by the time it stood suspended) keeps out of a reservation of its machine; once
// the reservation is over it resumes. Suspended by its class's rule or by an administrator (and
// let go again), it waits alike.
TEST(MachineAccounting, UnderBackfillTheCycleResumesAStepOnlyWhereItsMovedEndMissesAReservation) {
    OrderTrap trap;
    cm *c = theCm();
    c->setScheduler(new Hard(32));
    std::vector<cmMachine *> ms{machine("a1"), machine("a2")};
    configureHeld(ms);
    ZvClock::drive(1850000000LL * 1000000LL);
    onServerList(ms, true);
    const struct {
        const char *what;
        bool by_rule;       // by a preempting step, else by an administrator
        int suspended_for;  // seconds before the cycles
        bool resumes;       // at once, before the reservation is over
    } rows[] = {
        {"by rule, its moved end before the reservation", true, 30, true},
        {"by rule, its old end before the reservation, its moved end in it", true, 70, false},
        {"by an administrator, its moved end before the reservation", false, 30, true},
        {"by an administrator, its old end before the reservation, its moved end in it", false, 70, false},
    };
    int n = 970;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        cmStep *s = receive(heldJob(++n, ms));
        ASSERT_NE(s, nullptr);
        roomOn(ms);
        ASSERT_GT(s->expected_end_time, 0);
        // A reservation of a1 from 50 s after the step's old end, for 100 s.
        cmReservation *res = cmReservation::allocateCM();
        res->reservation_id = string::format("a1.%d.r", n);
        res->start_time = res->setup_begin_time = static_cast<int>(s->expected_end_time + 50);
        res->duration = 100;
        res->reservation_state_code = Reservation::WAITING;
        ASSERT_TRUE(cmReservation::addToTree(res));
        ms[0]->addReservation(res);
        under([&] {
            s->preemptingStepId = r.by_rule ? string::format("m3.%d.9", n) : string();
            s->preempt_hold();
        });
        // 98 under backfill: preempted and its resources given back under one hold, as the queue
        // check (at every release) counts them.
        under([&] {
            s->changeState(Step::STATE_PREEMPTED);
            c->wallclockForget(s);
            s->preempt_used_resources();
            s->preempt_time = ZvClock::seconds();
            if (!r.by_rule) s->preempt_unhold();
        });
        ZvClock::advance_ms(r.suspended_for * 1000LL);
        const int resumes_before = trap.count(96);
        for (int cycle = 0; cycle < 3 && s->state_code == Step::STATE_PREEMPTED; cycle++)
            c->getScheduler()->do_dispatching();
        EXPECT_EQ(s->state_code, r.resumes ? Step::STATE_RESUME_PENDING : Step::STATE_PREEMPTED)
            << Step::stateName(s->state_code);
        if (!r.resumes) {
            EXPECT_EQ(trap.count(96), resumes_before);
            // Past the reservation's end nothing is in its way.
            ZvClock::drive((static_cast<long long>(res->periodEnd()) + 1) * 1000000LL);
            for (int cycle = 0; cycle < 3 && s->state_code == Step::STATE_PREEMPTED; cycle++)
                c->getScheduler()->do_dispatching();
            EXPECT_EQ(s->state_code, Step::STATE_RESUME_PENDING) << Step::stateName(s->state_code);
        }
        EXPECT_EQ(trap.count(96), resumes_before + 1);
        moveTo(s, Step::STATE_RUNNING);
        moveTo(s, Step::STATE_COMPLETED);
        ms[0]->removeReservation(res);
        cmReservation::removeFromTree(res);
    }
    onServerList(ms, false);
    // The in-process negotiator's own scheduler again for the tests that follow.
    c->setScheduler(new HoldandDefer(32));
    ZvClock::release();
}

// A step removed while pending still runs on its machines until its job queue daemon reports it
// removed: under backfill it keeps counting as running for its user, group and class meanwhile
// (the planner sees its machines taken), under hold-and-defer it stops at once; either way the
// counts end where they began, and the queue check recounts them so at every release.
TEST(MachineAccounting, ARemovedPendingStepCountsAsRunningUntilRemovedUnderBackfillOnly) {
    OrderTrap trap;
    cm *c = theCm();
    bool checks = cm::queue_checks;
    cm::queue_checks = true;
    std::vector<cmMachine *> ms{machine("a1"), machine("a2")};
    int n = 960;
    for (bool backfill : {true, false}) {
        SCOPED_TRACE(backfill ? "backfill" : "hold-and-defer");
        if (backfill)
            c->setScheduler(new Hard(32));
        else
            c->setScheduler(new HoldandDefer(32));
        std::vector<int> before;
        for (LimitRec *r :
             {static_cast<LimitRec *>(c->getUser("ann")), static_cast<LimitRec *>(c->getGroup("staff")),
              static_cast<LimitRec *>(c->getClass("batch"))})
            before.push_back(r ? r->steps_running.real() : 0);
        cmJob *j = makeJob(++n, Step::STATE_PENDING, {"a1", "a2"}, 100, 50);
        {
            // Its node lists its machine usages, as its job queue daemon sends them.
            UiLink<Step> *sc = nullptr;
            UiLink<Node> *nc = nullptr;
            Node *nd = j->getFirstStep(sc)->getFirstNode(nc);
            nd->addMachine("a1");
            nd->addMachine("a2");
        }
        cmStep *s = receive(j);
        ASSERT_NE(s, nullptr);
        ASSERT_TRUE(s->state_code == Step::STATE_PENDING || s->state_code == Step::STATE_STARTING)
            << Step::stateName(s->state_code);
        LimitRec *recs[] = {s->user_rec, s->group_rec, s->class_rec};
        for (size_t i = 0; i < 3; i++) EXPECT_EQ(recs[i]->steps_running.real(), before[i] + 1) << i;
        under([&] { s->terminate("ann", 0); });
        ASSERT_EQ(s->state_code, Step::STATE_REMOVE_PENDING);
        EXPECT_TRUE(s->holdsMachines());
        for (size_t i = 0; i < 3; i++)
            EXPECT_EQ(recs[i]->steps_running.real(), before[i] + (backfill ? 1 : 0)) << i;
        moveTo(s, Step::STATE_REMOVED);
        EXPECT_FALSE(s->holdsMachines());
        for (size_t i = 0; i < 3; i++) EXPECT_EQ(recs[i]->steps_running.real(), before[i]) << i;
    }
    // The in-process negotiator's own scheduler again for the tests that follow.
    c->setScheduler(new HoldandDefer(32));
    cm::queue_checks = checks;
}

TEST(MachineAccounting, PreemptedOrder) {
    cmStep user_hi, user_lo, sys_hi, sys_lo;
    user_hi.q_sysprio = sys_hi.q_sysprio = 10;
    user_lo.q_sysprio = sys_lo.q_sysprio = 1;
    sys_hi.preemptingStepId = sys_lo.preemptingStepId = "m3.1.0";
    const struct {
        cmStep *a, *b;
        bool before;
    } cases[] = {
        {&user_lo, &sys_hi, true},   {&sys_hi, &user_lo, false}, {&user_hi, &user_lo, true},
        {&user_lo, &user_hi, false}, {&sys_hi, &sys_lo, true},   {&sys_lo, &sys_hi, false},
    };
    for (const auto &k : cases) EXPECT_EQ(cm::preemptedBefore(k.a, k.b), k.before);
}

// The job says whether its steps are interactive: an interactive job's steps arrive marked for
// the schedulers' machine-mode tests, and a batch step cannot claim the mark for itself.
TEST(MachineAccounting, AnInteractiveJobsStepsArriveMarkedInteractive) {
    OrderTrap trap;
    cmJob *inter = makeJob(910, Step::STATE_IDLE, {});
    inter->job_type = Job::INTERACTIVE;
    cmStep *s = receive(inter);
    ASSERT_NE(s, nullptr);
    EXPECT_NE(s->step_flags & Step::INTERACTIVE, 0u);
    cmJob *batch = makeJob(911, Step::STATE_IDLE, {});
    UiLink<Step> *cur = nullptr;
    batch->getFirstStep(cur)->step_flags |= Step::INTERACTIVE;
    cmStep *b = receive(batch);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->step_flags & Step::INTERACTIVE, 0u);
    report(s, Step::STATE_REMOVED);
    report(b, Step::STATE_REMOVED);
}

// A checkpoint's start takes a running step out of both wall-clock queues; its end 90 seconds
// later pushes both end times by 90 seconds and puts the step back in both.
TEST(MachineAccounting, ACheckpointsTimeIsKeptOffTheWallClockLimits) {
    cm *c = theCm();
    ZvClock::drive(1820000000LL * 1000000LL);
    cmStep *s = receive(makeJob(601, Step::STATE_RUNNING, {"a1"}, 1000, 500));
    ASSERT_NE(s, nullptr);
    auto apply = [&](int event, int start, int end) {
        CmCkptUpdateData *u = new CmCkptUpdateData();
        u->get_ref(nullptr);
        u->step_id = s->id();
        u->event = event;
        u->start_time = start;
        u->end_time = end;
        c->lockQueues("test");
        s->contextLock();
        u->processData(s);
        s->contextUnLock();
        c->unlockQueues("test");
        u->rel_ref(nullptr);
    };
    apply(CkptUpdateData::STARTED, 1820000000, 0);
    c->lockQueues("test");
    EXPECT_FALSE(c->wallclockHard().holds(s));
    EXPECT_FALSE(c->wallclockSoft().holds(s));
    c->unlockQueues("test");
    ZvClock::advance_ms(90 * 1000LL);
    apply(CkptUpdateData::ENDED, 1820000000, 1820000090);
    c->lockQueues("test");
    EXPECT_EQ(s->expected_end_time, 1820001090LL);
    EXPECT_EQ(s->soft_limit_end_time, 1820000590LL);
    EXPECT_TRUE(c->wallclockHard().holds(s));
    EXPECT_TRUE(c->wallclockSoft().holds(s));
    c->unlockQueues("test");
    report(s, Step::STATE_COMPLETED);
    ZvClock::release();
}
