// The planners' core on the in-process negotiator: the what-if tracker and the classes' free
// slots, machine qualification, the limits and quotas, the planning records, the fit test, the
// domains and the machine maps. Machines and records here are named bf... and used by no other
// test; steps are made here and never enter the queues.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ClassRec.h"
#include "CmInProcess.h"
#include "GroupRec.h"
#include "PlanningRecords.h"
#include "TestLog.h"
#include "UserRec.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "machine/RunClassRec.h"
#include "machine/ServerPath.h"
#include "model/job/AdapterReq.h"
#include "model/job/Node.h"
#include "model/job/NodeMachineUsage.h"
#include "model/job/StepVars.h"
#include "model/job/Task.h"
#include "model/machine/RSetReq.h"
#include "model/machine/ResourceAmountTime.h"
#include "model/machine/ZvAdapter.h"
#include "model/machine/ZvAdapterUsage.h"
#include "model/machine/ZvResource.h"
#include "reservation/cmReservation.h"
#include "sched/Accumulator.h"
#include "sched/Backfill.h"
#include "sched/ClusterAvailabilitySpace.h"
#include "sched/Combination.h"
#include "sched/Hard.h"
#include "sched/JobSortHeuristic.h"
#include "sched/JobStartPreemptCollection.h"
#include "sched/PreemptResourcesTracker.h"
#include "sched/RejectedStepMach.h"
#include "sched/ResourceUpdatingContainer.h"
#include "sched/WhatIf.h"
#include "stream/ZvError.h"
#include "thread/LockOrder.h"
#include "thread/ZvClock.h"

namespace {

using PRT = PreemptResourcesTracker;

struct NodeSpec {
    int instances;  // min and max
    int tasks;      // per instance
    std::vector<std::string> machines;
};

// This test's machine names stand for themselves, without the name service.
Machine::ResolveFcn realResolve = nullptr;
bool resolveHere(const char *name, string &official, Vector<string> &addrs) {
    if (strncmp(name, "bf", 2) == 0) return false;
    return realResolve(name, official, addrs);
}

class BackfillCoreTest : public InProcessTest {
protected:
    void SetUp() override {
        InProcessTest::SetUp();
        if (!realResolve) realResolve = Machine::resolveHost;
        Machine::resolveHost = &resolveHere;
        c->lockQueues("test");
        ResourceAmountTime::reset(1000);
    }
    void TearDown() override {
        spaces(0, 0, 2);
        PRT::initializeVirtualResourcesFromVirtualSpace(0);
        ResourceAmountTime::reset(0);
        for (cmStep *s : made) {
            for (RejectedStepMach *r : s->rejected_machines) delete r;
            s->rejected_machines.clear();
            s->rel_ref(nullptr);
        }
        c->unlockQueues("test");
        Machine::resolveHost = realResolve;
        InProcessTest::TearDown();
    }

    // A machine with starters for the classes named (each with that many initiators).
    cmMachine *mach(const std::string &name, int starters, const std::vector<std::string> &classes,
                    int per_class) {
        return planningMachine(c, name, starters, classes, per_class);
    }

    cmStep *step(const std::string &id, const std::string &cls, const std::string &user,
                 const std::vector<NodeSpec> &nodes) {
        cmStep *s = planningStep(c, id, cls, user, "bfgroup", mach("bfschedd", 0, {}, 0));
        made.push_back(s);
        for (const NodeSpec &ns : nodes) {
            Node *nd = addPlanningNode(s, ns.instances, ns.instances, ns.tasks);
            for (const std::string &mn : ns.machines)
                nd->addMachine(Machine::get_machine(mn.c_str()))->count = ns.instances;
        }
        return s;
    }

    static void spaces(int cur, int last, int n) { setVirtualSpaces(cur, last, n); }

    // Prepare and apply as the planners do, under the machines' locks.
    static void move(cmStep *s, PRT::_backfill_preempt_method m, int count, bool take) {
        PRT::lockMachinesOf(s);
        PRT::initializeRequirementsOnResources(s, m);
        PRT::increaseRequirementsOnResourcesBy(s, m);
        if (take)
            PRT::decreaseVirtualResourcesByRequirements(s, m, count);
        else
            PRT::increaseVirtualResourcesByRequirements(s, m, count);
        PRT::unlockMachinesOf(s);
    }

    std::vector<cmStep *> made;
};

// ---------------------------------------------------------------- the tracker

struct TakeRow {
    PRT::_backfill_preempt_method method;
    int cur, last, n, count;
    // changes of spaces 0 and 1 after the take
    int user_steps[2], user_tasks[2], mach_tasks[2], schedd_steps[2];
    int preempted;  // virtuallyPreemptedStepCount
};

TEST_F(BackfillCoreTest, TakeAndGiveBackMoveEveryCountInTheCurrentSpaceOnly) {
    const TakeRow rows[] = {
        {PRT::TERMINATE, 0, 0, 1, 1, {1, 0}, {2, 0}, {2, 0}, {1, 0}, -1},
        {PRT::TERMINATE, 0, 0, 2, 1, {1, -1}, {2, -2}, {2, -2}, {1, -1}, -1},
        {PRT::TERMINATE, 0, 1, 2, 1, {1, 0}, {2, 0}, {2, 0}, {1, 0}, -1},
        {PRT::SUSPEND, 1, 1, 2, 0, {0, 1}, {0, 2}, {0, 2}, {0, 1}, 0},
        // A step being placed moves no step count of its records or its job queue daemon.
        {PRT::ASSIGN_STEP, 0, 0, 1, 1, {0, 0}, {2, 0}, {2, 0}, {0, 0}, -1},
        {PRT::ASSIGN_SUSPENDED_STEP, 0, 0, 2, 1, {0, 0}, {2, -2}, {2, -2}, {0, 0}, -1},
    };
    cmMachine *m = mach("bfA", 8, {"bfc"}, 8);
    cmStep *s = step("bf.1.0", "bfc", "bfu1", {{1, 2, {"bfA"}}});
    UserRec *u = s->user_rec;
    for (const TakeRow &r : rows) {
        SCOPED_TRACE(std::string(PRT::toString(r.method)) + " " + std::to_string(r.cur) + "/" +
                     std::to_string(r.last) + "/" + std::to_string(r.n));
        spaces(r.cur, r.last, r.n);
        move(s, r.method, r.count, true);
        for (int sp = 0; sp < 2; sp++) {
            EXPECT_EQ(u->steps_running.change(sp), r.user_steps[sp]) << sp;
            EXPECT_EQ(u->cur_total_tasks.change(sp), r.user_tasks[sp]) << sp;
            EXPECT_EQ(m->tasks_running.change(sp), r.mach_tasks[sp]) << sp;
            EXPECT_EQ(s->schedd_machine->steps_scheduled.change(sp), r.schedd_steps[sp]) << sp;
        }
        EXPECT_EQ(m->virtuallyPreemptedStepCount, r.preempted);
        EXPECT_EQ(u->steps_running.real(), 0);  // the real value is never touched
        move(s, r.method, r.count, false);
        for (int sp = 0; sp < 2; sp++) {
            EXPECT_EQ(u->steps_running.change(sp), 0);
            EXPECT_EQ(u->cur_total_tasks.change(sp), 0);
            EXPECT_EQ(m->tasks_running.change(sp), 0);
        }
        EXPECT_EQ(m->virtuallyPreemptedStepCount, 0);
    }
    EXPECT_STREQ(PRT::toString(4), "UNDEFINED");
    EXPECT_STREQ(PRT::toString(-1), "UNDEFINED");
}

TEST_F(BackfillCoreTest, TheWhatIfClockIsTouchedOnlyUnderUpdateQueues) {
    if (!LockOrder::checking())
        GTEST_SKIP() << "lock checks are off in this build (ZV_LOCK_ORDER=1 turns them on)";
    int before = LockOrder::violations();
    ResourceAmountTime::setTimeAt(1, 5000);
    EXPECT_EQ(LockOrder::violations(), before);
    c->unlockQueues("test");
    ResourceAmountTime::setTimeAt(1, 5000);
    EXPECT_EQ(LockOrder::violations(), before + 1);
    c->lockQueues("test");
}

TEST_F(BackfillCoreTest, NegativeRequirementsMoveNoCountButASignedConsumable) {
    UserRec *u = c->getUser("bfu2");
    u->steps_running.setRequirement(-1);
    whatif::applyCount(u->steps_running, true);
    EXPECT_EQ(u->steps_running.getVirtual(), 0);
    ZvResource r("bfres", 10);
    r.usage().setReal(8);
    r.usage().setRequirement(-5);
    whatif::applySigned(r.usage(), true);
    EXPECT_EQ(r.usage().getVirtual(), 3u);
    EXPECT_EQ(r.availableVirtual(), 7u);
    whatif::applySigned(r.usage(), false);
    EXPECT_EQ(r.usage().getVirtual(), 8u);
}

TEST_F(BackfillCoreTest, AMachineUnderTwoNodesIsLockedOnceAndChargedOnce) {
    cmMachine *m = mach("bfB", 8, {"bfc"}, 8);
    cmStep *s = step("bf.2.0", "bfc", "bfu1", {{1, 1, {"bfB"}}, {1, 2, {"bfB"}}});
    s->node_usage = Step::NOT_SHARED;
    EXPECT_EQ(PRT::visits(s).size(), 2u);
    EXPECT_EQ(PRT::machinesOf(s).size(), 1u);
    spaces(0, 0, 1);
    move(s, PRT::TERMINATE, 1, true);  // would wait for itself if the machine were locked twice
    EXPECT_EQ(m->exclusive_use.requirement(), 1);
    EXPECT_EQ(m->exclusive_use.getVirtual(), 1);
    EXPECT_EQ(m->tasks_running.getVirtual(), 3);
    EXPECT_EQ(m->steps_running.getVirtual(), 2);
    EXPECT_EQ(m->virtuallyPreemptedStepCount, -2);
    EXPECT_EQ(s->class_rec->cur_total_tasks.getVirtual(), 3);
    move(s, PRT::TERMINATE, 1, false);
    EXPECT_EQ(m->tasks_running.getVirtual(), 0);
    EXPECT_EQ(m->virtuallyPreemptedStepCount, 0);
}

TEST_F(BackfillCoreTest, FreeNodesFlipOnlyWhenEffectiveFreeSlotsCrossOne) {
    // Two free slots on the machine, two initiators for each of two classes.
    cmMachine *m = mach("bfC", 2, {"bfx", "bfy"}, 2);
    ClassRec *x = c->getClass("bfx"), *y = c->getClass("bfy");
    spaces(0, 0, 1);
    cmStep *a = step("bf.3.0", "bfx", "bfu1", {{1, 1, {"bfC"}}});
    cmStep *b = step("bf.3.1", "bfx", "bfu1", {{1, 1, {"bfC"}}});
    cmStep *none = step("bf.3.2", "bfx", "bfu1", {{0, 1, {"bfC"}}});
    move(a, PRT::TERMINATE, 1, true);  // 2 -> 1: no flip, one initiator lost in both classes
    EXPECT_EQ(x->free_nodes.change(0), 0);
    EXPECT_EQ(x->free_inits.change(0), -1);
    EXPECT_EQ(y->free_nodes.change(0), 0);
    EXPECT_EQ(y->free_inits.change(0), -1);
    move(b, PRT::TERMINATE, 1, true);  // 1 -> 0: both classes lose the machine
    EXPECT_EQ(x->free_nodes.change(0), -1);
    EXPECT_EQ(y->free_nodes.change(0), -1);
    EXPECT_EQ(y->free_inits.change(0), -2);
    // No task there: the machine's free slots stay, the other class is not visited (its count's
    // requirement is left as the last visit set it).
    PRT::lockMachinesOf(none);
    PRT::initializeRequirementsOnResources(none, PRT::TERMINATE);
    PRT::increaseRequirementsOnResourcesBy(none, PRT::TERMINATE);
    m->find_runclass("bfy")->count.setRequirement(7);
    PRT::decreaseVirtualResourcesByRequirements(none, PRT::TERMINATE, 1);
    PRT::unlockMachinesOf(none);
    EXPECT_EQ(m->find_runclass("bfy")->count.requirement(), 7);
    EXPECT_EQ(y->free_inits.change(0), -2);
    m->find_runclass("bfy")->count.setRequirement(0);
    move(none, PRT::TERMINATE, 1, false);
    move(b, PRT::TERMINATE, 1, false);
    move(a, PRT::TERMINATE, 1, false);
    EXPECT_EQ(x->free_nodes.change(0), 0);
    EXPECT_EQ(x->free_inits.change(0), 0);
    EXPECT_EQ(y->free_nodes.change(0), 0);
    EXPECT_EQ(y->free_inits.change(0), 0);
    // Marks: the two steps share the machine.
    EXPECT_TRUE(a->sharesMachinesWithStep(b));
    EXPECT_EQ(m->preempt_mark, 0);
}

TEST_F(BackfillCoreTest, StepFunctionsOfItsMachinesAndEnd) {
    cmMachine *m = mach("bfD", 4, {"bfc"}, 4);
    mach("bfE", 4, {"bfc"}, 4);
    cmStep *s = step("bf.4.0", "bfc", "bfu1", {{1, 1, {"bfD"}}});
    cmStep *o = step("bf.4.1", "bfc", "bfu1", {{1, 1, {"bfE"}}});
    EXPECT_TRUE(s->usesMachine(m));
    EXPECT_FALSE(o->usesMachine(m));
    EXPECT_FALSE(s->usesMachine(nullptr));
    Vector<string> names;
    names.insert(string("bf-no-such-machine"));
    names.insert(string("bfD"));
    EXPECT_TRUE(s->usesMachine(names));
    EXPECT_TRUE(s->usesMachine(std::set<cmMachine *>{m}));
    EXPECT_FALSE(s->sharesMachinesWithStep(o));
    // Ends at 1000 + 600 under the virtual space's time.
    EXPECT_TRUE(s->willEndBy(1600));
    EXPECT_FALSE(s->willEndBy(1599));
    s->stepVars()->wallClockLimit = 2147483000;  // the sum clamps to the int range
    EXPECT_TRUE(s->willEndBy(2147483647));
    s->stepVars()->wallClockLimit = -1;
    EXPECT_FALSE(s->willEndBy(2147483647));
    // Task geometry: nodes by tasks per node, largest first, ties to the lower position.
    cmStep *g = step("bf.4.2", "bfc", "bfu1", {{1, 1, {}}, {1, 3, {}}, {1, 2, {}}, {1, 3, {}}});
    g->task_geometry = "{(0)(1,2,3)(4,5)(6,7,8)}";
    g->buildNodeOrder();
    EXPECT_EQ(g->node_order, (std::vector<int>{1, 3, 2, 0}));
}

// ---------------------------------------------------------------- machine qualification

TEST_F(BackfillCoreTest, CheckMachineTestsInOrder) {
    Hard h;
    struct Row {
        const char *what;
        std::function<void(cmMachine *, cmStep *)> set;
        int want;
    };
    ZvCluster *cl = ZvConfig::this_cluster;
    std::string saved_alg = cl->vm_image_algorithm.c_str();
    const Row rows[] = {
        {"a fit machine", [](cmMachine *, cmStep *) {}, 0},
        {"leaving the server list, otherwise fit",
         [](cmMachine *m, cmStep *) {
             m->machineLock("test");
             m->set(cmMachine::SERVERPATH_CHANGE, true);
             m->machineUnlock("test");
         },
         -1},
        {"running an unpreemptable step", [](cmMachine *m, cmStep *) { m->unpreemptable_running = 1; }, -1},
        {"paging space only: large_page M", [](cmMachine *, cmStep *s) { s->stepVars()->large_page = 2; },
         -1},
        {"paging space only: large_page Y judged by paging space",
         [](cmMachine *, cmStep *s) { s->stepVars()->large_page = 1; }, 0},
        {"paging space only: image 0 with negative swap",
         [](cmMachine *m, cmStep *s) {
             s->stepVars()->image_size = 0;
             m->set_swap_space(-1);
         },
         -1},
        {"both: large_page M without large pages",
         [cl](cmMachine *, cmStep *s) {
             cl->vm_image_algorithm = "free_paging_space_plus_free_real_memory";
             s->stepVars()->large_page = 2;
             s->stepVars()->image_size = 1;
         },
         -1},
        {"both: image 0 with negative swap",
         [cl](cmMachine *m, cmStep *s) {
             cl->vm_image_algorithm = "free_paging_space_plus_free_real_memory";
             s->stepVars()->image_size = 0;
             m->set_swap_space(-1);
         },
         0},
        {"disk equal to the executable", [](cmMachine *m, cmStep *s) { s->exec_size = m->disk(); }, 0},
        {"disk below the executable", [](cmMachine *m, cmStep *s) { s->exec_size = m->disk() + 1; }, -1},
        {"rejected by another machine",
         [](cmMachine *, cmStep *s) {
             s->rejected_machines.push_back(
                 new RejectedStepMach(s, dynamic_cast<cmMachine *>(Machine::get_machine("bfF2"))));
         },
         0},
        {"rejected by this machine",
         [](cmMachine *m, cmStep *s) { s->rejected_machines.push_back(new RejectedStepMach(s, m)); }, -1},
    };
    int n = 0;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        cl->vm_image_algorithm = "";
        cmMachine *m = mach("bfF" + std::to_string(n), 4, {"bfc"}, 4);
        cmStep *s = step("bf.5." + std::to_string(n++), "bfc", "bfu1", {{1, 1, {}}});
        s->stepVars()->image_size = 100;
        r.set(m, s);
        EXPECT_EQ(h.check_machine(s, m), r.want);
        m->machineLock("test");
        m->set(cmMachine::SERVERPATH_CHANGE, false);
        m->machineUnlock("test");
        m->unpreemptable_running = 0;
    }
    cl->vm_image_algorithm = saved_alg.c_str();
}

// ---------------------------------------------------------------- limits and quotas

TEST_F(BackfillCoreTest, TotalTaskLimitsCompareTheMinimumWithTheVirtualUse) {
    Hard h;
    struct Row {
        int limit, running, min, max;
        int want;
    } rows[] = {
        {10, 6, 4, 4, 0},     {10, 6, 5, 5, -1}, {10, 6, 4, 8, 0},  // fits with its minimum only
        {-1, 600, 50, 50, 0}, {0, 0, 1, 1, -1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.limit) + " " + std::to_string(r.running) + " " + std::to_string(r.min));
        cmStep *s = step("bf.6.0", "bfc", "bfu3", {{r.min, 1, {}}});
        UiLink<Node> *nc = nullptr;
        s->getFirstNode(nc)->maxInstances = r.max;
        UserRec *u = s->user_rec;
        u->max_total_tasks = r.limit;
        u->cur_total_tasks.setChange(0, r.running);
        EXPECT_EQ(h.check_max_limit(s), r.want);
        u->cur_total_tasks.setChange(0, 0);
        u->max_total_tasks = -1;
    }
    // A step without nodes passes.
    EXPECT_EQ(h.check_max_limit(step("bf.6.1", "bfc", "bfu3", {})), 0);
}

TEST_F(BackfillCoreTest, ReservedTopDogsCountAgainstTheRunningStepLimits) {
    Hard h;
    cmStep *s = step("bf.7.0", "bfc", "bfu4", {{1, 1, {}}});
    cmStep *other = step("bf.7.1", "bfc2", "bfu5", {{1, 1, {}}});
    other->group_rec = c->getGroup("bfgroup2");
    other->schedd_machine = mach("bfschedd2", 0, {}, 0);
    UserRec *u = s->user_rec;
    u->max_jobs = 5;
    Backfill same(1, 32), unrelated(1, 32);
    same.user_rec = u;
    unrelated.user_rec = other->user_rec;
    unrelated.group_rec = other->group_rec;
    unrelated.class_rec = other->class_rec;
    unrelated.schedd_machine = other->schedd_machine;
    s->cm_flags |= cmStep::COLLECT_MESSAGES;
    u->steps_running.setChange(0, 4);
    EXPECT_EQ(h.check_policy(s, {&unrelated}), 0);  // nothing reserved of this step's kinds
    EXPECT_EQ(h.check_policy(s, {&same}), -1);      // 4 + 1 >= 5
    EXPECT_NE(s->negotiator_messages.find("2544-856"), std::string::npos);
    u->steps_running.setChange(0, 3);
    EXPECT_EQ(h.check_policy(s, {&same, &unrelated}), 0);
    u->steps_running.setChange(0, 0);
    u->max_jobs = -1;
    // The job queue daemon's limit appends two messages.
    s->negotiator_messages = "";
    s->schedd_machine->max_jobs_scheduled = 1;
    Backfill daemon(1, 32);
    daemon.schedd_machine = s->schedd_machine;
    EXPECT_EQ(h.check_policy(s, {&daemon}), -1);
    EXPECT_NE(s->negotiator_messages.find("2544-859"), std::string::npos);
    EXPECT_GT(s->negotiator_messages.find("2544-868"), s->negotiator_messages.find("2544-859"));
    s->schedd_machine->max_jobs_scheduled = -1;
}

TEST_F(BackfillCoreTest, GlobalQuotasKeepTheirReasonBits) {
    Hard h;
    const unsigned int bits = Step::MAX_STEPS_SCHEDULED | Step::USER_MAXJOBS | Step::GROUP_MAXJOBS;
    cmStep *s = step("bf.8.0", "bfq", "bfu6", {{1, 1, {}}});
    cmMachine *sm = s->schedd_machine;
    UserRec *u = s->user_rec;
    ClassRec *k = s->class_rec;
    // Without a wall-clock limit: refused, the bits as they were, nothing appended.
    s->step_flags |= Step::GROUP_MAXJOBS;
    s->stepVars()->wallClockLimit = -1;
    EXPECT_EQ(h.check_global_quotas(s), -1);
    EXPECT_EQ(s->step_flags & bits, Step::GROUP_MAXJOBS);
    EXPECT_TRUE(s->negotiator_messages.empty());
    s->stepVars()->wallClockLimit = 600;
    // Over both the daemon's and the user's limit: the daemon's reason.
    sm->max_jobs_scheduled = 3;
    sm->steps_scheduled.setChange(0, 3);
    u->max_jobs = 1;
    u->steps_running.setChange(0, 1);
    EXPECT_EQ(h.check_global_quotas(s), -1);
    EXPECT_EQ(s->step_flags & bits, Step::MAX_STEPS_SCHEDULED);
    sm->steps_scheduled.setChange(0, 2);  // 2 of 3 passes
    EXPECT_EQ(h.check_global_quotas(s), -1);
    EXPECT_EQ(s->step_flags & bits, Step::USER_MAXJOBS);
    u->steps_running.setChange(0, 0);
    // A class failure leaves the bits; a full pass clears them.
    k->max_jobs = 0;
    EXPECT_EQ(h.check_global_quotas(s), -1);
    EXPECT_EQ(s->step_flags & bits, Step::USER_MAXJOBS);
    k->max_jobs = -1;
    EXPECT_EQ(h.check_global_quotas(s), 0);
    EXPECT_EQ(s->step_flags & bits, 0u);
    EXPECT_TRUE(s->negotiator_messages.empty());
    // Collected: one message per refusal.
    s->cm_flags |= cmStep::COLLECT_MESSAGES;
    s->stepVars()->wallClockLimit = -1;
    EXPECT_EQ(h.check_global_quotas(s), -1);
    EXPECT_NE(s->negotiator_messages.find("2544-851"), std::string::npos);
    s->stepVars()->wallClockLimit = 600;
    sm->steps_scheduled.setChange(0, 3);
    EXPECT_EQ(h.check_global_quotas(s), -1);
    EXPECT_NE(
        s->negotiator_messages.find("2544-859 Schedd machine bfschedd is running 0 steps with maximum of 3"),
        std::string::npos)
        << s->negotiator_messages.c_str();
    sm->steps_scheduled.setChange(0, 0);
    sm->max_jobs_scheduled = -1;
    u->max_jobs = -1;
    // A step whose job queue daemon is down is skipped, not the process's end.
    s->step_flags |= Step::SCHEDD_DOWN;
    EXPECT_EQ(h.check_global_quotas(s), -1);
}

// ---------------------------------------------------------------- fit test

TEST_F(BackfillCoreTest, FitTestRefusesAtTheFirstOverbookedLimit) {
    Hard h;
    struct Row {
        const char *what;
        int v, q, maxjobs;
        bool fits;
    } rows[] = {
        {"4 running, none prepared, 5 allowed", 4, 0, 5, true},
        {"4 running, one prepared, 5 allowed", 4, 1, 5, false},
        {"5 running, one preempted, 5 allowed", 5, -1, 5, true},
        {"a limit of 0", 0, 0, 0, false},
        {"no limit", 100, 100, -1, true},
    };
    cmMachine *m = mach("bfG", 8, {"bfc"}, 8);
    c->getClass("bfc")->free_inits.setChange(0, 4);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        cmStep *s = step("bf.9.0", "bfc", "bfu7", {{1, 1, {"bfG"}}});
        UserRec *u = s->user_rec;
        u->max_jobs = r.maxjobs;
        u->steps_running.setChange(0, r.v);
        u->steps_running.setRequirement(r.q);
        EXPECT_EQ(h.test_schedule_with_requirements(s, PRT::TERMINATE), r.fits);
        u->steps_running.setChange(0, 0);
        u->steps_running.setRequirement(0);
        u->max_jobs = -1;
    }
    cmStep *s = step("bf.9.1", "bfc", "bfu7", {{1, 1, {"bfG"}}});
    // A negative free-initiator count skips its check.
    s->class_rec->free_inits.setChange(0, -3);
    EXPECT_TRUE(h.test_schedule_with_requirements(s, PRT::TERMINATE));
    s->class_rec->free_inits.setChange(0, 0);
    EXPECT_FALSE(h.test_schedule_with_requirements(s, PRT::TERMINATE));  // 0 free initiators
    s->class_rec->free_inits.setChange(0, 4);
    // A shared step on a machine booked exclusively, an exclusive one on a machine with a step.
    m->exclusive_use.setChange(0, 1);
    EXPECT_FALSE(h.test_schedule_with_requirements(s, PRT::TERMINATE));
    m->exclusive_use.setChange(0, 0);
    s->node_usage = Step::NOT_SHARED;
    m->steps_running.setChange(0, 1);
    EXPECT_FALSE(h.test_schedule_with_requirements(s, PRT::TERMINATE));
    m->steps_running.setChange(0, 0);
    EXPECT_TRUE(h.test_schedule_with_requirements(s, PRT::TERMINATE));
    // The starters: 8 tasks running virtually leave no room.
    m->tasks_running.setChange(0, 8);
    EXPECT_FALSE(h.test_schedule_with_requirements(s, PRT::TERMINATE));
    m->tasks_running.setChange(0, 0);
    s->class_rec->free_inits.setChange(0, 0);
}

// ---------------------------------------------------------------- adapters in the what-if spaces

// One use of the machine's IP adapter for the step's usage there, taken for real when asked.
ZvAdapterUsage *adapterUse(cmStep *s, cmMachine *m, bool not_shared, bool take) {
    ZvAdapter *a = m->ensureIpAdapter();
    UiLink<Node> *nc = nullptr;
    NodeMachineUsage *u = s->getFirstNode(nc)->findMachine(m);
    ZvAdapterUsage *au = new ZvAdapterUsage();
    au->adapterName(a->adapterName());
    au->exclusive(not_shared ? 1 : 0);
    if (take) {
        EXPECT_TRUE(a->take(au, 0));
    }
    u->addAdapter(a, au);
    return au;
}

void dropUses(cmStep *s, cmMachine *m, bool taken) {
    UiLink<Node> *nc = nullptr;
    NodeMachineUsage *u = s->getFirstNode(nc)->findMachine(m);
    while (u->adapterCount() > 0) {
        if (taken) u->adapterAt(0)->release(u->adapterUsageAt(0), 0);
        u->removeAdapter(u->adapterAt(0));
    }
}

struct AdapterPreemptionSetting {
    ZvCluster *c = ZvConfig::this_cluster;
    int adapter = c->adapter_preemption, support = c->preempt_support_type;
    AdapterPreemptionSetting(int adapter_preemption, int preempt_support) {
        c->adapter_preemption = adapter_preemption;
        c->preempt_support_type = preempt_support;
    }
    ~AdapterPreemptionSetting() {
        c->adapter_preemption = adapter;
        c->preempt_support_type = support;
    }
};

// A running step P holds the adapter; it is given back in the space and a waiting step S is
// tested. P's adapter use moves only under ADAPTER_PREEMPTION or TERMINATE; a not-shared S fits
// only where P's use moved, a shared one beside a shared P always.
TEST_F(BackfillCoreTest, AdapterUsesMoveByThePreemptionRuleAndTheFitTestReadsThem) {
    Hard h;
    cmMachine *m = mach("bfAd", 8, {"bfc"}, 8);
    ZvAdapter *a = m->ensureIpAdapter();
    c->getClass("bfc")->free_inits.setChange(0, 4);
    spaces(0, 0, 1);
    int n = 0;
    for (PRT::_backfill_preempt_method method :
         {PRT::SUSPEND, PRT::TERMINATE, PRT::ASSIGN_STEP, PRT::ASSIGN_SUSPENDED_STEP})
        for (int adapter_preemption : {0, 1})
            for (bool not_shared : {false, true}) {
                SCOPED_TRACE(std::string(PRT::toString(method)) + " ADAPTER_PREEMPTION=" +
                             std::to_string(adapter_preemption) + (not_shared ? " not shared" : " shared"));
                AdapterPreemptionSetting set(adapter_preemption, 0);
                bool moves = adapter_preemption || method == PRT::TERMINATE;
                cmStep *p = step("bf.40." + std::to_string(++n), "bfc", "bfu40", {{1, 1, {"bfAd"}}});
                cmStep *w = step("bf.41." + std::to_string(n), "bfc", "bfu41", {{1, 1, {"bfAd"}}});
                adapterUse(p, m, not_shared, true);
                adapterUse(w, m, not_shared, false);
                move(p, method, 1, false);
                EXPECT_EQ(a->virtualUses().change(0), moves ? -1 : 0);
                EXPECT_EQ(a->virtualExclusive().change(0), moves && not_shared ? -1 : 0);
                PRT::initializeRequirementsOnResources(w, PRT::TERMINATE);
                EXPECT_EQ(h.test_schedule_with_requirements(w, PRT::TERMINATE), moves || !not_shared);
                move(p, method, 1, true);
                EXPECT_EQ(a->virtualUses().change(0), 0);
                EXPECT_EQ(a->virtualExclusive().change(0), 0);
                dropUses(p, m, true);
                dropUses(w, m, false);
                EXPECT_EQ(a->uses(0), 0);
            }
    c->getClass("bfc")->free_inits.setChange(0, 0);
}

// The daemon-information analysis counts each step's use of a machine's en0 adapter against the
// adapter's own count: a running step's always, a suspended one's whose resources went back only
// while adapters are not preempted; a difference is an error line.
TEST_F(BackfillCoreTest, TheAnalysisCountsEachStepsAdapterUseAgainstTheMachines) {
    cmMachine *m = mach("bfAn", 8, {"bfc"}, 8);
    ZvAdapter *a = nullptr;
    for (int i = 0; i < m->adapters().size(); i++)
        if (m->adapters()[i]->adapterName() == "en0") a = m->adapters()[i];
    if (!a) {
        a = new ZvAdapter(string("en0"));
        m->addAdapter(a);
    }
    const struct {
        const char *what;
        bool released;
        int adapter_preemption;
        bool taken;
        const char *line;
        bool error;
    } rows[] = {
        {"running, use taken", false, 0, true, "(computed, real) = (1, 1)", false},
        {"running, use not taken", false, 0, false, "(computed, real) = (1, 0)", true},
        {"released, adapters kept", true, 0, true, "(computed, real) = (1, 1)", false},
        {"released, adapters preempted", true, 1, true, "(computed, real) = (0, 1)", true},
    };
    int n = 0;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        AdapterPreemptionSetting set(r.adapter_preemption, 0);
        cmStep *s = step("bf.46." + std::to_string(++n), "bfc", "bfu46", {{1, 1, {"bfAn"}}});
        s->state_code = r.released ? Step::STATE_PREEMPTED : Step::STATE_RUNNING;
        s->resources_released = r.released;
        UiLink<Node> *nc = nullptr;
        NodeMachineUsage *u = s->getFirstNode(nc)->findMachine(m);
        ZvAdapterUsage *au = new ZvAdapterUsage();
        au->adapterName(a->adapterName());
        if (r.taken) {
            EXPECT_TRUE(a->take(au, 0));
        }
        u->addAdapter(a, au);
        zvtest::TestLog tl(D_ALWAYS);
        PreemptResourcesTracker::printAnalysis({s});
        EXPECT_EQ(tl.matching(std::string("BF PR:   en0  use_count ") + r.line).size(), 1u) << tl.all();
        EXPECT_EQ(tl.matching("BF PR: ERROR!!! en0_use_count mismatch!").size(), r.error ? 1u : 0u)
            << tl.all();
        if (r.taken) a->release(au, 0);
        u->removeAdapter(a);
        EXPECT_EQ(a->uses(0), 0);
    }
}

// The inventory writes an adapter's real use and exclusive use with what each of the first two
// what-if spaces changed, apart, and whether the adapter is of the configuration in force.
TEST_F(BackfillCoreTest, TheInventoryWritesEachAdaptersUsesPerSpaceAndItsOwnFlag) {
    cmMachine *m = mach("bfIn", 8, {"bfc"}, 8);
    ZvAdapter *a = m->ensureIpAdapter();
    const struct {
        const char *what;
        int cur, last, n;  // the spaces; n 0: the step's use is not given back
        bool current;
        const char *uses, *exclusive;
        int flag;
    } rows[] = {
        {"nothing given back", 0, 0, 0, true, "=  1,  1,  1", "=  1,  1,  1", 1},
        {"given back in space 0", 0, 0, 1, true, "=  1,  0,  0", "=  1,  0,  0", 1},
        {"given back in space 1", 1, 1, 2, true, "=  1,  1,  0", "=  1,  1,  0", 1},
        {"an adapter of an earlier configuration", 0, 0, 0, false, "=  1,  1,  1", "=  1,  1,  1", 0},
    };
    int k = 0;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        AdapterPreemptionSetting set(1, 0);
        if (r.current)
            a->makeCurrent();
        else
            a->markNotCurrent();
        cmStep *p = step("bf.47." + std::to_string(++k), "bfc", "bfu47", {{1, 1, {"bfIn"}}});
        adapterUse(p, m, true, true);
        if (r.n) {
            spaces(r.cur, r.last, r.n);
            move(p, PRT::TERMINATE, 1, false);
        }
        {
            zvtest::TestLog tl(D_ALWAYS);
            PreemptResourcesTracker::printInventory();
            // The lines of this machine: from its name to the next record's.
            std::vector<std::string> mine;
            bool in = false;
            for (const std::string &l : tl.lines()) {
                if (l.find("cmMachine::name") != std::string::npos ||
                    l.find("ZvCluster::") != std::string::npos || l.find("TIME;") != std::string::npos)
                    in = l.find("= [bfIn]") != std::string::npos;
                else if (in)
                    mine.push_back(l);
            }
            auto count = [&](const std::string &text) {
                size_t n = 0;
                for (const std::string &l : mine) n += l.find(text) != std::string::npos;
                return n;
            };
            std::string flag =
                "::adapter->name,type,isCur? = [" + std::string(a->adapterName().c_str()) + ",";
            EXPECT_EQ(count(flag), 1u) << tl.all();
            EXPECT_EQ(count("," + std::to_string(r.flag) + "]"), 1u) << tl.all();
            EXPECT_EQ(count(std::string("::       ->use_count r,v0,v1") + r.uses), 1u) << tl.all();
            EXPECT_EQ(count(std::string("::       ->exclusive r,v0,v1") + r.exclusive), 1u) << tl.all();
        }
        if (r.n) move(p, PRT::TERMINATE, 1, true);
        dropUses(p, m, true);
        spaces(0, 0, 0);
    }
    a->makeCurrent();
}

// "mach->adapters overbooked", and no adapter asked under PREEMPTION_SUPPORT 3.
TEST_F(BackfillCoreTest, AnAdapterInUseRefusesANotSharedStepUnlessPreemptionSupportIs3) {
    Hard h;
    cmMachine *m = mach("bfAe", 8, {"bfc"}, 8);
    c->getClass("bfc")->free_inits.setChange(0, 4);
    spaces(0, 0, 1);
    cmStep *p = step("bf.42.0", "bfc", "bfu42", {{1, 1, {"bfAe"}}});
    cmStep *w = step("bf.42.1", "bfc", "bfu42", {{1, 1, {"bfAe"}}});
    adapterUse(p, m, false, true);
    adapterUse(w, m, true, false);
    PRT::initializeRequirementsOnResources(w, PRT::TERMINATE);
    for (int support : {0, 3}) {
        SCOPED_TRACE(support);
        AdapterPreemptionSetting set(0, support);
        zvtest::TestLog log(D_NEGOTIATE);
        EXPECT_EQ(h.test_schedule_with_requirements(w, PRT::TERMINATE), support == 3);
        EXPECT_EQ(log.matching("mach->adapters overbooked").size(), support == 3 ? 0u : 1u);
    }
    dropUses(p, m, true);
    dropUses(w, m, false);
    c->getClass("bfc")->free_inits.setChange(0, 0);
}

// An adapter named by two uses of one machine usage moves once, by both uses.
TEST_F(BackfillCoreTest, AnAdapterUnderTwoUsesOfOneMachineUsageMovesOnce) {
    cmMachine *m = mach("bfAf", 8, {"bfc"}, 8);
    ZvAdapter *a = m->ensureIpAdapter();
    spaces(0, 0, 1);
    cmStep *p = step("bf.43.0", "bfc", "bfu43", {{1, 2, {"bfAf"}}});
    adapterUse(p, m, false, true);
    adapterUse(p, m, false, true);
    move(p, PRT::TERMINATE, 1, false);
    EXPECT_EQ(a->virtualUses().change(0), -2);
    EXPECT_EQ(a->preempt_mark, 0);
    move(p, PRT::TERMINATE, 1, true);
    EXPECT_EQ(a->virtualUses().change(0), 0);
    dropUses(p, m, true);
}

// The virtual assignment books the uses in the current space only, and the give-back leaves every
// adapter's spaces as they were; a parallel step without a network statement gets one shared IP
// use per task on its machine's interface.
TEST_F(BackfillCoreTest, VirtualAdapterUsesAreBookedInTheSpaceAndGivenBackWhole) {
    Hard h;
    cmMachine *m = mach("bfAg", 8, {"bfc"}, 8);
    ZvAdapter *a = m->ensureIpAdapter();
    spaces(0, 0, 1);
    int real_uses = a->uses(0);
    const struct {
        const char *what;
        bool requirement;  // a network statement naming the adapter, not shared
        int uses;
    } cases[] = {{"generated IP requirement", false, 3}, {"network statement", true, 1}};
    int n = 0;
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        cmStep *s = step("bf.44." + std::to_string(++n), "bfc", "bfu44", {{1, 3, {"bfAg"}}});
        s->step_mode = Step::PARALLEL;
        UiLink<Node> *nc = nullptr;
        Node *node = s->getFirstNode(nc);
        NodeMachineUsage *u = node->findMachine(m);
        if (k.requirement) {
            AdapterReq *r = AdapterReq::allocate();
            r->name = a->networkType();
            r->subsystem = AdapterReq::IP;
            r->sharing = 2;
            s->adapter_requirements->append(r);
            // The placement's service question binds the requirement to the adapter.
            m->initCanService();
            ZvError *err = nullptr;
            EXPECT_GT(a->canService(node, ZvAdapter::WHEN_NOW, err, 1), 0);
            delete err;
        }
        h.virtual_assign_adapters(s, node, m, u, 3, 0);
        // Not shared: the first task's use leaves the adapter no room for the others.
        int booked = u->adapterCount();
        EXPECT_EQ(booked, k.uses);
        EXPECT_EQ(a->virtualUses().change(0), booked);
        EXPECT_EQ(a->virtualExclusive().change(0), k.requirement ? booked : 0);
        EXPECT_EQ(a->uses(0), real_uses) << "nothing is taken for real";
        h.virtual_free_res_adapters(s);
        EXPECT_EQ(a->virtualUses().change(0), 0);
        EXPECT_EQ(a->virtualExclusive().change(0), 0);
        EXPECT_EQ(u->adapterCount(), 0);
        m->initCanService();
    }
}

// ---------------------------------------------------------------- planning records

TEST(BackfillRecords, OrderedListsAndTheirCuts) {
    std::vector<Slot *> made;
    Slot *head = nullptr;
    for (int t : {30, 10, 30, 20}) {
        Slot *s = new Slot(static_cast<int>(made.size()), nullptr, t);
        made.push_back(s);
        s->order_insert(&head);
    }
    std::vector<Slot *> order;
    for (Slot *s = head; s; s = s->next) order.push_back(s);
    EXPECT_EQ(order, (std::vector<Slot *>{made[1], made[3], made[0], made[2]}));
    Slot *extra = new Slot(9, nullptr, 40);
    extra->order_insert(&head);
    EXPECT_EQ(Slot::within_bound(&head, 2), 2);  // five slots: three kept
    int kept = 0;
    for (Slot *s = head; s; s = s->next) kept++;
    EXPECT_EQ(kept, 3);
    cmMachine *m = reinterpret_cast<cmMachine *>(&kept);  // only compared
    head->machine = m;
    Slot *second = head->next;
    Slot::find_delete(&head, m);
    EXPECT_EQ(head, second);
    Slot::find_delete(&head, m);  // not there: unchanged
    EXPECT_EQ(head, second);
    head->delete_list();
    Slot *one = new Slot(0, nullptr, 5);
    EXPECT_EQ(Slot::within_bound(&one, 0), 0);
    one->delete_list();

    Machine_Tasks *mt = nullptr;
    std::vector<Machine_Tasks *> tasks;
    for (int k : {4, 8, 4}) {
        Machine_Tasks *t = new Machine_Tasks;
        t->free_task_slots = k;
        tasks.push_back(t);
        t->order_insert(&mt);
    }
    EXPECT_EQ(mt, tasks[1]);
    EXPECT_EQ(mt->next, tasks[0]);
    EXPECT_EQ(mt->next->next, tasks[2]);
    mt->delete_list();
    Step_Task *st = nullptr;
    for (int e : {50, 20}) {
        Step_Task *t = new Step_Task;
        t->end_time = e;
        t->order_insert(&st);
    }
    EXPECT_EQ(st->end_time, 20);
    st->delete_list();
}

// Slots put in all at once land where putting them in one by one puts them, beside a chain that
// already holds some (equal times: the earlier ones first).
TEST(BackfillRecords, SlotsPutInAtOnceAsOneByOne) {
    const std::vector<std::vector<int>> held{{}, {10, 30}, {20, 20, 40}};
    const std::vector<std::vector<int>> added{{}, {30, 10, 30, 20}, {20, 5, 40, 20, 50}, {7}};
    for (const auto &h : held)
        for (const auto &a : added) {
            Slot *one = nullptr, *all = nullptr;
            for (int t : h) {
                (new Slot(-1, nullptr, t))->order_insert(&one);
                (new Slot(-1, nullptr, t))->order_insert(&all);
            }
            std::vector<Slot *> batch;
            for (size_t i = 0; i < a.size(); i++) {
                (new Slot(static_cast<int>(i), nullptr, a[i]))->order_insert(&one);
                batch.push_back(new Slot(static_cast<int>(i), nullptr, a[i]));
            }
            Slot::order_insert_all(&all, batch);
            EXPECT_TRUE(batch.empty());
            std::vector<std::pair<int, int>> x, y;
            for (Slot *s = one; s; s = s->next) x.push_back({s->time, s->machine_index});
            for (Slot *s = all; s; s = s->next) y.push_back({s->time, s->machine_index});
            EXPECT_EQ(x, y);
            if (one) one->delete_list();
            if (all) all->delete_list();
        }
}

TEST(BackfillRecords, AllocationsOwnTheirUsagesUntilHandedOver) {
    Machine_Allocation a;
    a.num_tasks = 2;
    for (int i = 0; i < 5; i++) a.cpu_usages.emplace_back(new CpuUsage);
    for (int i = 0; i < 3; i++) a.adapter_usages.emplace_back(new ZvAdapterUsage);
    a.scrubUsages();
    EXPECT_EQ(a.cpu_usages.size(), 2u);
    EXPECT_EQ(a.adapter_usages.size(), 2u);
    a.scrubUsages();
    EXPECT_EQ(a.cpu_usages.size(), 2u);
    std::vector<std::unique_ptr<CpuUsage>> taken = a.takeCpuUsages();
    EXPECT_EQ(taken.size(), 2u);
    EXPECT_TRUE(a.cpu_usages.empty());
    {
        // A failed attempt: the accumulator goes with its allocations and their usages (the
        // sanitizer build finds a leak), the steps to preempt stay.
        Accumulator acc(2);
        auto ma = std::make_unique<Machine_Allocation>();
        ma->cpu_usages.emplace_back(new CpuUsage);
        acc.run_list[0].push_back(std::move(ma));
        acc.non_pref_list[1].push_back(std::make_unique<Machine_Allocation>());
        acc.incrementTaskCount(3);
        EXPECT_EQ(acc.taskCount(), 3);
        EXPECT_EQ(acc.num_slot.size(), 2u);
    }
    Backfill none(0, 32);
    EXPECT_TRUE(none.vector_map.empty());
    Accumulator empty(0);
    EXPECT_TRUE(empty.run_list.empty());
    Backfill b(2, 40);
    ASSERT_EQ(b.vector_map.size(), 2u);
    EXPECT_EQ(b.vector_map[1]->size(), 40);
    EXPECT_EQ(b.vector_map[1]->ones(), 0);
    b.reallocate_vector_map_to_run(3, 64);
    EXPECT_EQ(b.vector_map.size(), 3u);
    EXPECT_EQ(b.vector_map[2]->size(), 64);
}

TEST(BackfillRecords, CombinationsInLexicographicOrder) {
    std::vector<int> pool{1, 2, 3, 4}, comb{1, 2};
    std::vector<std::string> seen{cntr_string(comb).c_str()};
    while (next_combination(pool.begin(), pool.end(), comb.begin(), comb.end(), 2))
        seen.push_back(cntr_string(comb).c_str());
    EXPECT_EQ(seen, (std::vector<std::string>{"1 2 ", "1 3 ", "1 4 ", "2 3 ", "2 4 ", "3 4 "}));
    EXPECT_EQ(comb, (std::vector<int>{3, 4}));
    std::vector<int> all{1, 2, 3, 4};
    EXPECT_EQ(next_combination(pool.begin(), pool.end(), all.begin(), all.end(), 4), 0);
    std::vector<int> one{3};
    EXPECT_EQ(next_combination(pool.begin(), pool.end(), one.begin(), one.end(), 1), 1);
    EXPECT_EQ(one[0], 4);
    EXPECT_EQ(next_combination(pool.begin(), pool.end(), one.begin(), one.end(), 1), 0);
    EXPECT_TRUE(cntr_string({}).empty());
}

// ---------------------------------------------------------------- domains and maps

TEST_F(BackfillCoreTest, DomainsGroupClassesThatShareMachines) {
    cmMachine *one = mach("bfdom1", 4, {"bfshort", "bflong"}, 2);
    cmMachine *two = mach("bfdom2", 4, {"bfnight"}, 2);
    ServerPath &sp = c->serverPath();
    c->unlockQueues("test");  // "serverpath" comes before "Update Queues"
    sp.writeLock("test");
    sp.insert(one);
    sp.insert(two);
    sp.unlock("test");
    c->lockQueues("test");
    Hard h;
    h.scheduler_init();
    ClassRec *s = c->getClass("bfshort"), *l = c->getClass("bflong"), *n = c->getClass("bfnight");
    EXPECT_EQ(s->domain, l->domain);
    EXPECT_LT(l->domain, n->domain);  // long is numbered before night and short
    EXPECT_EQ(h.num_domains, 2);
}

class BackfillMapsTest : public BackfillCoreTest {
protected:
    void SetUp() override {
        BackfillCoreTest::SetUp();
        ZvClock::drive(2000000000LL * 1000000LL);
        for (int i = 0; i < 40; i++) {
            char n[16];
            snprintf(n, sizeof n, "bfm%02d", i);
            machines.push_back(mach(n, 4, {"bfmap"}, 4));
        }
        for (cmMachine *m : machines) {
            m->machineLock("test");
            m->machine_mode("general");
            h.inform_changes(m);
            m->machineUnlock("test");
        }
        ZvClock::advance_ms(10000);
    }
    int bits(cmStep *s, size_t map = 0) {
        int n = 0;
        for (cmMachine *m : machines) n += s->step_vector[map]->test(m->index);
        return n;
    }
    void build(cmStep *s) { h.create_vector_map(s, machines, c->machineCount()); }
    Hard h;
    std::vector<cmMachine *> machines;
};

TEST_F(BackfillMapsTest, OneChangedMachineIsAllThatIsExaminedAgain) {
    cmStep *s = step("bf.10.0", "bfmap", "bfmu", {{1, 2, {}}});
    build(s);
    ASSERT_EQ(s->step_vector.size(), 1u);
    EXPECT_GT(s->step_vector[0]->size(), c->machineCount());  // grown past 32 in steps of 32
    EXPECT_EQ(s->step_vector[0]->size() % 32, 0);
    EXPECT_EQ(bits(s), 40);
    EXPECT_EQ(s->max_machine_tasks[static_cast<size_t>(machines[3]->index)], 4);
    long long made = s->map_time;
    ZvClock::advance_ms(10000);
    build(s);  // nothing changed: at once
    EXPECT_EQ(s->map_time, made);
    // One machine loses the class's initiators and says so; another one changes silently.
    ZvClock::advance_ms(10000);
    for (int i : {5, 6}) {
        machines[i]->machineLock("test");
        machines[i]->find_runclass("bfmap")->max_count = 0;
        if (i == 5) h.inform_changes(machines[i]);
        machines[i]->machineUnlock("test");
    }
    build(s);
    EXPECT_FALSE(s->step_vector[0]->test(machines[5]->index));
    EXPECT_EQ(s->max_machine_tasks[static_cast<size_t>(machines[5]->index)], 0);
    EXPECT_TRUE(s->step_vector[0]->test(machines[6]->index));
    EXPECT_EQ(bits(s), 39);
    EXPECT_GT(s->map_time, made);
    // An interactive-mode machine refuses a batch step.
    ZvClock::advance_ms(10000);
    machines[7]->machineLock("test");
    machines[7]->machine_mode("interactive");
    h.inform_changes(machines[7]);
    machines[7]->machineUnlock("test");
    build(s);
    EXPECT_FALSE(s->step_vector[0]->test(machines[7]->index));
    // A requested rebuild examines every machine again.
    s->recreate_step_vector = 1;
    build(s);
    EXPECT_FALSE(s->step_vector[0]->test(machines[6]->index));
    EXPECT_EQ(s->recreate_step_vector, 0);
    for (int i : {5, 6}) machines[i]->find_runclass("bfmap")->max_count = 4;
    machines[7]->machine_mode("general");
}

// Within a cycle's sharing a step takes the map of a like step made before it: a machine that
// changed without saying so is not looked at again (as for the step's own map in a later cycle),
// while a change the scheduler is told of, other requirements, requirements that ask the step's
// own attributes, or the end of the sharing make the map afresh.
TEST_F(BackfillMapsTest, LikeStepsShareTheCycleMapUntilItMayDiffer) {
    UiLink<Node> *nc = nullptr;
    int serial = 0;
    auto like = [&](const char *requirements) {
        cmStep *s = step("bf.20." + std::to_string(serial++), "bfmap", "bfmu", {{1, 1, {}}});
        s->getFirstNode(nc)->requirements = requirements;
        build(s);
        return s;
    };
    const char *plain = "(Machine != \"bfm03\")";
    const char *asks_step = "(Machine != \"bfm03\") || (BfNoSuchValue == 1)";
    h.shareMaps(true);
    cmStep *a = like(plain);
    EXPECT_EQ(bits(a), 39);
    cmStep *u = like(asks_step);
    EXPECT_EQ(bits(u), 39);
    // Machine 6 loses its initiators silently.
    machines[6]->find_runclass("bfmap")->max_count = 0;
    cmStep *b = like(plain);
    EXPECT_TRUE(b->step_vector[0]->test(machines[6]->index));
    EXPECT_EQ(b->max_machine_tasks, a->max_machine_tasks);
    EXPECT_EQ(b->map_time, a->map_time);
    EXPECT_FALSE(like("(Machine != \"bfm04\")")->step_vector[0]->test(machines[6]->index));
    EXPECT_FALSE(like(asks_step)->step_vector[0]->test(machines[6]->index));
    EXPECT_EQ(u->map_time, 0);  // undecided on bfm03: made again next time, never shared
    // Told of it, the scheduler's domain time moves on: the next like step looks again.
    ZvClock::advance_ms(1000);
    h.inform_changes(machines[6]);
    cmStep *d = like(plain);
    EXPECT_FALSE(d->step_vector[0]->test(machines[6]->index));
    EXPECT_EQ(d->max_machine_tasks[static_cast<size_t>(machines[6]->index)], 0);
    EXPECT_EQ(bits(d), 38);
    // Once the sharing ends, every step looks at every machine.
    machines[7]->find_runclass("bfmap")->max_count = 0;
    h.shareMaps(false);
    EXPECT_FALSE(like(plain)->step_vector[0]->test(machines[7]->index));
    for (int i : {6, 7}) machines[i]->find_runclass("bfmap")->max_count = 4;
}

TEST_F(BackfillMapsTest, UndecidedRequirementsLeaveTheMachineOutAndForceARebuild) {
    cmStep *s = step("bf.11.0", "bfmap", "bfmu", {{1, 1, {}}});
    UiLink<Node> *nc = nullptr;
    s->getFirstNode(nc)->requirements = "(Machine != \"bfm03\") || (BfNoSuchValue == 1)";
    build(s);
    EXPECT_FALSE(s->step_vector[0]->test(machines[3]->index));
    EXPECT_EQ(bits(s), 39);
    EXPECT_EQ(s->map_time, 0);
    // A text that does not parse decides nothing anywhere.
    cmStep *bad = step("bf.11.1", "bfmap", "bfmu", {{1, 1, {}}});
    bad->getFirstNode(nc)->requirements = "((Machine ==";
    build(bad);
    EXPECT_EQ(bits(bad), 0);
    EXPECT_EQ(bad->map_time, 0);
}

TEST_F(BackfillMapsTest, MapsPerNodeGeometryAndLimits) {
    // Three nodes: three maps.
    cmStep *s = step("bf.12.0", "bfmap", "bfmu", {{1, 1, {}}, {1, 2, {}}, {1, 5, {}}});
    build(s);
    ASSERT_EQ(s->step_vector.size(), 3u);
    EXPECT_EQ(bits(s, 0), 40);
    EXPECT_EQ(bits(s, 2), 0);  // 5 tasks per instance on machines of 4 starters
    // A task geometry: one map, and per machine the first group in node order that fits.
    cmStep *g = step("bf.12.1", "bfmap", "bfmu", {{1, 1, {}}, {1, 3, {}}, {1, 2, {}}});
    g->task_geometry = "{(0)(1,2,3)(4,5)}";
    g->buildNodeOrder();
    machines[0]->find_runclass("bfmap")->max_count = 2;
    machines[0]->last_change = ZvClock::seconds();
    build(g);
    ASSERT_EQ(g->step_vector.size(), 1u);
    EXPECT_EQ(bits(g), 40);
    EXPECT_EQ(g->node_qualified[static_cast<size_t>(machines[1]->index)], 0);
    EXPECT_EQ(g->node_qualified[static_cast<size_t>(machines[0]->index)], 1);
    machines[0]->find_runclass("bfmap")->max_count = 4;
    // maxjobs 0: nothing anywhere.
    cmStep *z = step("bf.12.2", "bfmap", "bfmz", {{1, 1, {}}});
    z->user_rec->max_jobs = 0;
    build(z);
    EXPECT_EQ(z->max_cluster_tasks, 0);
    EXPECT_EQ(bits(z), 0);
    EXPECT_NE(z->map_time, 0);
    z->user_rec->max_jobs = -1;
    // No run class for the step's class, and a step without nodes.
    cmStep *nc = step("bf.12.3", "bfnoclass", "bfmu", {{1, 1, {}}});
    build(nc);
    EXPECT_EQ(bits(nc), 0);
    cmStep *empty = step("bf.12.4", "bfmap", "bfmu", {});
    build(empty);
    EXPECT_EQ(bits(empty), 0);
}

}  // namespace

// ---------------------------------------------------------------- the start/preempt collection

namespace {
JobStartPreemptCollection *collection() { return JobStartPreemptCollection::instance(); }

void addLocked(cmStep *s, std::vector<cmStep *> direct = {}, std::vector<cmStep *> indirect = {}) {
    collection()->lock("test");
    s->contextLock();
    collection()->addStartingCMStep(s, direct, indirect);
    s->contextUnLock();
    collection()->unlock("test");
}

int ordersNumbered(int number) {
    int n = 0;
    for (OutboundTransAction *t : keptOrdersNow()) n += t->number() == number;
    return n;
}
}  // namespace

// A starting step is dropped only once it has waited more than 1800 seconds; its booking goes.
TEST_F(BackfillCoreTest, AStartingStepIsStuckAfterMoreThan1800Seconds) {
    mach("bfc1", 2, {"bfsmall"}, 2);
    cmStep *w = step("bfc.1.0", "bfsmall", "bfuser", {{1, 1, {"bfc1"}}});
    w->preempt_dependency = true;  // a later step may preempt it: held to the cycle's end
    ZvClock::drive(1900000000LL * 1000000LL);
    addLocked(w);
    ASSERT_TRUE(w->on_collection);
    ASSERT_EQ(collection()->startingList().size(), 1u);
    cmMachine *m = dynamic_cast<cmMachine *>(Machine::get_machine("bfc1"));
    EXPECT_EQ(m->tasks_running.change(0), 1) << "the waiting step keeps its resources booked";
    // Dropped at the always-on flag, naming the steps it waited for.
    zvtest::TestLog log(D_ALWAYS);
    for (int age : {1800, 1801}) {
        ZvClock::drive((1900000000LL + age) * 1000000LL);
        collection()->removeStuckStartingCMSteps();
        EXPECT_EQ(collection()->startingList().size(), age == 1800 ? 1u : 0u) << age;
    }
    EXPECT_NE(log.all().find("Starting step bfc.1.0 dropped after 1801 seconds; it waited for: (none)"),
              std::string::npos)
        << log.all();
    EXPECT_FALSE(w->on_collection);
    EXPECT_EQ(m->tasks_running.change(0), 0);
    EXPECT_EQ(ordersNumbered(3), 0) << "nothing was started";
}

// A victim that is still starting gets its order once its start is reported; once it is reported
// ended the waiting step starts. Reports about steps the collection does not know, a second
// to-be-preempted entry and a rule method that names no order are logged, and nothing is lost.
TEST_F(BackfillCoreTest, AVictimStillStartingIsPreemptedAfterItsStartAndBadInputIsLogged) {
    zvtest::TestLog log(D_ALWAYS | D_NEGOTIATE | D_FULLDEBUG);
    c->unlockQueues("test");
    jobs.push_back(910);
    receive(makeJob(910, {Step::STATE_IDLE}));
    c->lockQueues("test");
    cmStep *w = c->findStep("m2.910.0");
    ASSERT_NE(w, nullptr);
    cmMachine *m2 = mach("bfc2", 2, {"bfsmall", w->class_rec->name().c_str()}, 2);
    {
        // As the placement books it: one instance on bfc2.
        Node *nd = Node::allocate();
        nd->minInstances = nd->maxInstances = 1;
        Task *t = Task::allocate();
        t->num_tasks = 1;
        nd->tasks->append(t);
        nd->addMachine(m2)->count = 1;
        w->nodes->append(nd);
        nd->step(w);
    }
    cmStep *v = step("bfc.2.0", "bfsmall", "bfuser", {{1, 1, {"bfc2"}}});
    v->state_code = Step::STATE_STARTING;
    addLocked(w, {v});
    JobStartPreemptCollection *col = collection();
    ASSERT_EQ(col->toBePreempted().size(), 1u);
    PreemptPendingCMStepContainer *p = col->toBePreempted()[0];
    EXPECT_TRUE(p->queued);
    EXPECT_FALSE((*col->startingList().begin())->isIndependent());

    col->lock("test");
    col->addToBePreemptedStep(p);
    EXPECT_EQ(col->toBePreempted().size(), 1u);
    cmStep *stranger = step("bfc.3.0", "bfsmall", "bfuser", {{1, 1, {"bfc2"}}});
    EXPECT_EQ(col->terminateSuccessEventHandler(stranger), col->startingEnd());
    col->preemptSuccessEventHandler(stranger);
    col->unlock("test");
    EXPECT_EQ(log.matching("BF PR: ERROR tried adding duplicate step bfc.2.0 to to-be-preempted list").size(),
              1u);
    EXPECT_EQ(log.matching("step bfc.3.0 state Idle not found in preempt pending or starting lists").size(),
              2u);

    // Started: the order would go now, but the rule's method names none.
    p->rule_method = 7;
    v->state_code = Step::STATE_RUNNING;
    col->startSuccessEventHandler(v);
    EXPECT_TRUE(col->toBePreempted().empty());
    EXPECT_EQ(log.matching("BF PR: step bfc.2.0 has preempt rule method 7; no order is sent.").size(), 1u);
    EXPECT_EQ(v->state_code, Step::STATE_RUNNING);
    EXPECT_EQ(col->startingList().size(), 1u) << "the waiting step is still there";

    // Ended: the waiting step is independent and starts.
    v->state_code = Step::STATE_COMPLETED;
    col->lock("test");
    v->contextLock();
    col->postTerminateSuccessEventHandler(v, col->terminateSuccessEventHandler(v));
    v->contextUnLock();
    col->unlock("test");
    EXPECT_TRUE(col->startingList().empty());
    EXPECT_TRUE(col->preemptPendingSet().empty());
    EXPECT_FALSE(w->on_collection);
    EXPECT_EQ(w->state_code, Step::STATE_PENDING);
    EXPECT_EQ(ordersNumbered(3), 1) << "one start order";
    EXPECT_EQ(m2->steps_running.real(), 1);
}

// With the order [P1 red, W1 green, W2 blue] where blue may preempt green, only W1 is marked; a
// rule for every class on the last step marks all before it, never the step itself.
TEST_F(BackfillCoreTest, PreemptDependenciesMarkWhatALaterStepMayPreempt) {
    ClassRec *green = c->getClass("bfgreen");
    ClassRec *blue = c->getClass("bfblue");
    ClassRec *red = c->getClass("bfred");
    ClassRec::PreemptClassRec rule;
    rule.name = "bfgreen";
    rule.type = 1;
    rule.method = 0;
    rule.cls = green;
    blue->preempt_rules = {rule};
    std::vector<cmStep *> order = {step("bfd.1.0", "bfred", "bfuser", {{1, 1, {}}}),
                                   step("bfd.2.0", "bfgreen", "bfuser", {{1, 1, {}}}),
                                   step("bfd.3.0", "bfblue", "bfuser", {{1, 1, {}}})};
    Hard h;
    h.computeStepPreemptDependencies(order);
    EXPECT_FALSE(order[0]->preempt_dependency);
    EXPECT_TRUE(order[1]->preempt_dependency);
    EXPECT_FALSE(order[2]->preempt_dependency);
    rule.name = "allclasses";
    rule.cls = nullptr;
    blue->preempt_rules = {rule};
    h.computeStepPreemptDependencies(order);
    EXPECT_TRUE(order[0]->preempt_dependency);
    EXPECT_TRUE(order[1]->preempt_dependency);
    EXPECT_FALSE(order[2]->preempt_dependency);
    blue->preempt_rules.clear();
    (void)red;
}

// ---------------------------------------------------------------- availability spaces and orders

namespace {
// Notes which entries gave their resources back (+i) or took them again (-i).
struct NotingContainer : ResourceUpdatingContainer {
    NotingContainer(int i, std::vector<int> *l) : index(i), log(l) {}
    int getExpectedEndTime() const override { return 1000 + index; }
    void increaseVirtualResources() override { log->push_back(index); }
    void decreaseVirtualResources() override { log->push_back(-index); }
    std::string name() const override { return "noting"; }
    int type() const override { return CMSTEP; }
    void dprintfMe() const override {}
    int index;
    std::vector<int> *log;
};
struct NotingSpace : ClusterAvailabilitySpace {
    NotingSpace(std::vector<int> *log) : ClusterAvailabilitySpace(nullptr, nullptr) {
        for (int i = 0; i < 8; i++) containers.push_back(new NotingContainer(i, log));
        count = 8;
        empty = false;
    }
    void retrieveResourceContainers() override {}
};
}  // namespace

// Moving forward gives back the entries passed over, moving back takes them again, from the end.
TEST_F(BackfillCoreTest, AvailabilitySpaceIndexMoves) {
    std::vector<int> log;
    NotingSpace space(&log);
    struct Move {
        int to;
        std::vector<int> calls;
    } moves[] = {{2, {0, 1, 2}}, {5, {3, 4, 5}}, {1, {-5, -4, -3, -2}}, {3, {2, 3}}, {-1, {-3, -2, -1, 0}}};
    for (const Move &m : moves) {
        log.clear();
        space.setCurrentIndex({m.to, &space});
        EXPECT_EQ(log, m.calls) << "to " << m.to;
        EXPECT_EQ(space.current_index, m.to);
    }
}

// The value preference toward a need: covering the need beats not covering it, the least waste
// among those that cover it, the largest among those that do not; equal values by the tie-break.
TEST_F(BackfillCoreTest, SortHeuristicOrders) {
    struct Row {
        long long a, b, need;
        bool a_first;
    } rows[] = {
        {4, 5, 4, true},   // exactly the need before more than it
        {5, 3, 4, true},   // covering before not covering
        {3, 2, 4, true},   // below the need: the larger first
        {2, 6, 4, false},  // below the need never before one that covers it
    };
    for (const Row &r : rows)
        EXPECT_EQ(greater_than_heuristic<long long>(r.a, r.b, r.need), r.a_first) << r.a << " vs " << r.b;
    cmStep *x = step("bfs.1.0", "bfsmall", "bfuser", {{1, 1, {}}});
    cmStep *y = step("bfs.2.0", "bfsmall", "bfuser", {{1, 1, {}}});
    x->preempt_count = y->preempt_count = 1;
    x->last_preempt_time = 10;
    y->last_preempt_time = 5;
    EXPECT_TRUE(greater_than_heuristic_2(y, x)) << "the older last preemption first";
    y->last_preempt_time = 10;
    EXPECT_TRUE(greater_than_heuristic_2(x, y)) << "then the smaller identifier";
    y->preempt_count = 0;
    EXPECT_TRUE(greater_than_heuristic_2(y, x)) << "fewer preemptions first";
    // Two sorts in one second draw alike.
    std::vector<ResourceUpdatingContainer *> first, second;
    std::vector<cmStep *> victims;
    for (int i = 0; i < 6; i++)
        victims.push_back(step("bfs.v" + std::to_string(i) + ".0", "bfsmall", "bfother", {{1, 1, {}}}));
    for (cmStep *v : victims) {
        first.push_back(new ResourceUpdatingCMStepContainer(v, 2000, PRT::TERMINATE));
        second.push_back(new ResourceUpdatingCMStepContainer(v, 2000, PRT::TERMINATE));
    }
    ZvClock::drive(1950000000LL * 1000000LL);
    {
        JobSortHeuristic a(x, &first), b(x, &second);
        EXPECT_EQ(a.sorters().size(), 2u) << "no limit broken: the two that always apply";
        a.sort();
        b.sort();
    }
    for (size_t i = 0; i < first.size(); i++) {
        EXPECT_EQ(static_cast<ResourceUpdatingCMStepContainer *>(first[i])->step,
                  static_cast<ResourceUpdatingCMStepContainer *>(second[i])->step);
        delete first[i];
        delete second[i];
    }
}

// ---------------------------------------------------------------- resume and vacate

// A suspended step that resumes runs on by the time it stood suspended: a reservation of its
// machine is tested against the end the resume gives it.
TEST_F(BackfillCoreTest, AResumedStepIsTestedAgainstAReservationWithItsMovedEnd) {
    Hard h;
    cmMachine *m = mach("bfRS", 8, {"bfc"}, 8);
    c->getClass("bfc")->free_inits.setChange(0, 4);
    cmReservation *r = new cmReservation();
    r->reservation_id = "bfRS.1.r";
    r->setReservationStartTime(1120, 0);  // now is 1000
    r->duration = 100;
    r->get_ref("test");
    m->addReservation(r);
    struct Row {
        const char *what;
        PRT::_backfill_preempt_method method;
        long long suspended_at;
        bool fits;
    } rows[] = {
        {"resumed after 10 s suspended: ends at 1110", PRT::ASSIGN_SUSPENDED_STEP, 990, true},
        {"resumed after 50 s suspended: ends at 1150", PRT::ASSIGN_SUSPENDED_STEP, 950, false},
        // The placement's and the dropping pass's test of a suspended step.
        {"placed after 10 s suspended: ends at 1110", PRT::SUSPEND, 990, true},
        {"placed after 50 s suspended: ends at 1150", PRT::SUSPEND, 950, false},
        {"not a resume: its old end at 1100", PRT::TERMINATE, 950, true},
    };
    int i = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        cmStep *s = step("bf.31." + std::to_string(i++), "bfc", "bfu31", {{1, 1, {"bfRS"}}});
        s->state_code = Step::STATE_PREEMPTED;
        s->expected_end_time = 1100;
        s->preempt_time = row.suspended_at;
        EXPECT_EQ(h.test_schedule_with_requirements(s, row.method), row.fits);
    }
    m->removeReservation(r);
    r->rel_ref("test");
    c->getClass("bfc")->free_inits.setChange(0, 0);
}

// A starting step's take counts its victim's slot as freed; when the victim has been vacated by
// the give-back it holds the machine no more. The give-back returns what the take booked, so a
// machine of one starter is as free after each round as before it.
TEST_F(BackfillCoreTest, AVacatingStartsGiveBackReturnsWhatItsTakeBookedRoundAfterRound) {
    cmMachine *m = mach("bfVC", 1, {"bfc", "bfcp"}, 1);
    ClassRec *k = c->getClass("bfc");
    JobStartPreemptCollection *col = JobStartPreemptCollection::instance();
    const int tasks0 = m->tasks_running.valueAt(0), steps0 = m->steps_running.valueAt(0);
    const int inits0 = k->free_inits.valueAt(0), nodes0 = k->free_nodes.valueAt(0);
    for (int round = 0; round < 10; round++) {
        SCOPED_TRACE(round);
        const std::string id = "bf.32." + std::to_string(round);
        cmStep *victim = step(id + ".1", "bfcp", "bfu32", {{1, 1, {"bfVC"}}});
        cmStep *s = step(id + ".0", "bfc", "bfu32", {{1, 1, {"bfVC"}}});
        auto *w = new StartingCMStepContainer(s, PRT::TERMINATE, 1000);
        col->lock("test");
        PreemptPendingPos p = col->getPreemptPendingCMStepContainer(victim);
        (*p)->rule_method = 1;  // vacate
        w->direct.push_back(p);
        PRT::lockMachinesOf(s);
        PRT::decreaseVirtualResourcesByExtra(w);
        PRT::unlockMachinesOf(s);
        EXPECT_EQ(m->tasks_running.valueAt(0), tasks0);  // one in, one out
        // Vacated: back to Idle, without the machine.
        UiLink<Node> *nc = nullptr;
        victim->getFirstNode(nc)->removeMachine(string("bfVC"));
        PRT::lockMachinesOf(s);
        PRT::increaseVirtualResourcesByExtra(w);
        PRT::unlockMachinesOf(s);
        col->erasePreemptPending(p);
        col->unlock("test");
        delete w;
        EXPECT_EQ(m->tasks_running.valueAt(0), tasks0);
        EXPECT_EQ(m->steps_running.valueAt(0), steps0);
        EXPECT_EQ(k->free_inits.valueAt(0), inits0);
        EXPECT_EQ(k->free_nodes.valueAt(0), nodes0);
    }
}

// A cycle starts with a machine's space-0 counts at its real use plus what the held starting
// steps booked: drift left by anything else does not survive it.
TEST_F(BackfillCoreTest, TheCycleResetPutsAMachinesSpaceZeroCountsBackToItsRealUse) {
    Hard h;
    cmMachine *m = mach("bfRZ", 2, {"bfc"}, 2);
    c->unlockQueues("test");  // "serverpath" comes before "Update Queues"
    ServerPath &sp = c->serverPath();
    sp.writeLock("test");
    sp.insert(m);
    sp.unlock("test");
    c->lockQueues("test");
    m->tasks_running.setReal(1);
    m->tasks_running.setChange(0, -1);  // a slot given back that was never taken
    m->steps_running.setReal(1);
    m->steps_running.setChange(0, -1);
    int free_machines = 0, domains = 0;
    h.initializeResources(free_machines, domains);
    EXPECT_EQ(m->tasks_running.valueAt(0), 1);
    EXPECT_EQ(m->steps_running.valueAt(0), 1);
    c->unlockQueues("test");
    sp.writeLock("test");
    sp.remove(m);
    sp.unlock("test");
    c->lockQueues("test");
    m->tasks_running.setReal(0);
    m->steps_running.setReal(0);
}
// Arrivals one per cycle within the clock second of a machine change: the change remakes each
// waiting step's maps once, and after that every cycle makes only the new step's, however many
// steps already wait.
class BackfillArrivalMapsTest : public BackfillMapsTest, public ::testing::WithParamInterface<int> {};

TEST_P(BackfillArrivalMapsTest, EachArrivalMakesOnlyItsOwnMaps) {
    const int waiting = GetParam();
    std::vector<cmStep *> queue;
    for (int i = 0; i < waiting; i++) {
        queue.push_back(
            step("bfa." + std::to_string(waiting) + "." + std::to_string(i), "bfmap", "bfmu", {{1, 1, {}}}));
        build(queue.back());
    }
    // A machine says it changed; the clock stays in that second for the cycles that follow.
    machines[9]->machineLock("test");
    h.inform_changes(machines[9]);
    machines[9]->machineUnlock("test");
    auto cycle = [&] {
        long before = Scheduler::maps_made.load();
        for (cmStep *s : queue) build(s);
        return Scheduler::maps_made.load() - before;
    };
    EXPECT_EQ(cycle(), waiting) << "the change remakes every waiting step's maps once";
    for (int k = 0; k < 5; k++) {
        queue.push_back(
            step("bfa." + std::to_string(waiting) + ".n" + std::to_string(k), "bfmap", "bfmu", {{1, 1, {}}}));
        EXPECT_EQ(cycle(), 1) << "arrival " << k << " behind " << waiting << " waiting steps";
    }
    for (cmStep *s : queue) EXPECT_EQ(bits(s), 40);
}

INSTANTIATE_TEST_SUITE_P(Waiting, BackfillArrivalMapsTest, ::testing::Values(1, 10, 200));
