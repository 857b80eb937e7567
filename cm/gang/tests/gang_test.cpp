// The gang scheduler in one process, on machines put on the server list by hand with a driven
// clock: the machines' rows, the disjoint sets, the slot search's level choice, the cycle's top dog
// and backfill, and the accounting of a gang step's start and end.
#include "gang/Gang.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ClassRec.h"
#include "TestLog.h"
#include "cm.h"
#include "cmJob.h"
#include "cmMachine.h"
#include "cmStep.h"
#include "config/ConfigGeneration.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "fwork/OutboundTransAction.h"
#include "log/dprintf.h"
#include "machine/RunClassRec.h"
#include "machine/ServerPath.h"
#include "model/job/Credential.h"
#include "model/job/Node.h"
#include "model/job/NodeMachineUsage.h"
#include "model/job/Status.h"
#include "model/job/StepVars.h"
#include "model/job/Task.h"
#include "model/machine/GangSchedulingMatrix.h"
#include "model/machine/Machine.h"
#include "model/machine/NodeSchedule.h"
#include "model/machine/RSetReq.h"
#include "model/machine/ZvAdapterUsage.h"
#include "sched/Accumulator.h"
#include "tests/CmInProcess.h"
#include "tests/DrivenClock.h"
#include "thread/ZvClock.h"
#include "trans/GangMatrixOut.h"
#include "trans/PreemptJobOutboundTransaction.h"

namespace {

cm *gangCm() {
    static cm *c = [] {
        ConfigGeneration *g = new ConfigGeneration();
        g->loadText(
            "MACHINE_LIST = m2 m3 m4 m5 m6 m7 m8\nSCHEDULER_TYPE = GANG\nNEGOTIATOR_INTERVAL = 0\n"
            "NEGOTIATOR_REMOVE_COMPLETED = 3600\nNEGOTIATOR_RESCAN_QUEUE = 60\nMACHPRIO = 0 - LoadAvg\n"
            "GANG_MATRIX_NODE_SUBSET_SIZE = 2\n",
            "default: type = user\n  maxjobs = -1\nann: type = user\n  max_queued = -1\n", "m2");
        ZvConfig::install(g);
        cm::queue_checks = true;
        cm *p = new cm();
        zvcmtest::routeOrdersByCase();
        EXPECT_EQ(p->init_params(), 0);
        return p;
    }();
    return c;
}
Gang *gang() { return dynamic_cast<Gang *>(gangCm()->getScheduler()); }

cmMachine *gangSchedd() {
    static cmMachine *m = [] {
        gangCm();
        cmMachine *mm = dynamic_cast<cmMachine *>(Machine::get_machine("m2"));
        mm->machineLock("test");
        mm->set(cmMachine::SCHEDD_UP, true);
        mm->machineUnlock("test");
        return mm;
    }();
    return m;
}

// A step of nodes (min, max instances) with a hard limit; tasks > 1 give one instance that many
// initiators.
struct GStep {
    GStep(std::vector<std::pair<int, int>> n, long long w = 1000, int t = 1, int b = 0, int f = 0)
        : nodes(std::move(n)), wall(w), tasks(t), blocking(b), factor(f) {}
    std::vector<std::pair<int, int>> nodes;
    long long wall;
    int tasks, blocking, factor;
    std::string cls = "g";
    std::vector<std::string> hosts;
    unsigned int flags = 0;
    std::string geometry;
    long long memory = 0;         // ConsumableMemory per task
    std::vector<int> node_tasks;  // tasks of each node (else tasks)
};

cmJob *gangJob(int n, const std::vector<GStep> &steps) {
    cmJob *j = dynamic_cast<cmJob *>(Job::allocate());
    j->job_no = n;
    j->schedd_host = "m2";
    Credential *cr = Credential::allocate();
    cr->uname = "ann";
    j->setCredential(cr);
    for (size_t i = 0; i < steps.size(); i++) {
        JobStep *s = static_cast<JobStep *>(Step::allocate());
        s->step_no = static_cast<int>(i);
        s->_id = string::format("m2.%d.%d", n, static_cast<int>(i));
        s->name = string::format("s%d", static_cast<int>(i));
        s->state_code = Step::STATE_IDLE;
        s->stepVars()->class_name = steps[i].cls.c_str();
        s->step_flags |= steps[i].flags;
        for (const std::string &h : steps[i].hosts) s->host_list.insert(string(h.c_str()));
        s->stepVars()->wallClockLimit = steps[i].wall;
        s->stepVars()->blocking = steps[i].blocking;
        s->stepVars()->blocking_factor = steps[i].factor;
        if (!steps[i].geometry.empty()) s->task_geometry = steps[i].geometry.c_str();
        for (auto [mn, mx] : steps[i].nodes) {
            Node *nd = Node::allocate();
            nd->minInstances = mn;
            nd->maxInstances = mx;
            Task *t = Task::allocate();
            size_t at = static_cast<size_t>(s->nodes->count());
            t->num_tasks = at < steps[i].node_tasks.size() ? steps[i].node_tasks[at] : steps[i].tasks;
            if (steps[i].memory > 0) t->addResourceReq("ConsumableMemory", steps[i].memory);
            nd->tasks->append(t);
            s->nodes->append(nd);
        }
        j->addStep(s);
    }
    j->get_ref(nullptr);
    j->received_new = true;
    return j;
}

// The machines of RowOperations and SetCountsMergeAndBisect stand for themselves, without the
// name service.
Machine::ResolveFcn realResolve = nullptr;
bool resolveHere(const char *name, string &official, Vector<string> &addrs) {
    if (strncmp(name, "row", 3) == 0 || strncmp(name, "set", 3) == 0) return false;
    return realResolve ? realResolve(name, official, addrs) : false;
}

cmStep *stepOf(int n, int k = 0) { return gangCm()->findStep(string::format("m2.%d.%d", n, k)); }

class GangTest : public InProcessTest {
protected:
    void SetUp() override {
        // Set once, before the negotiator's threads start: they read it unlocked.
        if (!realResolve) {
            realResolve = Machine::resolveHost;
            Machine::resolveHost = &resolveHere;
        }
        c = gangCm();
        gangSchedd();
        saved = zvcmtest::caseOrders();
        zvcmtest::caseOrders() = &keepOrder;
        // Driven from the real time: its release at the end moves no timer.
        ZvClock::drive(std::chrono::duration_cast<std::chrono::microseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count());
    }
    void TearDown() override {
        // The register of matrices sent goes empty: a case's matrices may commit far ahead on the
        // clock it moved, and share a commit time with the next case's.
        MatrixManager &mm = gang()->matrixManager();
        for (GangSchedulingMatrix *m : mm.matrices()) {
            if (GangSchedulingMatrix *taken = mm.remove(m->identifier())) taken->rel_ref(nullptr);
            m->rel_ref(nullptr);
        }
        endTest();
    }
    // An execute machine of cpus CPUs and starters initiators of class "g" on the server list
    // (unless off: then the negotiator knows it, as one that is down).
    cmMachine *node(const char *name, int cpus, int starters, const char *cls = "g", bool on_path = true) {
        cmMachine *m = dynamic_cast<cmMachine *>(Machine::get_machine(name));
        ClassRec *g = c->getClass(cls);
        m->machineLock("test");
        m->set_cpus(cpus);
        m->max_starters = starters;
        // Only this class here: an earlier test's classes get no initiators.
        for (auto &e : m->runclasspath) e.second->max_count = 0;
        RunClassRec *rc = m->get_runclass(g);
        rc->max_count = starters;
        rc->count.setReal(0);
        m->steps_running.setReal(0);
        m->tasks_running.setReal(0);
        m->exclusive_use.setReal(0);
        m->recovery_initiators = 0;
        // Reported with every running step known.
        m->set(cmMachine::SERVERPATH_CHANGE | cmMachine::ASSIGNED_IN_CYCLE | cmMachine::NOT_VERIFIED, false);
        m->serverpath_machprio = 0;
        m->max_mpl_cnt = 0;
        m->set_gang_row();
        m->machineUnlock("test");
        if (!on_path) return m;
        ServerPath &sp = c->serverPath();
        sp.writeLock("test");
        sp.insert(m);
        sp.unlock("test");
        return m;
    }
    void add(cmJob *j) {
        jobs.push_back(j->job_no);
        std::vector<cmJob *> list{j};
        c->lockQueues("test");
        c->process_received_steps(list, gangSchedd());
        c->unlockQueues("test");
    }
    void cycle() { c->getScheduler()->do_dispatching(); }
    void end(cmStep *s) {
        c->lockQueues("test");
        c->dequeue_step(s);
        s->changeState(Step::STATE_COMPLETED);
        c->enqueue_step(s);
        c->unlockQueues("test");
    }
    // Column 0 of the machine's level taken by (or given back from) another step.
    void holdCell(cmMachine *m, int level, cmStep *x, bool take) {
        c->lockQueues("test");
        m->machineLock("test");
        if (take) {
            m->assigned_steps.insert(x);
            m->consumeGangMatrixSlot(0, level, x);
        } else {
            m->releaseGangMatrixSlot(0, level);
            m->assigned_steps.erase(x);
        }
        m->machineUnlock("test");
        c->unlockQueues("test");
    }
    int cells(cmMachine *m, cmStep *s) {
        int n = 0;
        m->machineLock("test");
        for (int l = 0; l < m->currentMPL(); l++)
            for (int k = 0; k < m->max_smp_tasks; k++)
                if (m->queryGangMatrixSlot(k, l) == s) n++;
        m->machineUnlock("test");
        return n;
    }
};

}  // namespace

TEST_F(GangTest, StartsWithOneEmptySetOfDomainZero) {
    ASSERT_NE(gang(), nullptr);
    EXPECT_EQ(c->getScheduler()->kind(), Scheduler::GANG);
    EXPECT_GE(gang()->sets().size(), 1u);
    EXPECT_EQ(gang()->NumberOfBits % 32, 0);
    EXPECT_GE(gang()->NumberOfBits, c->machineCount());
}

// The row of a machine: levels per CPU column, the lowest level with a free column. On machines of
// its own: the levels other cases' cycles raised stay on their machines.
TEST_F(GangTest, RowOperations) {
    cmMachine *m = node("row7", 2, 6);
    EXPECT_EQ(m->max_smp_tasks, 2);
    EXPECT_EQ(m->max_mpl_cnt, 3);  // ceil(6 / 2)
    cmStep *a = new cmStep();
    a->_id = "x.1.0";
    c->lockQueues("test");
    m->machineLock("test");
    m->assigned_steps.insert(a);
    for (int l = 0; l < 3; l++)
        for (int k = 0; k < 2; k++) m->consumeGangMatrixSlot(k, l, a);
    EXPECT_EQ(m->currentMPL(), 3);
    EXPECT_EQ(m->getLowestAvailableMPL(), 3);
    m->releaseGangMatrixSlot(0, 1);
    EXPECT_EQ(m->getLowestAvailableMPL(), 1);
    EXPECT_EQ(m->queryGangMatrixSlot(0, 7), nullptr);  // beyond the column's levels
    // A cell whose step left the machine reads free: no cell reaches a step that is gone.
    m->assigned_steps.erase(a);
    EXPECT_EQ(m->queryGangMatrixSlot(1, 0), nullptr);
    EXPECT_EQ(m->getLowestAvailableMPL(), 0);
    m->setCurrentMPL(2);  // never lowers
    EXPECT_EQ(m->currentMPL(), 3);
    m->machineUnlock("test");
    c->unlockQueues("test");
    delete a;

    cmMachine *none = node("row8", 2, 0);
    none->machineLock("test");
    EXPECT_EQ(none->max_mpl_cnt, 0);
    none->setCurrentMPL(3);
    EXPECT_EQ(none->max_smp_tasks, 2);
    none->machineUnlock("test");
    cmMachine *one = node("row6", 1, 2);  // one CPU, two starters: two levels
    EXPECT_EQ(one->max_mpl_cnt, 2);
    // Left without initiators, so no later case counts them.
    for (cmMachine *x : {m, one}) {
        x->machineLock("test");
        x->max_starters = 0;
        x->get_runclass(c->getClass("g"))->max_count = 0;
        x->machineUnlock("test");
    }
}

TEST(GangSets, MergeSubsetBySize) {
    struct Case {
        int target;
        std::vector<int> sizes;
        std::vector<int> groups;
    };
    const Case cases[] = {
        {4, {5, 3, 2, 1}, {5, 4}},  // {5}, {3, 1}; the 2 finds nothing left and is dropped
        {4, {3, 3}, {6}},           // the last one left closes the group
        {4, {1, 2}, {}},
        {2, {2, 2}, {2, 2}},
    };
    for (const Case &k : cases) {
        std::vector<BitVector> in, out;
        std::vector<int> out_n;
        int bit = 0;
        for (int n : k.sizes) {
            BitVector v(64);
            for (int i = 0; i < n; i++) v.set(bit++);
            in.push_back(v);
        }
        int r = Gang::merge_subset_by_size(k.target, in, k.sizes, out, out_n);
        EXPECT_EQ(out_n, k.groups) << "target " << k.target;
        EXPECT_EQ(r, k.groups.empty() ? 0 : 1);
        for (size_t i = 0; i < out.size(); i++) EXPECT_EQ(out[i].ones(), out_n[i]);
    }
}

// Two 2-node steps fill both levels of two one-CPU nodes; a third waits until one ends, then takes
// the level it freed. Every way out gives the cells and the set's columns back.
TEST_F(GangTest, TwoStepsFillBothLevelsAThirdWaits) {
    cmMachine *a = node("m3", 1, 2);
    cmMachine *b = node("m4", 1, 2);
    add(gangJob(4201, {{{{2, 2}}}, {{{2, 2}}}, {{{2, 2}}}}));
    cycle();
    cmStep *s0 = stepOf(4201, 0), *s1 = stepOf(4201, 1), *s2 = stepOf(4201, 2);
    EXPECT_EQ(s0->state_code, Step::STATE_PENDING);
    EXPECT_EQ(s1->state_code, Step::STATE_PENDING);
    EXPECT_EQ(s2->state_code, Step::STATE_IDLE);
    std::vector<int> levels{s0->mplID(), s1->mplID()};
    std::sort(levels.begin(), levels.end());
    EXPECT_EQ(levels, (std::vector<int>{0, 1}));
    for (cmMachine *m : {a, b}) {
        EXPECT_EQ(cells(m, s0), 1);
        EXPECT_EQ(cells(m, s1), 1);
        EXPECT_EQ(m->tasks_running.real(), 2);
    }
    int freed = s0->mplID();
    cycle();  // still full
    EXPECT_EQ(s2->state_code, Step::STATE_IDLE);
    end(s0);
    EXPECT_EQ(cells(a, s0), 0);
    EXPECT_EQ(a->tasks_running.real(), 1);
    cycle();
    EXPECT_EQ(s2->state_code, Step::STATE_PENDING);
    EXPECT_EQ(s2->mplID(), freed);
    end(s1);
    end(s2);
    for (cmMachine *m : {a, b}) {
        EXPECT_EQ(m->tasks_running.real(), 0);
        EXPECT_EQ(m->steps_running.real(), 0);
        m->machineLock("test");
        EXPECT_EQ(m->getLowestAvailableMPL(), 0);
        EXPECT_EQ(m->freeGangColumns(0) + m->freeGangColumns(1), 2);
        m->machineUnlock("test");
    }
    // The next count of the set sees every column free again.
    cycle();
    Gang *g = gang();
    g->lockSets("test");
    Gdisjset *set = g->setOf(a->index);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->freeCpus(0), 2);
    EXPECT_EQ(set->freeCpus(1), 2);
    EXPECT_EQ(set->set_avail_mpl, 0);
    g->unlockSets("test");
}

// Three nodes asked of two (a third machine of the class is down): the step waits, nothing is
// charged.
TEST_F(GangTest, MoreNodesThanMachinesWaits) {
    cmMachine *a = node("m3", 1, 2);
    node("m4", 1, 2);
    node("m5", 1, 2, "g", false);
    add(gangJob(4202, {{{{3, 3}}}}));
    cycle();
    EXPECT_EQ(stepOf(4202)->state_code, Step::STATE_IDLE);
    EXPECT_EQ(a->tasks_running.real(), 0);
}

// A top dog on three nodes, two of them busy until t+100: a later step that would still run at
// t+200 on the free node waits, one that ends by t+50 starts there.
TEST_F(GangTest, TopDogReservesOthersBackfillAroundIt) {
    zvtest::TestLog tl(D_NEGOTIATE | D_FULLDEBUG);
    node("m3", 1, 1);
    node("m4", 1, 1);
    cmMachine *free = node("m5", 1, 1);
    GStep busy{{{2, 2}}, 100};
    add(gangJob(4203, {busy}));
    cycle();
    ASSERT_EQ(stepOf(4203)->state_code, Step::STATE_PENDING);
    GStep top{{{3, 3}}, 1000}, longer{{{1, 1}}, 200}, shorter{{{1, 1}}, 50};
    add(gangJob(4204, {top, longer, shorter}));
    cycle();
    EXPECT_EQ(stepOf(4204, 0)->state_code, Step::STATE_IDLE);
    EXPECT_EQ(stepOf(4204, 1)->state_code, Step::STATE_IDLE);
    EXPECT_EQ(stepOf(4204, 2)->state_code, Step::STATE_PENDING);
    EXPECT_EQ(cells(free, stepOf(4204, 2)), 1);
    EXPECT_FALSE(tl.matching("Step m2.4204.0 can't start. Reserve nodes").empty());
}

// A step without a hard limit cannot be planned: refused on arrival with its reason.
TEST_F(GangTest, WallClockLimitIsRequired) {
    node("m3", 1, 2);
    add(gangJob(4205, {{{{1, 1}}, -1}}));
    cmStep *s = stepOf(4205);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->state_code, Step::STATE_NOTRUN);
    EXPECT_NE(std::string(s->negotiator_messages.c_str()).find("2544-851"), std::string::npos);
}

// Packing places all tasks at one level on the machines with the most room; a blocking factor
// hands out blocks with one smaller remainder.
TEST_F(GangTest, PackingAndBlocking) {
    cmMachine *a = node("m3", 4, 4);
    cmMachine *b = node("m4", 2, 2);
    GStep pack{{{5, 5}}, 500, 1, 1, 0};
    add(gangJob(4206, {pack}));
    cycle();
    cmStep *p = stepOf(4206);
    ASSERT_EQ(p->state_code, Step::STATE_PENDING);
    EXPECT_EQ(cells(a, p) + cells(b, p), 5);
    EXPECT_EQ(cells(a, p), 4);
    end(p);
    GStep block{{{5, 5}}, 500, 1, 2, 2};  // blocks of 2, remainder 1
    add(gangJob(4207, {block}));
    cycle();
    cmStep *q = stepOf(4207);
    ASSERT_EQ(q->state_code, Step::STATE_PENDING);
    EXPECT_EQ(cells(a, q) + cells(b, q), 5);
    end(q);
    GStep zero{{{2, 2}}, 500, 1, 2, 0};  // a blocking factor below 1 is never placed
    add(gangJob(4208, {zero}));
    cycle();
    EXPECT_EQ(stepOf(4208)->state_code, Step::STATE_IDLE);
}

// A partial level with more machines must not hide a later level that fits every minimum.
TEST_F(GangTest, FittingLevelWinsOverALargerPartialOne) {
    std::vector<cmMachine *> ms{node("m3", 2, 4), node("m4", 2, 4), node("m5", 2, 4), node("m6", 2, 4)};
    cmStep *filler = new cmStep();
    filler->_id = "x.2.0";
    c->lockQueues("test");
    for (cmMachine *m : ms) {
        m->machineLock("test");
        m->assigned_steps.insert(filler);
        m->consumeGangMatrixSlot(0, 0, filler);  // one column of two used at level 0
        m->setCurrentMPL(2);
        m->machineUnlock("test");
    }
    c->unlockQueues("test");
    // Node 0: one instance of two initiators; node 1: two to four of one.
    cmJob *j = gangJob(4209, {{{{1, 1}, {2, 4}}, 500}});
    jobs.push_back(4209);
    {
        UiLink<Node> *nc = nullptr;
        UiLink<Step> *sc = nullptr;
        Step *st = j->getFirstStep(sc);
        Node *n0 = st->getFirstNode(nc);
        UiLink<Task> *tc = nullptr;
        n0->getFirstTask(tc)->num_tasks = 2;
    }
    std::vector<cmJob *> list{j};
    c->lockQueues("test");
    c->process_received_steps(list, gangSchedd());
    c->unlockQueues("test");
    cmStep *s = stepOf(4209);
    Gang *g = gang();
    BitVector select(g->NumberOfBits);
    Accumulator acc(2), work(2);
    for (int p = 0; p < 2; p++)
        for (cmMachine *m : ms) {
            select.set(m->index);
            auto al = std::make_unique<Machine_Allocation>();
            al->machine = m;
            acc.run_list[p].push_back(std::move(al));
        }
    ServerPath &sp = c->serverPath();
    sp.writeLock("test");
    c->lockQueues("test");
    int rc = g->schedule_gang_slot(s, select, &acc, 0, 2, &work);
    c->unlockQueues("test");
    sp.unlock("test");
    // Level 0: node 0 finds no two free columns, node 1 takes all four (partial, count 4).
    // Level 1: node 0 one machine, node 1 three (fits, count 4).
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(work.mpl_id, 1);
    EXPECT_EQ(work.run_list[0].size(), 1u);
    EXPECT_EQ(work.run_list[1].size(), 3u);
    c->lockQueues("test");
    for (cmMachine *m : ms) {
        m->machineLock("test");
        m->assigned_steps.erase(filler);
        m->machineUnlock("test");
    }
    c->unlockQueues("test");
    delete filler;
}

// A set's free columns per level follow the steps that start and leave; its lowest free level is
// the lowest level that still has a free column. Merging takes the other set's nodes; a bisection
// moves nodes to a new set of the same domain. On machines of its own, as RowOperations.
TEST_F(GangTest, SetCountsMergeAndBisect) {
    cmMachine *a = node("set7", 2, 6);  // two columns, three levels
    cmMachine *b = node("set8", 2, 6);
    cmMachine *x = node("set6", 1, 1);
    Gang *g = gang();
    g->lockSets("test");
    Gdisjset s(g->NumberOfBits);
    s.set_class_domain = 3;
    s.set_node_add(std::vector<cmMachine *>{a, b});
    EXPECT_EQ(s.set_nodes, 2);
    EXPECT_EQ(s.set_cpus, 4);
    EXPECT_EQ(s.set_max_mpl_cnt, 3);
    EXPECT_EQ(s.set_avail_mpl, 0);
    for (int l = 0; l < 3; l++) EXPECT_EQ(s.freeCpus(l), 4) << l;
    s.set_mpl_update(2, -1, -1);  // a step at level 2: three levels in use
    EXPECT_EQ(s.set_cur_mpl_cnt, 3);
    s.set_mpl_update(0, -4, -2);  // level 0 full: the lowest level with room is 1
    EXPECT_EQ(s.set_avail_mpl, 1);
    s.set_mpl_update(0, 4, 2);  // it leaves
    EXPECT_EQ(s.set_avail_mpl, 0);
    EXPECT_EQ(s.freeCpus(0), 4);
    s.set_mpl_update(0, 0, 0);  // no node change: only the count moves
    EXPECT_EQ(s.freeCpus(0), 4);

    Gdisjset other(g->NumberOfBits);
    other.set_node_add(std::vector<cmMachine *>{x});
    s.set_merge(&other);
    EXPECT_TRUE(s.holds(x->index));
    EXPECT_EQ(s.set_nodes, 3);
    EXPECT_EQ(x->max_mpl_cnt, 3);  // raised to the set's levels
    BitVector part(g->NumberOfBits);
    part.set(x->index);
    Gdisjset *split = s.set_bisect(part);
    EXPECT_FALSE(s.holds(x->index));
    EXPECT_TRUE(split->holds(x->index));
    EXPECT_EQ(split->set_class_domain, 3);
    EXPECT_EQ(s.set_nodes, 2);
    delete split;
    g->unlockSets("test");
    for (cmMachine *m : {a, b, x}) {
        m->machineLock("test");
        m->max_starters = 0;
        m->get_runclass(c->getClass("g"))->max_count = 0;
        m->machineUnlock("test");
    }
}

// A report may drop a class after the step's maps were made: the commit is refused (logged),
// nothing is charged and no cell is taken.
TEST_F(GangTest, CommitRefusedWhenAMachineLostTheClass) {
    zvtest::TestLog tl(D_ALWAYS);
    cmMachine *a = node("m3", 1, 2);
    cmMachine *b = node("m4", 1, 2);
    add(gangJob(4210, {{{{2, 2}}}}));
    cmStep *s = stepOf(4210);
    b->machineLock("test");
    auto it = b->runclasspath.find("g");
    ASSERT_NE(it, b->runclasspath.end());
    RunClassRec *dropped = it->second;
    b->runclasspath.erase(it);
    b->machineUnlock("test");
    Accumulator acc(1);
    for (cmMachine *m : {a, b}) {
        auto al = std::make_unique<Machine_Allocation>();
        al->machine = m;
        acc.run_list[0].push_back(std::move(al));
    }
    acc.mpl_id = 0;
    c->lockQueues("test");
    EXPECT_EQ(gang()->assign_step(s, &acc, 0, 0), -1);
    c->unlockQueues("test");
    EXPECT_FALSE(tl.matching("no longer has class g for step m2.4210.0").empty());
    EXPECT_FALSE(s->holdsMachines());
    EXPECT_EQ(a->tasks_running.real(), 0);
    EXPECT_EQ(cells(a, s), 0);
    b->machineLock("test");
    b->runclasspath["g"] = dropped;
    b->machineUnlock("test");
}

// Two domains: the first one's top dog is blocked and reserved; the other domain's first step is
// still its own top dog and starts. A host list places a step on the machines it names.
TEST_F(GangTest, SecondDomainAndHostList) {
    node("m3", 1, 1);
    node("m4", 1, 1);
    cmMachine *other = node("m5", 1, 1, "h");
    c->getClass("h")->domain = 1;
    c->getClass("g")->domain = 0;
    GStep busy{{{1, 1}}, 100};
    busy.hosts = {"m3"};
    add(gangJob(4211, {busy}));
    cycle();
    ASSERT_EQ(stepOf(4211)->state_code, Step::STATE_PENDING);
    EXPECT_EQ(cells(dynamic_cast<cmMachine *>(Machine::get_machine("m3")), stepOf(4211)), 1);
    GStep top{{{2, 2}}, 1000}, h{{{1, 1}}, 1000};
    h.cls = "h";
    add(gangJob(4212, {top, h}));
    cycle();
    EXPECT_EQ(stepOf(4212, 0)->state_code, Step::STATE_IDLE);
    EXPECT_EQ(stepOf(4212, 1)->state_code, Step::STATE_PENDING);
    EXPECT_EQ(cells(other, stepOf(4212, 1)), 1);
    c->getClass("h")->domain = 0;
    // An immediate step naming a machine the cluster does not have is told why, and only that.
    GStep imm{{{1, 1}}, 100};
    imm.hosts = {"nosuch"};
    imm.flags = Step::IMMEDIATE;
    add(gangJob(4213, {imm}));
    cycle();
    cmStep *s = stepOf(4213);
    EXPECT_EQ(s->state_code, Step::STATE_NOTRUN);
    std::string why = s->negotiator_messages.c_str();
    EXPECT_NE(why.find("2544-860 Machine nosuch in hostlist is not in the cluster"), std::string::npos)
        << why;
    EXPECT_EQ(why.find("2544-870"), std::string::npos) << why;
}

// A blocking top dog that does not fit now reserves blocks for when the running steps end: a short
// step still starts beside it, a long one waits.
TEST_F(GangTest, BlockingTopDogReservesFutureBlocks) {
    zvtest::TestLog tl(D_NEGOTIATE);
    node("m3", 2, 2);
    node("m4", 2, 2);
    GStep busy{{{1, 1}}, 100, 2};  // two initiators: m3 full until t+100
    busy.hosts = {"m3"};
    add(gangJob(4214, {busy}));
    cycle();
    ASSERT_EQ(stepOf(4214)->state_code, Step::STATE_PENDING);
    GStep top{{{4, 4}}, 1000, 1, 2, 2}, longer{{{1, 1}}, 200}, shorter{{{1, 1}}, 50};
    add(gangJob(4215, {top, longer, shorter}));
    cycle();
    EXPECT_EQ(stepOf(4215, 0)->state_code, Step::STATE_IDLE);
    EXPECT_FALSE(tl.matching("found 1 future slots (in blocks of 2 tasks)").empty());
    EXPECT_FALSE(tl.matching("Gang: step m2.4215.0 is the top dog of domain").empty());
    EXPECT_EQ(stepOf(4215, 1)->state_code, Step::STATE_IDLE);
    EXPECT_EQ(stepOf(4215, 2)->state_code, Step::STATE_PENDING);
}

// ----- the matrices on their way to the nodes -----

namespace {

std::vector<DeliverGangSchedulingMatrixOut *> pushes() {
    std::vector<DeliverGangSchedulingMatrixOut *> v;
    for (OutboundTransAction *t : keptOrdersNow())
        if (auto *d = dynamic_cast<DeliverGangSchedulingMatrixOut *>(t)) v.push_back(d);
    return v;
}
int countOf(int number) {
    int n = 0;
    for (OutboundTransAction *t : keptOrdersNow()) n += t->number() == number;
    return n;
}
std::string cellText(GangSchedulingMatrix *m, const char *node, int cpu, int level) {
    NodeSchedule *row = m->getNodeSchedule(node);
    TimeSlice *t = nullptr;
    if (!row || row->getTimeSlice(cpu, level, t) != 0) return "none";
    return t->step.c_str();
}

}  // namespace

TEST_F(GangTest, ACycleThatChangesRowsPushesTheSetsMatrixToEachNodeCommittingAfterTheDelay) {
    node("m3", 1, 2);
    node("m4", 1, 2);
    add(gangJob(4301, {{{{2, 2}}}, {{{2, 2}}}}));
    cycle();
    cmStep *s0 = stepOf(4301, 0), *s1 = stepOf(4301, 1);
    ASSERT_EQ(s0->state_code, Step::STATE_PENDING);
    // One push per node of the set (machines of earlier tests may still be members).
    std::vector<DeliverGangSchedulingMatrixOut *> p = pushes();
    ASSERT_GE(p.size(), 2u);
    GangSchedulingMatrix *m = p[0]->matrix();
    EXPECT_EQ(static_cast<int>(p.size()), m->nodeCount());
    for (auto *d : p) EXPECT_EQ(d->matrix(), m);
    size_t pushed = p.size();
    // Without level delays the commit is at least a second away; the slice length is the
    // setting's.
    EXPECT_GE(m->identifier(), ZvClock::seconds() + 1);
    EXPECT_EQ(m->sliceLength(), 60);
    // At a slice's start counted from the epoch, the origin of every matrix's turns.
    EXPECT_EQ(m->identifier() % 60, 0);
    EXPECT_EQ(m->phaseOrigin(), 0);
    for (const char *n : {"m3", "m4"}) {
        EXPECT_EQ(cellText(m, n, 0, s0->mplID()), std::string(s0->id().c_str()));
        EXPECT_EQ(cellText(m, n, 0, s1->mplID()), std::string(s1->id().c_str()));
    }
    // Registered; a cycle that changes nothing pushes nothing.
    GangSchedulingMatrix *taken = gang()->matrixManager().remove(m->identifier());
    EXPECT_EQ(taken, m);
    if (taken) taken->rel_ref(nullptr);
    cycle();
    EXPECT_EQ(pushes().size(), pushed);
}

// Pushes 1.8 s apart: each commits at the first slice start at or after now + D, never later for
// the pushes before it, carries its first send's second as its key, and the register keeps only
// the matrices that still rule some node (one per commit time here), however many go out.
TEST_F(GangTest, PushesCommitAtTheFirstSliceStartAfterTheDelayAndTheRegisterStaysSmall) {
    Gang *g = gang();
    // The daemon's machine set-up names the machines to the register; this one runs none.
    for (const char *n : {"m3", "m4", "m5", "m6"}) {
        cmMachine *m = dynamic_cast<cmMachine *>(Machine::get_machine(n));
        g->addMachine(m->index, m);
    }
    struct {
        double level_delay;
        long long d;
    } rows[] = {{0.0, 1}, {10.0, 20}};
    for (auto &r : rows) {
        for (const char *n : {"m3", "m4"})
            Machine::get_machine(n)->set_hierarchical_level_delay(r.level_delay);
        // Earlier tests' matrices still to come stay until they commit.
        size_t most = 0, before = g->matrixManager().size();
        for (int i = 0; i < (r.d == 1 ? 1000 : 50); i++) {
            GangSchedulingMatrix *m = new GangSchedulingMatrix(60, 0);
            m->get_ref(nullptr);
            for (const char *n : {"m3", "m4"}) m->addNode(string(n), new NodeSchedule(n));
            long long now = ZvClock::seconds();
            g->do_matrix_send(m);
            long long want = (now + r.d + 59) / 60 * 60;
            ASSERT_EQ(m->identifier(), want) << "push " << i << " at " << now << " delay " << r.d;
            ASSERT_EQ(m->orderKey(), now);
            m->rel_ref(nullptr);
            if (i >= 100 || r.d > 1) most = std::max(most, g->matrixManager().size());
            ZvClock::advance_ms(1800);
        }
        // The one in force and those to come (two commit times apart by a slice at most).
        EXPECT_LE(most, r.d == 1 ? 3u : before + 3u) << r.d;
    }
    for (const char *n : {"m3", "m4"}) Machine::get_machine(n)->set_hierarchical_level_delay(0.0);
    // Named by its commit alone, the matrix of the highest key is meant.
    long long now = ZvClock::seconds();
    GangSchedulingMatrix *a = new GangSchedulingMatrix(60, 0), *b = new GangSchedulingMatrix(60, 0);
    a->get_ref(nullptr);
    b->get_ref(nullptr);
    a->addNode(string("m5"), new NodeSchedule("m5"));
    b->addNode(string("m6"), new NodeSchedule("m6"));
    a->orderKey(static_cast<int>(now - 1));
    g->do_matrix_send(a);
    g->do_matrix_send(b);
    ASSERT_EQ(a->identifier(), b->identifier());
    EXPECT_EQ(g->matrixManager().remove(a->identifier()), b);
    EXPECT_EQ(g->matrixManager().remove(a->identifier()), a);
    for (GangSchedulingMatrix *m : {a, b}) {
        m->rel_ref(nullptr);  // the register's
        m->rel_ref(nullptr);
    }
}

// A member whose running steps are not all known (back from being down) has no true row: the
// push leaves it out (its node keeps the matrix it has) and sends it once it is known.
TEST_F(GangTest, AMachineNotYetVerifiedIsLeftOutOfThePushUntilItIs) {
    node("m3", 1, 2);
    cmMachine *m4 = node("m4", 1, 2);
    m4->machineLock("test");
    m4->set(cmMachine::NOT_VERIFIED, true);
    m4->machineUnlock("test");
    size_t before = pushes().size();
    add(gangJob(4302, {{{{1, 1}}}, {{{1, 1}}}}));
    cycle();
    std::vector<DeliverGangSchedulingMatrixOut *> p = pushes();
    ASSERT_GT(p.size(), before);
    GangSchedulingMatrix *m = p.back()->matrix();
    EXPECT_NE(m->getNodeSchedule("m3"), nullptr);
    EXPECT_EQ(m->getNodeSchedule("m4"), nullptr);
    m4->machineLock("test");
    m4->set(cmMachine::NOT_VERIFIED, false);
    m4->machineUnlock("test");
    cycle();
    p = pushes();
    // Its change was kept for it: the next cycle sends its row.
    EXPECT_NE(p.back()->matrix()->getNodeSchedule("m4"), nullptr);
}

TEST_F(GangTest, TheTransmissionDelayIsTwiceTheMeanLevelDelayOfMoreThanHalfTheNodes) {
    for (auto [n, d] : std::vector<std::pair<const char *, double>>{{"m5", 0.5}, {"m6", 1.5}, {"m7", 0.0}})
        Machine::get_machine(n)->set_hierarchical_level_delay(d);
    struct {
        std::vector<const char *> nodes;
        double delay;
    } rows[] = {{{"m5", "m6"}, 2.0}, {{"m5", "m6", "m7"}, 2.0}, {{"m5", "m7", "m8"}, -1.0}, {{}, -1.0}};
    for (auto &r : rows) {
        Vector<string> v;
        for (const char *n : r.nodes) v.insert(string(n));
        EXPECT_DOUBLE_EQ(gang()->transmissionDelay(v), r.delay) << r.nodes.size();
    }
    for (const char *n : {"m5", "m6"}) Machine::get_machine(n)->set_hierarchical_level_delay(0.0);
}

TEST_F(GangTest, AFailedPushIsCancelledOnItsNodesAndResentTwiceThenDiscarded) {
    GangSchedulingMatrix *m = new GangSchedulingMatrix(60, 0);
    m->get_ref(nullptr);
    for (const char *n : {"m3", "m4"}) {
        NodeSchedule *row = new NodeSchedule(n);
        row->setTimeSlice(string("m2.1.0"), 1, 0, 0);
        m->addNode(string(n), row);
    }
    Gang *g = gang();
    g->do_matrix_send(m);
    ASSERT_EQ(countOf(104), 2);
    int id = m->identifier(), key = m->orderKey();
    m->rel_ref(nullptr);
    // Unknown: nothing.
    c->failedToSendGangSchedulingMatrix(12345);
    EXPECT_EQ(countOf(106), 0);
    for (int round = 1; round <= 3; round++) {
        c->failedToSendGangSchedulingMatrix(id);
        // A cancellation per node, for the matrix that failed.
        EXPECT_EQ(countOf(106), 2 * round);
        for (OutboundTransAction *t : keptOrdersNow())
            if (auto *x = dynamic_cast<CancelGangSchedulingMatrixOut *>(t)) {
                EXPECT_LE(x->id(), id);
            }
        std::vector<DeliverGangSchedulingMatrixOut *> p = pushes();
        if (round < 3) {
            // A copy with the raised count, committing later, the delay doubled per retry.
            ASSERT_EQ(p.size(), 2u + 2u * round);
            GangSchedulingMatrix *copy = p.back()->matrix();
            EXPECT_EQ(copy->retryCount(), round);
            // The copy keeps the key of the first send.
            EXPECT_EQ(copy->orderKey(), key);
            EXPECT_GE(copy->identifier(), ZvClock::seconds() + (1 << round));
            EXPECT_EQ(cellText(copy, "m4", 0, 0), "m2.1.0");
            id = copy->identifier();
            EXPECT_FALSE(g->broadcast_matrix.load());
        } else {
            EXPECT_EQ(p.size(), 6u);
            EXPECT_TRUE(g->broadcast_matrix.load());
        }
    }
    g->broadcast_matrix = false;
}

TEST_F(GangTest, ANodesRefreshHoldsTheRegisteredMatricesThatNameItNewestFirst) {
    std::vector<GangSchedulingMatrix *> ms;
    for (auto nodes : std::vector<std::vector<const char *>>{{"m3", "m4"}, {"m5"}, {"m4"}}) {
        GangSchedulingMatrix *m = new GangSchedulingMatrix(60, 0);
        m->get_ref(nullptr);
        for (const char *n : nodes) m->addNode(string(n), new NodeSchedule(n));
        ms.push_back(m);
    }
    EXPECT_EQ(SendGangSchedulingMatrixOut("m4", ms, 3, 4).count(), 2);
    EXPECT_EQ(SendGangSchedulingMatrixOut("m6", ms, 3, 4).count(), 0);
    for (GangSchedulingMatrix *m : ms) m->rel_ref(nullptr);
}

// ---------------------------------------------------------------- preemption

namespace {
// Classes "low" and "high" on the machine, each with the machine's starters; high preempts low
// by the rule type given (0 ALL, 1 ENOUGH).
void preemptClasses(cm *c, int type) {
    ClassRec *low = c->getClass("low");
    ClassRec *high = c->getClass("high");
    high->preempt_rules.clear();
    ClassRec::PreemptClassRec r;
    r.name = "low";
    r.type = type;
    r.method = 0;
    r.cls = low;
    high->preempt_rules.push_back(r);
}
void bothClasses(cm *c, cmMachine *m) {
    ClassRec *classes[] = {c->getClass("low"), c->getClass("high")};
    m->machineLock("test");
    for (ClassRec *k : classes) {
        RunClassRec *rc = m->get_runclass(k);
        rc->max_count = m->max_starters;
        rc->count.setReal(0);
    }
    m->machineUnlock("test");
}
int ordersNumbered(int number) {
    int n = 0;
    for (OutboundTransAction *t : keptOrdersNow()) n += t->number() == number;
    return n;
}
}  // namespace

// The steps a need of 4 machines may preempt, best matches first: 4 machines (bias 0), 6 (2), 2
// (a shortfall of 2 times the need: 8). Mode 0 takes ALL-rule steps only.
TEST_F(GangTest, PreemptableStepsAreOrderedByHowTheirSizeMatchesTheNeed) {
    const char *names[] = {"m3", "m4", "m5", "m6", "m7", "m8"};
    std::vector<cmMachine *> ms;
    for (const char *n : names) ms.push_back(node(n, 1, 2, "low"));
    struct Running {
        size_t from, count;
    };
    const Running sizes[] = {{0, 6}, {0, 4}, {4, 2}};  // 6, 4 and 2 machines
    std::vector<cmStep *> running;
    c->lockQueues("test");
    for (size_t k = 0; k < 3; k++) {
        cmStep *r = new cmStep();
        r->_id = string::format("x.9%d.0", static_cast<int>(k));
        r->state_code = Step::STATE_RUNNING;
        r->mplID(static_cast<int>(k % 2));
        r->class_rec = c->getClass("low");
        r->step_cnt = 9000 + static_cast<long long>(k);
        for (size_t i = sizes[k].from; i < sizes[k].from + sizes[k].count; i++) {
            r->runEdit().counted_mach.push_back(ms[i]);
            ms[i]->machineLock("test");
            ms[i]->assigned_steps.insert(r);
            ms[i]->machineUnlock("test");
        }
        running.push_back(r);
    }
    cmStep *w = new cmStep();
    w->_id = "x.99.0";
    w->class_rec = c->getClass("high");
    Node *nd = Node::allocate();
    nd->minInstances = nd->maxInstances = 4;
    w->nodes->append(nd);
    BitVector all(gang()->NumberOfBits);
    for (cmMachine *m : ms) all.set(m->index);
    struct Case {
        int type, mode;
        std::vector<std::string> ids;
        int alls;
    };
    const Case cases[] = {
        {1, 1, {"x.91.0", "x.90.0", "x.92.0"}, 0},  // ENOUGH, both kinds taken
        {1, 0, {}, 0},                              // ENOUGH, ALL ones only: none
        {0, 0, {"x.91.0", "x.90.0", "x.92.0"}, 3},  // ALL
    };
    Gdisjset set(gang()->NumberOfBits);
    for (const Case &k : cases) {
        preemptClasses(c, k.type);
        set.set_preemptable_create(w, all, k.mode);
        std::vector<std::string> ids;
        for (cmStep *r : set.preemptable_steppath) ids.push_back(r->id().c_str());
        EXPECT_EQ(ids, k.ids) << "type " << k.type << " mode " << k.mode;
        EXPECT_EQ(set.preempt_all_steps, k.alls);
    }
    EXPECT_EQ(running[0]->bias, 2);
    EXPECT_EQ(running[1]->bias, 0);
    EXPECT_EQ(running[2]->bias, 8);
    // A machine running an unpreemptable step offers nothing; a preempted step (no level) neither.
    for (cmMachine *m : ms) m->unpreemptable_running = 1;
    set.set_preemptable_create(w, all, 1);
    EXPECT_TRUE(set.preemptable_steppath.empty());
    for (cmMachine *m : ms) m->unpreemptable_running = 0;
    for (cmStep *r : running) r->mplID(-1);
    set.set_preemptable_create(w, all, 1);
    EXPECT_TRUE(set.preemptable_steppath.empty());
    for (cmStep *r : running) {
        for (cmMachine *m : r->run().counted_mach) m->assigned_steps.erase(r);
        r->runEdit().counted_mach.clear();
        delete r;
    }
    c->unlockQueues("test");
    delete w;
    c->getClass("high")->preempt_rules.clear();
}

// L1 and L2 (low) fill both levels of two one-CPU nodes; H (high, ENOUGH {low}) takes one low
// step's level: that step is preempted (its cells and accounting go), H's start order waits until
// it is reported preempted. Once H ends, the preempted step takes a level on its own machines again
// and gets its resume order.
TEST_F(GangTest, AHighStepPreemptsALowOneWhichResumesOnItsOwnMachinesAfterwards) {
    zvtest::TestLog tl(D_NEGOTIATE | D_FULLDEBUG);
    preemptClasses(c, 1);
    cmMachine *a = node("m3", 1, 2, "low");
    cmMachine *b = node("m4", 1, 2, "low");
    bothClasses(c, a);
    bothClasses(c, b);
    GStep low{{{2, 2}}, 1000};
    low.cls = "low";
    add(gangJob(4301, {low, low}));
    cycle();
    cmStep *l1 = stepOf(4301, 0), *l2 = stepOf(4301, 1);
    ASSERT_EQ(l1->state_code, Step::STATE_PENDING);
    ASSERT_EQ(l2->state_code, Step::STATE_PENDING);
    const int starts = ordersNumbered(3);
    auto report = [&](cmStep *s, int st) {
        c->lockQueues("test");
        c->dequeue_step(s);
        s->changeState(st);
        c->enqueue_step(s);
        c->unlockQueues("test");
    };
    report(l1, Step::STATE_RUNNING);
    report(l2, Step::STATE_RUNNING);
    GStep high{{{2, 2}}, 100};
    high.cls = "high";
    add(gangJob(4302, {high}));
    cycle();
    cmStep *h = stepOf(4302);
    ASSERT_EQ(h->state_code, Step::STATE_PENDING) << "H is placed";
    cmStep *victim = l1->state_code == Step::STATE_PREEMPT_PENDING ? l1 : l2;
    cmStep *other = victim == l1 ? l2 : l1;
    EXPECT_EQ(victim->state_code, Step::STATE_PREEMPT_PENDING);
    EXPECT_EQ(other->state_code, Step::STATE_RUNNING);
    EXPECT_EQ(victim->mplID(), -1);
    EXPECT_EQ(ordersNumbered(95), 1);
    for (cmMachine *m : {a, b}) {
        EXPECT_EQ(cells(m, victim), 0);
        EXPECT_EQ(cells(m, h), 1);
        EXPECT_EQ(m->tasks_running.real(), 2);  // H and the other low step
    }
    // No start order while the victim is Preempt Pending; its report lets it go.
    EXPECT_TRUE(tl.waitFor({"waiting for 1 steps preempted for step m2.4302.0"}));
    EXPECT_EQ(ordersNumbered(3) - starts, 0);
    report(victim, Step::STATE_PREEMPTED);
    EXPECT_TRUE(advanceUntil([&] { return ordersNumbered(3) - starts == 1; }, 5));
    // While H runs the victim finds no level on its machines and stays preempted.
    report(h, Step::STATE_RUNNING);
    cycle();
    EXPECT_EQ(victim->state_code, Step::STATE_PREEMPTED);
    int level = h->mplID();
    end(h);
    cycle();
    EXPECT_EQ(victim->state_code, Step::STATE_RESUME_PENDING);
    EXPECT_EQ(victim->mplID(), level);
    for (cmMachine *m : {a, b}) {
        EXPECT_EQ(cells(m, victim), 1);
        EXPECT_EQ(m->tasks_running.real(), 2);
    }
    // Nothing to wait for: the resume order goes at once.
    EXPECT_TRUE(zvtest::eventually([&] { return ordersNumbered(96) == 1; }));
    report(victim, Step::STATE_RUNNING);
    end(victim);
    end(other);
    for (cmMachine *m : {a, b}) EXPECT_EQ(m->tasks_running.real(), 0);
    c->getClass("high")->preempt_rules.clear();
}

// The order behind preemptions: steps already gone let it go at once; a step that stays Preempt
// Pending is vacated once 160 s have passed (it runs again later), and past 180 s the rest of the
// list is not waited for; the order is queued in every case.
TEST_F(GangTest, AnOrderWaitsForItsPreemptionsAtMost160SecondsEachAnd180InAll) {
    zvtest::TestLog tl(D_NEGOTIATE | D_FULLDEBUG);
    cmMachine *a = node("m3", 1, 4, "low");
    bothClasses(c, a);
    GStep low{{{1, 1}}, 1000};
    low.cls = "low";
    add(gangJob(4303, {low, low, low, low}));
    cycle();
    std::vector<cmStep *> ps;
    c->lockQueues("test");
    for (int k = 0; k < 4; k++) {
        cmStep *p = stepOf(4303, k);
        EXPECT_EQ(p->state_code, Step::STATE_PENDING);
        c->dequeue_step(p);
        p->changeState(Step::STATE_RUNNING);
        c->enqueue_step(p);
        p->preemptingStepId = "m2.4303.9";
        p->preempt_nohold();
        ps.push_back(p);
    }
    c->unlockQueues("test");
    cmStep *s = ps[3];  // the step whose order waits: on its way back
    c->lockQueues("test");
    c->dequeue_step(s);
    s->resume_used_resources();
    s->changeState(Step::STATE_RESUME_PENDING);
    c->enqueue_step(s);
    c->unlockQueues("test");
    // The waiting thread's id and whether its order is out: the clock moves only while it sleeps,
    // so no move comes between its check of a step and the sleep that follows.
    std::atomic<pid_t> tid{0};
    std::atomic<bool> done{false};
    auto waitOn = [&](std::vector<cmStep *> list) {
        for (cmStep *p : list) {
            p->get_ref(nullptr);
            s->runEdit().preempt_wait_steps.push_back(p);
        }
        s->get_ref(nullptr);
        tid = 0;
        done = false;
        return std::thread([&, s] {
            tid = gettid();
            Gang::sendJobOrder(s, new ResumeJobOutboundTransaction(s));
            s->rel_ref(nullptr);
            done = true;
        });
    };
    auto move = [&](long long ms) {
        EXPECT_TRUE(zvtest::eventually([&] { return done || (tid && ZvClock::asleep(tid)); }));
        ZvClock::advance_ms(ms);
    };
    auto moveUntil = [&](const std::function<bool()> &cond, int max_seconds) {
        for (int k = 0; k < max_seconds && !cond(); k++) move(1000);
        return zvtest::eventually(cond);
    };
    auto preempted = [&](cmStep *p) {
        c->lockQueues("test");
        p->changeState(Step::STATE_PREEMPTED);
        c->unlockQueues("test");
    };
    // All gone already: queued at once.
    preempted(ps[0]);
    std::thread t1 = waitOn({ps[0]});
    t1.join();
    EXPECT_EQ(ordersNumbered(96), 1);
    // Stuck: still Preempt Pending at 159 s, vacated at 160 s, then the order.
    long long start = ZvClock::seconds();
    std::thread t2 = waitOn({ps[1]});
    move(159000);
    EXPECT_EQ(ordersNumbered(96), 1);
    // The order's thread changes the state under the step's lock.
    auto stateOf = [](cmStep *p) {
        p->contextReadLock();
        int st = p->state_code;
        p->contextUnLock();
        return st;
    };
    EXPECT_TRUE(moveUntil([&] { return stateOf(ps[1]) == Step::STATE_VACATE_PENDING; }, 10));
    EXPECT_GE(ZvClock::seconds() - start, 160);
    t2.join();
    EXPECT_EQ(ordersNumbered(96), 2);
    EXPECT_EQ(ordersNumbered(133), 1);  // the vacate order
    // Cut: the clock passes 180 s while the first step is waited for; the second is left as it is.
    ps[0]->changeState(Step::STATE_PREEMPT_PENDING);
    std::thread t3 = waitOn({ps[2], ps[0]});
    move(200000);
    EXPECT_TRUE(moveUntil([&] { return done.load(); }, 5));
    t3.join();
    EXPECT_TRUE(tl.waitFor({"waiting for 2 steps preempted for step m2.4303.3"}));
    EXPECT_EQ(ps[2]->state_code, Step::STATE_VACATE_PENDING);
    EXPECT_EQ(ps[0]->state_code, Step::STATE_PREEMPT_PENDING);
    EXPECT_EQ(ordersNumbered(96), 3);
    EXPECT_TRUE(s->run().preempt_wait_steps.empty());
}

// A preempted step comes back at the lowest level free on all its machines; one whose level lost
// a column on one machine meanwhile is not put back there (nothing taken) until it is free again.
TEST_F(GangTest, APreemptedStepGoesBackAtTheLowestLevelFreeOnAllItsMachines) {
    cmMachine *a = node("m3", 1, 3, "low");
    cmMachine *b = node("m4", 1, 3, "low");
    GStep low{{{2, 2}}, 1000};
    low.cls = "low";
    add(gangJob(4304, {low}));
    cycle();
    cmStep *p = stepOf(4304);
    ASSERT_EQ(p->mplID(), 0);
    c->lockQueues("test");
    c->dequeue_step(p);
    p->changeState(Step::STATE_RUNNING);
    c->enqueue_step(p);
    p->preemptingStepId = "x.1.0";
    p->preempt_nohold();
    p->changeState(Step::STATE_PREEMPTED);
    c->unlockQueues("test");
    EXPECT_EQ(cells(a, p) + cells(b, p), 0);
    // Level 0 of m3 is taken by another step meanwhile.
    cmStep x, y;
    x._id = "x.2.0";
    y._id = "x.3.0";
    holdCell(a, 0, &x, true);
    Gang *g = gang();
    c->lockQueues("test");
    g->lockSets("test");
    Gdisjset *set = g->setOf(a->index);
    ASSERT_NE(set, nullptr);
    Accumulator attempt(1);
    for (cmMachine *m : {a, b}) {
        auto al = std::make_unique<Machine_Allocation>();
        al->machine = m;
        attempt.run_list[0].push_back(std::move(al));
    }
    std::vector<Backfill *> none;
    EXPECT_EQ(g->reschedule_step(p, set, nullptr, &none, &attempt, 1), 0);
    EXPECT_EQ(p->mplID(), 1);
    g->unlockSets("test");
    c->unlockQueues("test");
    // Level 1 of m4 taken before the reassignment: nothing is taken, the step stays preempted.
    holdCell(b, 1, &y, true);
    c->lockQueues("test");
    EXPECT_EQ(g->reassign_step(p, 1), -1);
    c->unlockQueues("test");
    EXPECT_EQ(p->state_code, Step::STATE_PREEMPTED);
    EXPECT_EQ(cells(a, p) + cells(b, p), 0);
    holdCell(b, 1, &y, false);
    c->lockQueues("test");
    EXPECT_EQ(g->reassign_step(p, 1), 0);
    c->unlockQueues("test");
    EXPECT_EQ(p->state_code, Step::STATE_RESUME_PENDING);
    EXPECT_EQ(cells(a, p), 1);
    EXPECT_EQ(cells(b, p), 1);
    EXPECT_EQ(a->tasks_running.real(), 1);
    EXPECT_TRUE(zvtest::eventually([&] { return ordersNumbered(96) == 1; }));
    holdCell(a, 0, &x, false);
    end(p);
}

namespace {

// A 2-node step of class "rec" that its job queue daemon reports running on m3 and m4 at the
// level, as a restarted negotiator learns of it (usages: its node names the machines too).
cmJob *foundRunning(int n, int level, bool usages = true) {
    GStep g{{{2, 2}}, 1000};
    g.cls = "rec";
    cmJob *j = gangJob(n, {g});
    UiLink<Step> *cur = nullptr;
    Step *s = j->getFirstStep(cur);
    s->state_code = Step::STATE_RUNNING;
    s->mplID(level);
    UiLink<Node> *nc = nullptr;
    Node *nd = s->getFirstNode(nc);
    for (const char *m : {"m3", "m4"}) {
        if (usages) nd->addMachine(string(m));
        Status *st = Status::allocate();
        st->machine_name = m;
        s->machines->append(st);
    }
    return j;
}

// The level of each of the step's cells on the machine.
std::vector<int> levelsOf(cmMachine *m, cmStep *s) {
    std::vector<int> out;
    m->machineLock("test");
    for (int l = 0; l < m->currentMPL(); l++)
        for (int k = 0; k < m->max_smp_tasks; k++)
            if (m->queryGangMatrixSlot(k, l) == s) out.push_back(l);
    m->machineUnlock("test");
    return out;
}

}  // namespace

// A step found running after a restart holds its machines back until the recovery pass has put it
// into their rows: a waiting step is not placed there meanwhile, though a level is free. The pass
// keeps the level the step had, gives the held initiators up, and the set's counts stay true.
TEST_F(GangTest, AStepFoundRunningHoldsItsMachinesUntilThePassPutsItBackAtItsLevel) {
    zvtest::TestLog tl(D_NEGOTIATE | D_FULLDEBUG);
    cmMachine *a = node("m3", 1, 3, "rec");
    cmMachine *b = node("m4", 1, 3, "rec");
    Gang *g = gang();
    add(foundRunning(4401, 1));
    cmStep *r = stepOf(4401);
    ASSERT_EQ(r->state_code, Step::STATE_RUNNING);
    EXPECT_EQ(r->in_recovery_path, 1);
    for (cmMachine *m : {a, b}) {
        EXPECT_EQ(m->recovery_initiators, 1) << m->name().c_str();
        EXPECT_EQ(levelsOf(m, r), std::vector<int>{1}) << m->name().c_str();
    }
    // m4 is not available: the pass cannot run, and the waiting step does not take m3.
    b->machineLock("test");
    b->set(cmMachine::SERVERPATH_CHANGE, true);
    b->machineUnlock("test");
    GStep w{{{1, 1}}, 1000};
    w.cls = "rec";
    add(gangJob(4402, {w}));
    cmStep *s = stepOf(4402);
    cycle();
    EXPECT_EQ(s->state_code, Step::STATE_IDLE);
    EXPECT_EQ(g->recoverypath.count(r), 1u);
    EXPECT_EQ(a->recovery_initiators, 1);
    EXPECT_TRUE(tl.waitFor({"Gang::schedule_by_nodes: machine m3 not available, recovery_initiators = 1"}));
    b->machineLock("test");
    b->set(cmMachine::SERVERPATH_CHANGE, false);
    b->machineUnlock("test");
    cycle();
    EXPECT_EQ(g->recoverypath.count(r), 0u);
    EXPECT_EQ(r->in_recovery_path, 0);
    EXPECT_EQ(r->mplID(), 1) << "not the lowest free level: the one its nodes run it in";
    EXPECT_EQ(r->state_code, Step::STATE_RUNNING);
    EXPECT_TRUE(tl.waitFor({"Gang::reassigned step: Step m2.4401.0 dequeued from recoverypath"}));
    for (cmMachine *m : {a, b}) {
        EXPECT_EQ(m->recovery_initiators, 0) << m->name().c_str();
        EXPECT_EQ(levelsOf(m, r), std::vector<int>{1}) << m->name().c_str();
    }
    ASSERT_EQ(s->state_code, Step::STATE_PENDING) << "placed once the machines are free of the hold";
    EXPECT_NE(s->mplID(), 1);
    EXPECT_EQ(a->tasks_running.real() + b->tasks_running.real(), 3) << "charged once";
    g->lockSets("test");
    Gdisjset *set = g->setOf(a->index);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->freeCpus(1), 0);
    EXPECT_EQ(set->freeCpus(s->mplID()), 1);
    g->unlockSets("test");
    end(s);
    end(r);
    for (cmMachine *m : {a, b}) {
        EXPECT_EQ(m->tasks_running.real(), 0);
        EXPECT_EQ(m->recovery_initiators, 0);
        EXPECT_TRUE(levelsOf(m, r).empty());
    }
    cycle();
    g->lockSets("test");
    for (int l = 0; l < 3; l++) EXPECT_EQ(set->freeCpus(l), 2) << "level " << l;
    g->unlockSets("test");
}

// A step found running whose level is taken by another step on one of its machines goes to the
// lowest level free on both, or waits (its machines held back) until its own level is free again;
// one that had no level gets the lowest one.
TEST_F(GangTest, AStepFoundRunningWhoseLevelIsTakenMovesOrWaits) {
    struct Case {
        const char *what;
        int levels, stored;
        std::vector<std::pair<int, int>> taken;  // (machine 0 or 1, level) held by another step
        bool fill;                               // and every level of m4 but 0
        int first;                               // its level after the first cycle, -1 waits
        int after;                               // once the other steps are gone
        bool usages = true;
        int max_jobs = -1;  // of its class
    };
    const Case cases[] = {
        {"free", 3, 2, {}, false, 2, 2},
        {"taken on one machine", 3, 0, {{0, 0}}, false, 1, 1},
        {"every other level taken", 3, 0, {{0, 0}}, true, -1, 0},
        {"none", 3, -1, {}, false, 0, 0},
        // Nothing to put back: its machines are not held for it.
        {"no machine usages", 3, 1, {}, false, 1, 1, false},
        // It is one of its class's running steps already, not one more.
        {"its class at its limit", 3, 1, {}, false, 1, 1, true, 1},
    };
    int n = 4410;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        cmMachine *a = node("m3", 1, k.levels, "rec");
        cmMachine *b = node("m4", 1, k.levels, "rec");
        cmMachine *ms[] = {a, b};
        std::vector<std::unique_ptr<cmStep>> others;
        // The set's levels: as many as its machine with the most has had.
        cycle();
        Gang *g = gang();
        g->lockSets("test");
        const int levels = g->setOf(a->index)->set_max_mpl_cnt;
        g->unlockSets("test");
        std::vector<std::pair<int, int>> taken = k.taken;
        for (int l = 1; k.fill && l < levels; l++) taken.push_back({1, l});
        for (auto [i, l] : taken) {
            others.push_back(std::make_unique<cmStep>());
            others.back()->_id = string::format("x.%d.0", static_cast<int>(others.size()));
            holdCell(ms[i], l, others.back().get(), true);
        }
        c->getClass("rec")->max_jobs = k.max_jobs;
        add(foundRunning(++n, k.stored, k.usages));
        cmStep *r = stepOf(n);
        cycle();
        EXPECT_EQ(g->recoverypath.count(r), k.first < 0 ? 1u : 0u);
        for (cmMachine *m : ms) EXPECT_EQ(m->recovery_initiators, k.first < 0 ? 1 : 0);
        if (k.first >= 0) {
            EXPECT_EQ(r->mplID(), k.first);
            for (cmMachine *m : ms) EXPECT_EQ(levelsOf(m, r), std::vector<int>{k.first});
        }
        for (size_t i = 0; i < taken.size(); i++)
            holdCell(ms[taken[i].first], taken[i].second, others[i].get(), false);
        cycle();
        EXPECT_EQ(g->recoverypath.count(r), 0u);
        EXPECT_EQ(r->mplID(), k.after);
        for (cmMachine *m : ms) {
            EXPECT_EQ(levelsOf(m, r), std::vector<int>{k.after});
            EXPECT_EQ(m->recovery_initiators, 0);
            EXPECT_EQ(m->tasks_running.real(), 1);
        }
        end(r);
        cycle();
        g->lockSets("test");
        Gdisjset *set = g->setOf(a->index);
        ASSERT_NE(set, nullptr);
        for (int l = 0; l < levels; l++) EXPECT_EQ(set->freeCpus(l), 2) << "level " << l;
        g->unlockSets("test");
    }
    c->getClass("rec")->max_jobs = -1;
}

// A plain step's scan of the machines may stop once its first candidates fill it at the first
// level tried; a traced cycle scans every machine. Both make the same choices: the same steps on
// the same machines at the same levels, the same ones left waiting.
TEST_F(GangTest, AScanCutShortPlacesAsTheWholeScan) {
    const char *names[] = {"m3", "m4", "m5", "m6", "m7", "m8"};
    auto run = [&](int job, bool traced) {
        ServerPath &sp = c->serverPath();
        sp.writeLock("test");
        for (const char *n : names) sp.remove(dynamic_cast<cmMachine *>(Machine::get_machine(n)));
        sp.unlock("test");
        std::vector<cmMachine *> ms;
        for (const char *n : names) {
            cmMachine *m = node(n, 1, 2);
            m->machineLock("test");
            m->loadavg_adjustments = 0;
            m->machineUnlock("test");
            ms.push_back(m);
        }
        std::unique_ptr<zvtest::TestLog> log;
        if (traced) log = std::make_unique<zvtest::TestLog>(D_ALWAYS | D_NEGOTIATE | D_FULLDEBUG);
        add(gangJob(job, {GStep({{2, 2}}), GStep({{1, 3}}), GStep({{2, 2}, {1, 1}}), GStep({{3, 3}}),
                          GStep({{2, 2}})}));
        cycle();
        log.reset();
        std::vector<std::string> out;
        for (int k = 0; k < 5; k++) {
            cmStep *s = stepOf(job, k);
            std::string r = std::string(Step::stateName(s->state_code)) + " " + std::to_string(s->mplID());
            for (cmMachine *m : ms)
                if (cells(m, s) > 0) r += std::string(" ") + m->name().c_str();
            out.push_back(r);
        }
        for (int k = 0; k < 5; k++) end(stepOf(job, k));
        return out;
    };
    std::vector<std::string> cut = run(4301, false), whole = run(4302, true);
    EXPECT_EQ(cut, whole);
    EXPECT_EQ(
        std::count_if(cut.begin(), cut.end(), [](const std::string &r) { return r.rfind("Idle", 0) != 0; }),
        4);
}

// ---------------------------------------------------------------- the cycle

// GANG_MATRIX_BROADCAST_CYCLE counts gang cycles, not seconds: with nothing changed, every set's
// matrix goes out at every N-th cycle however much time passes between them; 0 never.
TEST_F(GangTest, TheBroadcastGoesEveryNCyclesNotSeconds) {
    ZvCluster *cl = ZvConfig::this_cluster;
    ASSERT_NE(cl, nullptr);
    int saved_cycle = cl->gang_broadcast_cycle;
    node("m3", 1, 2);
    cycle();  // the new row goes out
    struct {
        int n;
        std::vector<bool> pushed;  // per cycle
    } rows[] = {{3, {false, false, true, false, false, true}}, {1, {true, true}}, {0, {false, false, false}}};
    for (auto &r : rows) {
        cl->gang_broadcast_cycle = r.n;
        gang()->cycles_since_broadcast = 0;
        for (size_t i = 0; i < r.pushed.size(); i++) {
            size_t before = pushes().size();
            ZvClock::advance_ms(1000 * 1000);
            cycle();
            EXPECT_EQ(pushes().size() > before, r.pushed[i]) << "every " << r.n << ", cycle " << i + 1;
        }
    }
    cl->gang_broadcast_cycle = saved_cycle;
}

// A step still Preempt Pending cuts the cycle while the last complete one ended less than 300 s
// ago: nothing is placed and the cycle does not count as complete; at 300 s it runs.
TEST_F(GangTest, PendingPreemptionsCutTheCycleUntil300SecondsAfterTheLastCompleteOne) {
    node("m3", 1, 2);
    node("m4", 1, 2);
    add(gangJob(4401, {{{{1, 1}}}}));
    cycle();
    cmStep *p = stepOf(4401);
    ASSERT_EQ(p->state_code, Step::STATE_PENDING);
    // Being preempted for another step.
    c->lockQueues("test");
    c->dequeue_step(p);
    p->changeState(Step::STATE_PREEMPT_PENDING);
    p->preemptingStepId = "m2.4400.0";
    c->enqueue_step(p);
    c->unlockQueues("test");
    Gang *g = gang();
    zvtest::TestLog tl(D_FULLDEBUG);
    struct {
        long long ago;
        bool placed;
    } rows[] = {{299, false}, {300, true}};
    int n = 4402;
    for (auto &r : rows) {
        add(gangJob(n, {{{{1, 1}}}}));
        long long stamp = ZvClock::seconds() - r.ago;
        g->last_complete_cycle = stamp;
        cycle();
        EXPECT_EQ(stepOf(n)->state_code == Step::STATE_PENDING, r.placed) << r.ago;
        EXPECT_EQ(g->last_complete_cycle != stamp, r.placed) << r.ago;
        n++;
    }
    EXPECT_EQ(tl.matching("steps in pending preempt state cancelling this scheduling cycle").size(), 1u);
    c->lockQueues("test");
    EXPECT_EQ(c->pendingPreempt(), 1);
    c->dequeue_step(p);
    p->changeState(Step::STATE_PREEMPTED);
    c->enqueue_step(p);
    EXPECT_EQ(c->pendingPreempt(), 0);
    c->unlockQueues("test");
}

// Free initiators of a class count only on machines with starters free, and no more than those.
TEST_F(GangTest, FreeInitiatorsFollowTheMachinesFreeStarters) {
    cmMachine *busy = node("m3", 1, 2), *half = node("m4", 1, 2);
    ClassRec *g = c->getClass("g");
    struct {
        cmMachine *m;
        int running, class_max, class_count;
    } set[] = {{busy, 2, 4, 0}, {half, 0, 4, 1}};
    for (auto &x : set) {
        x.m->machineLock("test");
        x.m->tasks_running.setReal(x.running);
        RunClassRec *rc = x.m->get_runclass(g);
        rc->max_count = x.class_max;
        rc->count.setReal(x.class_count);
        x.m->machineUnlock("test");
    }
    cycle();
    // m3: none (all its starters busy); m4: min(2 starters, 3 of the class) = 2.
    EXPECT_EQ(g->free_inits.real(), 2);
    EXPECT_EQ(g->free_nodes.real(), 1);
    EXPECT_EQ(gang()->free_machines, 1);
    for (auto &x : set) {
        x.m->machineLock("test");
        x.m->tasks_running.setReal(0);
        x.m->get_runclass(g)->count.setReal(0);
        x.m->machineUnlock("test");
    }
}

// A started step raises each machine's expected load by its tasks there, not by one.
TEST_F(GangTest, AStartedStepAddsItsTasksToEachMachinesLoad) {
    cmMachine *m = node("m3", 4, 4);
    double saved = c->loadavg_increment;
    c->loadavg_increment = 0.5;
    m->machineLock("test");
    m->loadavg_adjustments = 1;
    m->old_loadavg = 1.0f;
    m->machineUnlock("test");
    // Four tasks in blocks of four: one block on m3.
    add(gangJob(4501, {{{{4, 4}}, 1000, 1, 2, 4}}));
    cycle();
    ASSERT_EQ(stepOf(4501)->state_code, Step::STATE_PENDING);
    m->machineLock("test");
    EXPECT_FLOAT_EQ(m->old_loadavg, 1.0f + 4 * 0.5f);
    m->machineUnlock("test");
    c->loadavg_increment = saved;
}

// A step's host list gives each node requirement its first entry on arrival, in node order; the
// placement takes each node's machines from there, also when an index was given.
TEST_F(GangTest, EachNodeTakesItsMachinesFromItsFirstHostListEntry) {
    cmMachine *m3 = node("m3", 1, 2), *m4 = node("m4", 1, 2), *m5 = node("m5", 1, 2);
    GStep two{{{2, 2}, {1, 1}}, 1000};
    two.hosts = {"m3", "m4", "m5"};
    add(gangJob(4601, {two}));
    cmStep *s = stepOf(4601);
    std::vector<Node *> nodes;
    UiLink<Node> *nc = nullptr;
    for (Node *n = s->getFirstNode(nc); n; n = s->nodes->next(nc)) nodes.push_back(n);
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0]->hostlist_index, 0);
    EXPECT_EQ(nodes[1]->hostlist_index, 2);
    cycle();
    ASSERT_EQ(s->state_code, Step::STATE_PENDING);
    EXPECT_EQ(cells(m3, s), 1);
    EXPECT_EQ(cells(m4, s), 1);
    EXPECT_EQ(cells(m5, s), 1);
    // Indexes given: the second node's one entry is the first of the list.
    cmJob *j = gangJob(4602, {GStep{{{1, 1}, {1, 1}}, 1000}});
    UiLink<Step> *sc = nullptr;
    JobStep *js = static_cast<JobStep *>(j->getFirstStep(sc));
    js->host_list.insert(string("m5"));
    js->host_list.insert(string("m4"));
    UiLink<Node> *jc = nullptr;
    Node *first = js->getFirstNode(jc), *second = js->nodes->next(jc);
    first->hostlist_index = 1;
    second->hostlist_index = 0;
    add(j);
    cycle();
    cmStep *t = stepOf(4602);
    ASSERT_EQ(t->state_code, Step::STATE_PENDING);
    auto machineOf = [](Node *n) {
        UiLink<NodeMachineUsage> *uc = nullptr;
        NodeMachineUsage *u = n->machine_usages ? n->machine_usages->first(uc) : nullptr;
        return u ? std::string(u->machine_name.c_str()) : std::string();
    };
    EXPECT_EQ(machineOf(first), "m4");
    EXPECT_EQ(machineOf(second), "m5");
}

// A machine reserved for one node requirement of a top dog is not reserved for another: with m3
// free at +100 and m4 at +200, the two one-machine requirements take one each, and the top dog
// waits until +200.
TEST_F(GangTest, TwoNodeRequirementsNeverShareAReservedMachine) {
    node("m3", 1, 1);
    node("m4", 1, 1);
    GStep a{{{1, 1}}, 100}, b{{{1, 1}}, 200};
    a.hosts = {"m3"};
    b.hosts = {"m4"};
    add(gangJob(4701, {a}));
    add(gangJob(4702, {b}));
    cycle();
    ASSERT_EQ(stepOf(4701)->state_code, Step::STATE_PENDING);
    ASSERT_EQ(stepOf(4702)->state_code, Step::STATE_PENDING);
    zvtest::TestLog tl(D_NEGOTIATE);
    long long now = ZvClock::seconds();
    add(gangJob(4703, {GStep{{{1, 1}, {1, 1}}, 1000}}));
    cycle();
    EXPECT_EQ(stepOf(4703)->state_code, Step::STATE_IDLE);
    std::vector<std::string> l = tl.matching("Gang: step m2.4703.0 is the top dog of domain");
    ASSERT_EQ(l.size(), 1u) << testing::PrintToString(tl.lines());
    long long until = atoll(l[0].substr(l[0].find("reserved until ") + 15).c_str());
    EXPECT_GE(until, now + 200) << l[0];
}

// A machine reserved for a blocked top dog keeps, for the steps placed beside it, what it will
// have free at the delay time: the starters and class initiators free now, with those of the steps
// that end by then. A step that would still run then and take them waits; a shorter one starts.
TEST_F(GangTest, TheReservedMachinesDelayTimeCountsDecideWhatRunsBesideTheTopDog) {
    cmMachine *m = node("m3", 3, 3);
    GStep a{{{1, 1}}, 100, 2};  // two initiators until +100
    a.hosts = {"m3"};
    add(gangJob(4801, {a}));
    cycle();
    ASSERT_EQ(stepOf(4801)->state_code, Step::STATE_PENDING);
    // Three initiators: not before +100. Behind it, one that ends after +100 and one before.
    GStep top{{{1, 1}}, 1000, 3}, longer{{{1, 1}}, 1000}, shorter{{{1, 1}}, 50};
    add(gangJob(4802, {top, longer, shorter}));
    cycle();
    EXPECT_EQ(stepOf(4802, 0)->state_code, Step::STATE_IDLE);
    m->machineLock("test");
    // At +100: 3 - 2 in use + 2 of the ending step (the top dog's class g), less what started since.
    int starters = m->backfill_starters, inits = m->backfill_class_inits;
    m->machineUnlock("test");
    EXPECT_EQ(stepOf(4802, 1)->state_code, Step::STATE_IDLE);
    EXPECT_EQ(stepOf(4802, 2)->state_code, Step::STATE_PENDING);
    EXPECT_EQ(starters, 3);
    EXPECT_EQ(inits, 3);
}

// A packing step of two node requirements is placed by preemption too: each requirement on the
// columns the one before left, in node order.
TEST_F(GangTest, APackingStepOfTwoNodeRequirementsIsPlacedByPreemption) {
    preemptClasses(c, 1);
    cmMachine *a = node("m3", 1, 2, "low");
    cmMachine *b = node("m4", 1, 2, "low");
    bothClasses(c, a);
    bothClasses(c, b);
    GStep low{{{2, 2}}, 1000};
    low.cls = "low";
    add(gangJob(4901, {low, low}));
    cycle();
    cmStep *l1 = stepOf(4901, 0), *l2 = stepOf(4901, 1);
    ASSERT_EQ(l1->state_code, Step::STATE_PENDING);
    ASSERT_EQ(l2->state_code, Step::STATE_PENDING);
    for (cmStep *s : {l1, l2}) {
        c->lockQueues("test");
        c->dequeue_step(s);
        s->changeState(Step::STATE_RUNNING);
        c->enqueue_step(s);
        c->unlockQueues("test");
    }
    GStep high{{{1, 1}, {1, 1}}, 100, 1, 1, 0};
    high.cls = "high";
    add(gangJob(4902, {high}));
    cycle();
    cmStep *h = stepOf(4902);
    EXPECT_EQ(h->state_code, Step::STATE_PENDING);
    EXPECT_TRUE(l1->state_code == Step::STATE_PREEMPT_PENDING ||
                l2->state_code == Step::STATE_PREEMPT_PENDING);
    EXPECT_EQ(cells(a, h) + cells(b, h), 2);
    c->getClass("high")->preempt_rules.clear();
}

// Blocking by preemption: blocks of the factor one per machine, the rest of the division last.
TEST_F(GangTest, ABlockingStepByPreemptionTakesBlocksThenTheRemainder) {
    preemptClasses(c, 1);
    cmMachine *a = node("m3", 2, 4, "low");
    cmMachine *b = node("m4", 2, 4, "low");
    bothClasses(c, a);
    bothClasses(c, b);
    GStep low{{{2, 2}}, 1000, 2};
    low.cls = "low";
    add(gangJob(4911, {low, low}));
    cycle();
    cmStep *l1 = stepOf(4911, 0), *l2 = stepOf(4911, 1);
    ASSERT_EQ(l1->state_code, Step::STATE_PENDING);
    ASSERT_EQ(l2->state_code, Step::STATE_PENDING);
    for (cmStep *s : {l1, l2}) {
        c->lockQueues("test");
        c->dequeue_step(s);
        s->changeState(Step::STATE_RUNNING);
        c->enqueue_step(s);
        c->unlockQueues("test");
    }
    GStep high{{{3, 3}}, 100, 1, 2, 2};
    high.cls = "high";
    add(gangJob(4912, {high}));
    cycle();
    cmStep *h = stepOf(4912);
    ASSERT_EQ(h->state_code, Step::STATE_PENDING);
    std::vector<int> got = {cells(a, h), cells(b, h)};
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, std::vector<int>({1, 2}));
    c->getClass("high")->preempt_rules.clear();
}

// The top dog's own START_CLASS rule holds on its reserved machine at the delay time: a step of
// another class that would still run then and bring the top dog's class to its limit waits.
class GangWindowStartClass : public GangTest, public ::testing::WithParamInterface<bool> {};
TEST_P(GangWindowStartClass, TheTopDogsStartClassRuleKeepsItsMachine) {
    const bool rule = GetParam();
    cmMachine *m = node("m3", 4, 4);
    ClassRec *other = c->getClass("g2");
    m->machineLock("test");
    RunClassRec *rc = m->get_runclass(other);
    rc->max_count = 4;
    rc->count.setReal(0);
    m->machineUnlock("test");
    ClassRec *g = c->getClass("g");
    if (rule) g->start_rules.push_back({"g", 3, g});
    const int base = rule ? 4971 : 4973;
    GStep a{{{1, 1}}, 100, 2};  // two initiators of g until +100
    a.hosts = {"m3"};
    add(gangJob(base, {a}));
    cycle();
    ASSERT_EQ(stepOf(base)->state_code, Step::STATE_PENDING);
    GStep top{{{1, 1}}, 1000, 3}, longer{{{1, 1}}, 1000};
    longer.cls = "g2";
    add(gangJob(base + 1, {top, longer}));
    cycle();
    g->start_rules.clear();
    EXPECT_EQ(stepOf(base + 1, 0)->state_code, Step::STATE_IDLE);
    EXPECT_EQ(stepOf(base + 1, 1)->state_code, rule ? Step::STATE_IDLE : Step::STATE_PENDING);
    for (cmStep *s : {stepOf(base), stepOf(base + 1, 1)})
        if (s->state_code == Step::STATE_PENDING) end(s);
    m->machineLock("test");
    rc->max_count = 0;
    m->machineUnlock("test");
}
INSTANTIATE_TEST_SUITE_P(Rule, GangWindowStartClass, ::testing::Bool());

// A step that names its hosts and is kept off a machine the top dog holds is told so (2544-868);
// one without a host list is not.
TEST_F(GangTest, AHostListStepKeptOffTheTopDogsMachineIsToldWhy) {
    cmMachine *m = node("m3", 4, 4);
    GStep a{{{1, 1}}, 100, 2};  // two initiators until +100
    a.hosts = {"m3"};
    add(gangJob(4961, {a}));
    cycle();
    ASSERT_EQ(stepOf(4961)->state_code, Step::STATE_PENDING);
    GStep top{{{1, 1}}, 1000, 3}, named{{{1, 1}}, 1000}, plain{{{1, 1}}, 1000};
    named.hosts = {"m3"};
    add(gangJob(4962, {top, named, plain}));
    stepOf(4962, 0)->node_usage = Step::NOT_SHARED;
    for (int k : {1, 2}) stepOf(4962, k)->cm_flags |= cmStep::COLLECT_MESSAGES;
    cycle();
    EXPECT_EQ(stepOf(4962, 0)->state_code, Step::STATE_IDLE);
    EXPECT_EQ(stepOf(4962, 1)->state_code, Step::STATE_IDLE);
    EXPECT_EQ(stepOf(4962, 2)->state_code, Step::STATE_IDLE);
    EXPECT_NE(strstr(stepOf(4962, 1)->negotiator_messages.c_str(), "2544-868"), nullptr)
        << stepOf(4962, 1)->negotiator_messages.c_str();
    EXPECT_EQ(strstr(stepOf(4962, 2)->negotiator_messages.c_str(), "2544-868"), nullptr)
        << stepOf(4962, 2)->negotiator_messages.c_str();
    for (cmStep *s : {stepOf(4961), stepOf(4962, 1), stepOf(4962, 2)})
        if (s->state_code == Step::STATE_PENDING) end(s);
    (void)m;
}

// Packing gives each machine no more of a node requirement than its consumables allow, on a free
// level and by preemption: two CPUs but memory for one task on m3 leave it one task of the step.
class GangMemoryPacking : public GangTest, public ::testing::WithParamInterface<int> {};
TEST_P(GangMemoryPacking, AMachineTakesWhatItsMemoryAllows) {
    const int full_levels = GetParam();  // 2: only preemption places the step
    ZvCluster *cl = ZvConfig::this_cluster;
    ASSERT_NE(cl, nullptr);
    if (!cl->schedule_by_resources.find(string("ConsumableMemory")))
        cl->schedule_by_resources.insert("ConsumableMemory");
    preemptClasses(c, 1);
    cmMachine *a = node("m3", 2, 4, "low");
    cmMachine *b = node("m4", 2, 4, "low");
    bothClasses(c, a);
    bothClasses(c, b);
    auto memory = [](cmMachine *m, const char *amount) {
        SimpleVector<string> list(0, 5);
        if (*amount) list.insert(amount);
        m->machineLock("test");
        m->configureResources(list);
        m->machineUnlock("test");
    };
    memory(a, "ConsumableMemory(150)");
    memory(b, "ConsumableMemory(1000)");
    GStep low{{{1, 1}}, 1000, 2};
    low.cls = "low";
    GStep low3 = low, low4 = low;
    low3.hosts = {"m3"};
    low4.hosts = {"m4"};
    const int base = 4950 + 10 * full_levels;
    std::vector<GStep> lows;
    for (int l = 0; l < full_levels; l++) {
        lows.push_back(low3);
        lows.push_back(low4);
    }
    add(gangJob(base, lows));
    cycle();
    std::vector<cmStep *> ls;
    for (size_t k = 0; k < lows.size(); k++) {
        cmStep *s = stepOf(base, static_cast<int>(k));
        ASSERT_EQ(s->state_code, Step::STATE_PENDING);
        ls.push_back(s);
        c->lockQueues("test");
        c->dequeue_step(s);
        s->changeState(Step::STATE_RUNNING);
        c->enqueue_step(s);
        c->unlockQueues("test");
    }
    // Four tasks of 100: the CPUs of both would do, the memory of m3 takes one.
    GStep four{{{4, 4}}, 100, 1, 1, 0};
    four.cls = "high";
    four.memory = 100;
    add(gangJob(base + 1, {four}));
    cycle();
    cmStep *f = stepOf(base + 1);
    EXPECT_EQ(f->state_code, Step::STATE_IDLE);
    EXPECT_EQ(cells(a, f), 0);
    for (cmStep *s : ls) EXPECT_EQ(s->state_code, Step::STATE_RUNNING);
    c->lockQueues("test");
    c->dequeue_step(f);
    f->changeState(Step::STATE_TERMINATED);
    c->enqueue_step(f);
    c->unlockQueues("test");
    // Three fit: one on m3, two on m4.
    GStep three = four;
    three.nodes = {{3, 3}};
    add(gangJob(base + 2, {three}));
    cycle();
    cmStep *h = stepOf(base + 2);
    EXPECT_EQ(h->state_code, Step::STATE_PENDING);
    EXPECT_EQ(cells(a, h), 1);
    EXPECT_EQ(cells(b, h), 2);
    int preempting = 0;
    for (cmStep *s : ls) preempting += s->state_code == Step::STATE_PREEMPT_PENDING;
    if (full_levels == 2)
        EXPECT_GT(preempting, 0);
    else
        EXPECT_EQ(preempting, 0);
    c->getClass("high")->preempt_rules.clear();
    memory(a, "");
    memory(b, "");
}
INSTANTIATE_TEST_SUITE_P(FullLevels, GangMemoryPacking, ::testing::Values(1, 2));

// A task geometry's groups differ only by place: the machine counted for the first group is a
// candidate for the later ones too. Here the first machine (one CPU) is too small for the larger
// group, so the smaller group takes it and both run at the first level.
TEST_F(GangTest, AGeometryGroupsMachineIsACandidateForTheLaterGroups) {
    cmMachine *a = node("m3", 1, 2);
    cmMachine *b = node("m4", 2, 4);
    GStep g{{{1, 1}, {1, 1}}};
    g.geometry = "{(0,1) (2)}";
    g.node_tasks = {2, 1};
    add(gangJob(4921, {g}));
    cycle();
    cmStep *s = stepOf(4921);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(s->hasTaskGeometry());
    EXPECT_EQ(s->state_code, Step::STATE_PENDING);
    EXPECT_EQ(s->mplID(), 0);
    EXPECT_EQ(cells(a, s), 1);
    EXPECT_EQ(cells(b, s), 2);
    end(s);
}

// A class that asks for a master has its node 0 on the master-only machine, first of the node's
// machines, and no worker there; a step of another class is never given that machine.
TEST_F(GangTest, AMasterClassHasNodeZeroOnTheMasterOnlyMachineAndNoWorkerThere) {
    ClassRec *mc = c->getClass("mc");
    mc->flags |= ClassRec::MASTER_REQUIRED;
    // The master-only machine last in the walk: it is taken for node 0 whatever the order.
    std::vector<cmMachine *> ms = {node("m5", 2, 2, "mc"), node("m6", 2, 2, "mc"), node("m7", 2, 2, "mc"),
                                   node("m8", 2, 2, "mc")};
    cmMachine *mo = ms[3];
    for (cmMachine *m : ms) {
        m->machineLock("test");
        m->set(cmMachine::MASTER_EXCLUSIVE, m == mo);
        m->get_runclass(c->getClass("mco"))->max_count = 2;  // the other class's steps
        m->machineUnlock("test");
    }
    auto machinesOf = [](cmStep *s) {
        std::vector<std::vector<std::string>> out;
        UiLink<Node> *nc = nullptr;
        for (Node *n = s->getFirstNode(nc); n; n = s->nodes->next(nc)) {
            out.emplace_back();
            UiLink<NodeMachineUsage> *uc = nullptr;
            for (NodeMachineUsage *u = n->machine_usages ? n->machine_usages->first(uc) : nullptr; u;
                 u = n->machine_usages->next(uc))
                out.back().push_back(u->machine_name.c_str());
        }
        return out;
    };
    GStep geometry{{{1, 1}, {1, 1}, {1, 1}}};
    geometry.cls = "mc";
    geometry.geometry = "{(0) (1) (2)}";
    GStep two{{{2, 2}}};
    two.cls = "mc";
    GStep other{{{2, 2}}};
    other.cls = "mco";
    const struct {
        const char *what;
        GStep step;
        std::vector<size_t> machines;  // per node
        bool master;                   // node 0's first machine the master-only one
    } rows[] = {
        {"a geometry of the master class", geometry, {1, 1, 1}, true},
        {"node = 2 of the master class", two, {2}, true},
        {"node = 2 of another class", other, {2}, false},
    };
    int n = 5101;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        add(gangJob(n, {r.step}));
        cycle();
        cmStep *s = stepOf(n++);
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(s->state_code, Step::STATE_PENDING);
        std::vector<std::vector<std::string>> placed = machinesOf(s);
        ASSERT_EQ(placed.size(), r.machines.size());
        int on_master_only = 0;
        for (size_t j = 0; j < placed.size(); j++) {
            EXPECT_EQ(placed[j].size(), r.machines[j]) << testing::PrintToString(placed);
            for (size_t k = 0; k < placed[j].size(); k++)
                if (placed[j][k] == "m8") {
                    on_master_only++;
                    EXPECT_TRUE(j == 0 && k == 0) << testing::PrintToString(placed);
                }
        }
        EXPECT_EQ(on_master_only, r.master ? 1 : 0) << testing::PrintToString(placed);
        // Only the master's tasks there: one column, no worker's.
        EXPECT_EQ(cells(mo, s), r.master ? 1 : 0);
        end(s);
    }
    mc->flags &= ~ClassRec::MASTER_REQUIRED;
    mo->machineLock("test");
    mo->set(cmMachine::MASTER_EXCLUSIVE, false);
    mo->machineUnlock("test");
}

// The machine reserved for the top dog keeps its consumables for the delay time: a step beside it
// that would still run then and leave the top dog too little memory waits; a smaller one starts.
TEST_F(GangTest, AStepBesideTheTopDogLeavesItTheMemoryItNeedsAtItsDelayTime) {
    ZvCluster *cl = ZvConfig::this_cluster;
    ASSERT_NE(cl, nullptr);
    if (!cl->schedule_by_resources.find(string("ConsumableMemory")))
        cl->schedule_by_resources.insert("ConsumableMemory");
    cmMachine *m = node("m3", 4, 4);
    SimpleVector<string> list(0, 5);
    list.insert("ConsumableMemory(200)");
    m->machineLock("test");
    m->configureResources(list);
    m->machineUnlock("test");
    GStep a{{{1, 1}}, 100, 2};  // two initiators until +100
    a.hosts = {"m3"};
    add(gangJob(4931, {a}));
    cycle();
    ASSERT_EQ(stepOf(4931)->state_code, Step::STATE_PENDING);
    // The top dog (three tasks of 20) waits for a's columns; 150 beside its 60 is too much, 100 not.
    GStep top{{{1, 1}}, 1000, 3}, big{{{1, 1}}, 1000}, small{{{1, 1}}, 1000};
    top.memory = 20;
    big.memory = 150;
    small.memory = 100;
    add(gangJob(4932, {top, big, small}));
    cycle();
    EXPECT_EQ(stepOf(4932, 0)->state_code, Step::STATE_IDLE);
    EXPECT_EQ(stepOf(4932, 1)->state_code, Step::STATE_IDLE);
    EXPECT_EQ(stepOf(4932, 2)->state_code, Step::STATE_PENDING);
    for (cmStep *s : {stepOf(4931), stepOf(4932, 2)})
        if (s->state_code == Step::STATE_PENDING) end(s);
    m->machineLock("test");
    m->configureResources(SimpleVector<string>(0, 5));
    m->machineUnlock("test");
    // Scheduling by it stays: the other tests' steps ask none.
}

// A top dog that will run not shared keeps its reserved machine to itself: a step that would still
// run at its delay time waits, however much room the machine has then.
TEST_F(GangTest, NothingThatStillRunsAtTheDelayTimeGoesBesideANotSharedTopDog) {
    cmMachine *m = node("m3", 4, 4);
    GStep a{{{1, 1}}, 100, 2};  // two initiators until +100
    a.hosts = {"m3"};
    add(gangJob(4941, {a}));
    cycle();
    ASSERT_EQ(stepOf(4941)->state_code, Step::STATE_PENDING);
    GStep top{{{1, 1}}, 1000, 3}, longer{{{1, 1}}, 1000};
    add(gangJob(4942, {top, longer}));
    stepOf(4942, 0)->node_usage = Step::NOT_SHARED;
    cycle();
    EXPECT_EQ(stepOf(4942, 0)->state_code, Step::STATE_IDLE);
    EXPECT_EQ(stepOf(4942, 1)->state_code, Step::STATE_IDLE);
    for (cmStep *s : {stepOf(4941), stepOf(4942, 1)})
        if (s->state_code == Step::STATE_PENDING) end(s);
    (void)m;
}

// A step that names fabrics is placed over the cluster's whole range of them; one that names none
// on the lowest alone, whatever the highest is.
TEST_F(GangTest, AStepThatNamesFabricsIsPlacedOverTheirWholeRange) {
    node("m3", 1, 1);
    ZvCluster *cl = ZvConfig::this_cluster;
    int low = cl->low_fabric, high = cl->high_fabric;
    cl->low_fabric = 0;
    cl->high_fabric = 2;
    const struct {
        std::vector<int> fabrics;
        bool whole;
    } rows[] = {{{1}, true}, {{}, false}};
    int n = 4701;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.whole);
        add(gangJob(n, {GStep{{{1, 1}}, 1000}}));
        cmStep *s = stepOf(n++);
        ASSERT_NE(s, nullptr);
        s->requires_fabric = r.fabrics;
        zvtest::TestLog tl(D_NEGOTIATE);
        cycle();
        EXPECT_EQ(s->state_code, Step::STATE_PENDING) << tl.all();
        EXPECT_EQ(tl.matching(":: low_fabric = 0, high_fabric = 2").size() > 0, r.whole) << tl.all();
        EXPECT_EQ(tl.matching(":: low_fabric = 0, high_fabric = 0").size() > 0, !r.whole) << tl.all();
        end(s);
    }
    cl->low_fabric = low;
    cl->high_fabric = high;
}
