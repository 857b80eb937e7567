// Backfill placement on the in-process negotiator: the checks of a node on a machine, the free
// task slots, the strategies, the step placement with its fabric loop, START_CLASS with the top
// dog's limits, the cycle's set-up and the virtual assignment. Outcomes are read from the
// placements and the steps' nodes. Machines, classes and users here are named bp... and used by
// no other test; steps are made here and never enter the queues.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ClassRec.h"
#include "CmInProcess.h"
#include "GroupRec.h"
#include "PlanningRecords.h"
#include "Scheduler.h"
#include "TestLog.h"
#include "UserRec.h"
#include "config/ZvCluster.h"
#include "gang/Gang.h"
#include "machine/RunClassRec.h"
#include "model/job/Node.h"
#include "model/job/NodeMachineUsage.h"
#include "model/job/Reservation.h"
#include "model/job/StepVars.h"
#include "model/job/Task.h"
#include "model/machine/RSetReq.h"
#include "model/machine/ResourceAmountTime.h"
#include "model/machine/ZvAdapterUsage.h"
#include "model/machine/ZvResource.h"
#include "reservation/cmReservation.h"
#include "sched/Accumulator.h"
#include "sched/Backfill.h"
#include "sched/ClusterAvailabilitySpace.h"
#include "sched/Hard.h"
#include "sched/PreemptResourcesTracker.h"
#include "sched/ResourceUpdatingContainer.h"
#include "sched/StepLock.h"

namespace {

using PRT = PreemptResourcesTracker;

struct NodeSpec {
    int min, max;  // instances
    int tasks;     // per instance
};

Machine::ResolveFcn realResolve = nullptr;
bool resolveHere(const char *name, string &official, Vector<string> &addrs) {
    if (strncmp(name, "bp", 2) == 0) return false;
    return realResolve(name, official, addrs);
}

// (machine name, tasks) of each allocation of one node position.
using Placed = std::vector<std::pair<std::string, int>>;
Placed placed(const Accumulator *acc, size_t i) {
    Placed v;
    for (const std::unique_ptr<Machine_Allocation> &a : acc->run_list[i])
        v.emplace_back(a->machine->name().c_str(), a->num_tasks);
    return v;
}

class PlacementTest : public InProcessTest {
protected:
    void SetUp() override {
        InProcessTest::SetUp();
        if (!realResolve) realResolve = Machine::resolveHost;
        Machine::resolveHost = &resolveHere;
        cluster = ZvConfig::this_cluster;
        low = cluster->low_fabric;
        high = cluster->high_fabric;
        c->lockQueues("test");
        ResourceAmountTime::reset(1000);
        spaces(0, 0, 1);
    }
    void TearDown() override {
        // A test may have installed another configuration: the cluster record of now.
        ZvConfig::this_cluster->low_fabric = low;
        ZvConfig::this_cluster->high_fabric = high;
        spaces(0, 0, 2);
        PRT::initializeVirtualResourcesFromVirtualSpace(0);
        ResourceAmountTime::reset(0);
        for (cmStep *s : made) s->rel_ref(nullptr);
        c->unlockQueues("test");
        Machine::resolveHost = realResolve;
        InProcessTest::TearDown();
    }

    // A machine of max_starters starters with per_class initiators of each class named, put on
    // the server list (in name order: every machine has the same priority) unless off.
    cmMachine *mach(const std::string &name, int starters, const std::vector<std::string> &classes,
                    int per_class, bool on_path = true) {
        cmMachine *m = planningMachine(c, name, starters, classes, per_class);
        m->machineLock("test");
        m->machine_mode("general");
        m->serverpath_machprio = 0;
        m->machineUnlock("test");
        if (on_path) {
            c->unlockQueues("test");  // "serverpath" comes before "Update Queues"
            ServerPath &sp = c->serverPath();
            sp.writeLock("test");
            sp.insert(m);
            sp.unlock("test");
            c->lockQueues("test");
        }
        return m;
    }
    // Takes a machine mach put on the server list off it again.
    void offPath(cmMachine *m) {
        c->unlockQueues("test");
        ServerPath &sp = c->serverPath();
        sp.writeLock("test");
        sp.remove(m);
        sp.unlock("test");
        c->lockQueues("test");
    }
    std::vector<cmMachine *> machs(const std::string &prefix, int n, int starters, const std::string &cls,
                                   int per_class) {
        std::vector<cmMachine *> v;
        for (int i = 0; i < n; i++) v.push_back(mach(prefix + std::to_string(i), starters, {cls}, per_class));
        return v;
    }

    // A step of the class whose nodes every machine given qualifies for (the maps as
    // create_vector_map leaves them), its class with room to spare.
    cmStep *step(const std::string &id, const std::string &cls, const std::vector<NodeSpec> &nodes,
                 const std::vector<cmMachine *> &qualified) {
        cmStep *s = planningStep(c, id, cls, "bpuser", "bpgroup", mach("bpschedd", 0, {}, 0, false));
        made.push_back(s);
        s->class_rec->free_nodes.setReal(1000);
        s->class_rec->free_inits.setReal(1000);
        s->max_cluster_tasks = 0x7fffffff;
        for (const NodeSpec &ns : nodes) addPlanningNode(s, ns.min, ns.max, ns.tasks);
        size_t maps = nodes.empty() ? 1 : nodes.size();
        for (size_t i = 0; i < maps; i++) {
            s->step_vector.push_back(std::make_unique<BitVector>(4096, 0));
            for (cmMachine *m : qualified) s->step_vector[i]->set(m->index);
        }
        s->max_machine_tasks.assign(4096, 0);
        return s;
    }
    Node *node(cmStep *s, int i) {
        UiLink<Node> *nc = nullptr;
        Node *n = s->getFirstNode(nc);
        while (i-- > 0 && n) n = s->nodes->next(nc);
        return n;
    }
    std::unique_ptr<Machine_Allocation> on(cmMachine *m) {
        auto a = std::make_unique<Machine_Allocation>();
        a->machine = m;
        return a;
    }
    static void spaces(int cur, int last, int n) { setVirtualSpaces(cur, last, n); }

    Hard h;
    ZvCluster *cluster = nullptr;
    int low = 0, high = 0;
    std::vector<cmStep *> made;
};

// ---------------------------------------------------------------- one node on one machine

TEST_F(PlacementTest, NodeSharingExclusiveUseAndTheStarterLimit) {
    cmMachine *m = mach("bpcr1", 4, {"bpcr"}, 8);
    cmStep *s = step("bp.1.0", "bpcr", {{1, 1, 1}}, {m});
    Scheduler gang(Scheduler::GANG, 32);
    m->steps_running.setReal(1);
    struct Row {
        int mode;
        Scheduler *sched;
        int expect;
    } rows[] = {{3, &h, -1}, {4, &h, -1}, {4, &gang, 0}, {0, &h, 0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.mode);
        s->node_usage = r.mode;
        EXPECT_EQ(r.sched->check_resources(node(s, 0), on(m).get()), r.expect);
    }
    s->node_usage = 0;
    m->exclusive_use.setReal(1);
    EXPECT_EQ(h.check_resources(node(s, 0), on(m).get()), -1);
    m->exclusive_use.setReal(0);
    // Initiators exactly filling max_starters pass; one more does not.
    m->tasks_running.setReal(2);
    cmStep *two = step("bp.1.1", "bpcr", {{1, 1, 2}}, {m});
    cmStep *three = step("bp.1.2", "bpcr", {{1, 1, 3}}, {m});
    EXPECT_EQ(h.check_resources(node(two, 0), on(m).get()), 0);
    EXPECT_EQ(h.check_resources(node(three, 0), on(m).get()), -1);
}

TEST_F(PlacementTest, PlanningAheadReadsTheTopDogsLimitsAtTheLastInterferingSpace) {
    cmMachine *m = mach("bppa1", 8, {"bppa"}, 8);
    cmStep *one = step("bp.2.0", "bppa", {{1, 1, 1}}, {m});
    cmStep *two = step("bp.2.1", "bppa", {{1, 1, 2}}, {m});
    m->top_dog_start_class_constraint = 4;
    spaces(0, 1, 2);
    m->tasks_running.setChange(1, 3);  // the top dog's start: 3 tasks there
    EXPECT_EQ(h.check_resources(node(one, 0), on(m).get()), 0);
    EXPECT_EQ(h.check_resources(node(two, 0), on(m).get()), -1);
    // Not planning ahead: max_starters alone.
    spaces(0, 0, 2);
    EXPECT_EQ(h.check_resources(node(two, 0), on(m).get()), 0);
    // The class's own limit the same way.
    spaces(0, 1, 2);
    m->top_dog_start_class_constraint = 0x7fffffff;
    RunClassRec *rc = m->find_runclass("bppa");
    rc->top_dog_limit = 2;
    rc->count.setChange(1, 1);
    EXPECT_EQ(h.check_resources(node(one, 0), on(m).get()), 0);
    EXPECT_EQ(h.check_resources(node(two, 0), on(m).get()), -1);
    m->tasks_running.setChange(1, 0);
    rc->count.setChange(1, 0);
}

TEST_F(PlacementTest, AMachineWithoutTheClassIsRefusedBeforeAnyResourceSetWork) {
    cmMachine *m = mach("bpnc1", 8, {"bpother"}, 8);
    cmStep *s = step("bp.3.0", "bpnc", {{1, 1, 1}}, {m});
    s->rsetReq()->requestType(RSetReq::RSET_CONSUMABLE_CPUS);
    auto a = on(m);
    EXPECT_EQ(h.check_resources(node(s, 0), a.get()), -1);
    EXPECT_TRUE(a->cpu_usages.empty());
    EXPECT_EQ(a->rset_tasks, 0);
}

TEST_F(PlacementTest, AFailedResourceSetCheckRefusesUnlessAffinityIsOnlyPreferred) {
    cmMachine *m = mach("bpaf1", 8, {"bpaf"}, 8);  // supports no resource sets: every check finds 0
    cmStep *s = step("bp.4.0", "bpaf", {{1, 1, 1}}, {m});
    s->rsetReq()->requestType(RSetReq::RSET_MCM_AFFINITY);
    struct Row {
        int mem, sni, expect;
    } rows[] = {
        {McmReq::MCM_MEM_PREF, McmReq::MCM_SNI_REQ, -1}, {McmReq::MCM_MEM_REQ, McmReq::MCM_SNI_PREF, -1},
        {McmReq::MCM_MEM_PREF, McmReq::MCM_SNI_NONE, 0}, {McmReq::MCM_MEM_NONE, McmReq::MCM_SNI_PREF, 0},
        {McmReq::MCM_MEM_REQ, McmReq::MCM_SNI_NONE, -1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.mem) + "/" + std::to_string(r.sni));
        s->rsetReq()->mcmReq().mem_affinity(r.mem);
        s->rsetReq()->mcmReq().sni_affinity(r.sni);
        EXPECT_EQ(h.check_resources(node(s, 0), on(m).get()), r.expect);
    }
}

TEST_F(PlacementTest, AnImmediateStepIsToldWhyOnlyWhenItNamesItsHosts) {
    cmMachine *m = mach("bpim1", 2, {"bpim"}, 8);
    cmStep *s = step("bp.5.0", "bpim", {{1, 1, 3}}, {m});
    s->step_flags |= Step::IMMEDIATE;
    EXPECT_EQ(h.check_resources(node(s, 0), on(m).get()), -1);
    EXPECT_TRUE(s->negotiator_messages.empty()) << s->negotiator_messages.c_str();
    // The step limit of the workload manager is explained to every immediate step.
    cmStep *one = step("bp.5.1", "bpim", {{1, 1, 1}}, {m});
    one->step_flags |= Step::IMMEDIATE;
    int saved = c->max_steps_running_per_machine;
    c->max_steps_running_per_machine = 1;
    m->rgm_enabled(1);
    m->steps_running.setReal(1);
    EXPECT_EQ(h.check_resources(node(one, 0), on(m).get()), -1);
    m->rgm_enabled(0);
    c->max_steps_running_per_machine = saved;
    EXPECT_NE(strstr(one->negotiator_messages.c_str(), "2544-877"), nullptr)
        << one->negotiator_messages.c_str();
    // With a host list the task limit's reason is given too.
    m->steps_running.setReal(0);
    s->host_list.insert(string("bpim1"));
    EXPECT_EQ(h.check_resources(node(s, 0), on(m).get()), -1);
    EXPECT_NE(strstr(s->negotiator_messages.c_str(), "2544-864"), nullptr) << s->negotiator_messages.c_str();
}

// ---------------------------------------------------------------- free task slots

TEST_F(PlacementTest, FreeSlotsAreTheSmallestRoomLeft) {
    cmMachine *m = mach("bpfs1", 8, {"bpfs"}, 4);
    cmStep *s = step("bp.6.0", "bpfs", {{1, 1, 1}}, {m});
    m->tasks_running.setReal(5);
    RunClassRec *rc = m->find_runclass("bpfs");
    rc->count.setReal(1);
    EXPECT_EQ(h.get_free_machine_slots(s, node(s, 0), on(m).get(), nullptr), 3);
    rc->count.setReal(4);
    EXPECT_EQ(h.get_free_machine_slots(s, node(s, 0), on(m).get(), nullptr), 0);
    rc->count.setReal(1);
    // Affinity only preferred and no set found: the other limits decide.
    s->rsetReq()->requestType(RSetReq::RSET_MCM_AFFINITY);
    s->rsetReq()->mcmReq().mem_affinity(McmReq::MCM_MEM_PREF);
    s->rsetReq()->mcmReq().sni_affinity(McmReq::MCM_SNI_NONE);
    EXPECT_EQ(h.get_free_machine_slots(s, node(s, 0), on(m).get(), nullptr), 3);
    s->rsetReq()->mcmReq().mem_affinity(McmReq::MCM_MEM_REQ);
    EXPECT_EQ(h.get_free_machine_slots(s, node(s, 0), on(m).get(), nullptr), 0);
}

TEST_F(PlacementTest, FloatingResourcesBelowTheFirstNodesMinimumLeaveNoRoom) {
    ZvConfig::install(testConfig("FLOATING_RESOURCES = bplic(3)\nSCHEDULE_BY_RESOURCES = bplic\n"));
    cmMachine *m = mach("bpfl1", 8, {"bpfl"}, 8);
    int slots[2];
    int k = 0;
    for (int min : {3, 4}) {
        cmStep *s = step("bp.27." + std::to_string(min), "bpfl", {{min, min, 1}}, {m});
        UiLink<Task> *tc = nullptr;
        Task *t = node(s, 0)->getFirstTask(tc);
        t->resource_names.insert(string("bplic"));
        t->resource_amounts.insert(1);
        slots[k++] = h.get_free_machine_slots(s, node(s, 0), on(m).get(), nullptr);
    }
    ZvConfig::install(testConfig());
    EXPECT_EQ(slots[0], 3);  // three licences for a minimum of three
    EXPECT_EQ(slots[1], 0);  // fewer than the minimum: none at all
}

// A floating resource goes to no more steps than it has, whichever scheduler asks: the backfill
// placement (by nodes here, where no other check reads the cluster's amounts) and the
// hold-and-defer check give the same steps a start, each start using what it took.
TEST_F(PlacementTest, AFloatingResourceStartsAsManyStepsUnderEitherScheduler) {
    std::vector<cmMachine *> ms = machs("bpflx", 4, 4, "bpflx", 4);
    struct Row {
        int total, per_step, steps, started;
    } rows[] = {{1, 1, 4, 1}, {6, 1, 12, 6}, {1, 2, 2, 0}, {6, 2, 4, 3}};
    int row = 0;
    for (const Row &r : rows) {
        SCOPED_TRACE(row);
        ZvConfig::install(
            testConfig(string::format("FLOATING_RESOURCES = bplicx(%d)\nSCHEDULE_BY_RESOURCES = "
                                      "bplicx\n",
                                      r.total)
                           .c_str()));
        ZvResource *lic = ZvConfig::this_cluster->getResource("bplicx", 0);
        ASSERT_NE(lic, nullptr);
        int started[2] = {0, 0};
        for (int scheduler = 0; scheduler < 2; scheduler++) {
            std::vector<std::string> ids;
            for (int i = 0; i < r.steps; i++) {
                std::string id = "bp.41." + std::to_string(row) + "." + std::to_string(scheduler * 100 + i);
                cmStep *st = step(id, "bpflx", {{1, 1, 1}}, ms);
                UiLink<Task> *tc = nullptr;
                Task *t = node(st, 0)->getFirstTask(tc);
                t->resource_names.insert(string("bplicx"));
                t->resource_amounts.insert(r.per_step);
                bool fits;
                if (scheduler == 0) {
                    Accumulator *acc = h.schedule_step(st, 0);
                    fits = acc != nullptr;
                    delete acc;
                } else {
                    ms[0]->machineLock("test");
                    fits = c->resolveConsumables(ms[0], st);
                    ms[0]->machineUnlock("test");
                }
                if (!fits) continue;
                started[scheduler]++;
                lic->consume(r.per_step, string(id.c_str()));
                ids.push_back(id);
            }
            for (const std::string &id : ids) lic->release(string(id.c_str()));
        }
        EXPECT_EQ(started[0], r.started) << "backfill";
        EXPECT_EQ(started[1], r.started) << "hold and defer";
        row++;
    }
    ZvConfig::install(testConfig());
}

// A node of three tasks on one machine asks its consumables three times over: a machine or
// cluster that holds exactly that takes it, under backfill and gang (one map code for both), and
// the backfill placement starts it there; more than the cluster's floating total is a step that can
// never run, told so with its reason.
TEST_F(PlacementTest, ThreeTasksOfANodeFitConsumablesThatHoldExactlyThem) {
    const struct {
        const char *what;
        const char *machine;  // the machine's consumable, or "" for the floating one
        long long floating;   // the cluster's bplicz
        const char *asked;
        int per_task;
        bool fits;
    } rows[] = {
        {"ConsumableCpus(3), 3 x 1", "ConsumableCpus(3)", 0, "ConsumableCpus", 1, true},
        {"ConsumableMemory(300), 3 x 100", "ConsumableMemory(300)", 0, "ConsumableMemory", 100, true},
        {"floating bplicz(3), 3 x 1", "", 3, "bplicz", 1, true},
        {"floating bplicz(2), 3 x 1", "", 2, "bplicz", 1, false},
    };
    int n = 0;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        ZvConfig::install(testConfig(
            string::format("FLOATING_RESOURCES = bplicz(%lld)\nSCHEDULE_BY_RESOURCES = bplicz ConsumableCpus "
                           "ConsumableMemory\n",
                           r.floating > 0 ? r.floating : 1)
                .c_str()));
        std::string name = "bpct" + std::to_string(n);
        cmMachine *m = mach(name, 8, {"bpct"}, 8);
        SimpleVector<string> list(0, 5);
        if (*r.machine) list.insert(r.machine);
        m->configureResources(list);
        m->max_mpl_cnt = 1;  // the gang scheduler's one level of it
        Hard backfill;
        Gang gang;
        for (Scheduler *sch : {static_cast<Scheduler *>(&backfill), static_cast<Scheduler *>(&gang)}) {
            SCOPED_TRACE(sch == &gang ? "gang" : "backfill");
            cmStep *st = step("bp.43." + std::to_string(n++), "bpct", {{1, 1, 3}}, {});
            UiLink<Task> *tc = nullptr;
            Task *t = node(st, 0)->getFirstTask(tc);
            t->resource_names.insert(string(r.asked));
            t->resource_amounts.insert(r.per_task);
            // Maps of its own, from scratch.
            st->step_vector.clear();
            st->max_machine_tasks.clear();
            st->map_time = 0;
            sch->create_vector_map(st, {m}, c->machineCount());
            ASSERT_FALSE(st->step_vector.empty());
            EXPECT_EQ(st->step_vector[0]->test(m->index), r.fits);
            EXPECT_EQ(st->max_machine_tasks[static_cast<size_t>(m->index)] >= 3, r.fits)
                << st->max_machine_tasks[static_cast<size_t>(m->index)];
            EXPECT_EQ(st->max_cluster_tasks >= 3, r.fits) << st->max_cluster_tasks;
            string never = c->neverFits(st);
            EXPECT_EQ(never.empty(), r.fits) << never.c_str();
            if (!r.fits) {
                EXPECT_NE(std::string(never.c_str()).find("2544-881"), std::string::npos);
            }
            if (sch == &backfill) {
                m->initResolveResources();
                Accumulator *acc = h.schedule_step(st, 0);
                EXPECT_EQ(acc != nullptr, r.fits);
                if (acc) {
                    EXPECT_EQ(placed(acc, 0), (Placed{{name, 1}}));
                    EXPECT_EQ(acc->taskCount(), 3);
                }
                delete acc;
            }
        }
        offPath(m);
    }
    ZvConfig::install(testConfig());
}

// A host-list step under gang first asks whether the cluster could resolve its floating needs at
// all: a step that asks more than the total is refused (-4) before any machine is looked at; the
// count that decides is the sum of the nodes' answers, so one node's refusal is offset by
// another's resolved need.
TEST_F(PlacementTest, AGangHostListStepAsksTheClusterForItsFloatingNeedsFirst) {
    ZvConfig::install(testConfig("FLOATING_RESOURCES = bplicw(3)\nSCHEDULE_BY_RESOURCES = bplicw\n"));
    cmMachine *m = mach("bphl0", 8, {"bphl"}, 8);
    m->max_mpl_cnt = 1;
    const struct {
        const char *what;
        std::vector<int> tasks;  // per node, one bplicw each
        bool refused;
        const char *sum;
    } rows[] = {
        {"one node of 3", {3}, false, "allResolved=1"},
        {"one node of 4", {4}, true, "allResolved=-1"},
        {"two nodes of 2", {2, 2}, false, "allResolved=0"},
    };
    int n = 0;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<NodeSpec> nodes;
        for (int t : r.tasks) nodes.push_back({1, 1, t});
        cmStep *st = step("bp.44." + std::to_string(n++), "bphl", nodes, {m});
        UiLink<Node> *nc = nullptr;
        for (Node *nd = st->getFirstNode(nc); nd; nd = st->nodes->next(nc)) {
            nd->hostlist_index = 0;
            UiLink<Task> *tc = nullptr;
            Task *t = nd->getFirstTask(tc);
            t->resource_names.insert(string("bplicw"));
            t->resource_amounts.insert(1);
        }
        st->host_list.insert(string("bphl0"));
        Gang gang;
        Accumulator acc(8);
        std::vector<Backfill *> none;
        zvtest::TestLog tl(D_RESOURCE | D_FULLDEBUG);
        int rc = gang.schedule_by_hostlist(st, &acc, 0, nullptr, none);
        EXPECT_EQ(rc == -4, r.refused) << rc;
        std::vector<std::string> sums =
            tl.matching("resolveResources IDEAL on cluster for step " + std::string(st->id().c_str()));
        ASSERT_EQ(sums.size(), r.tasks.size());
        EXPECT_NE(sums.back().find(r.sum), std::string::npos) << sums.back();
        ZvResource *lic = ZvConfig::this_cluster->getResource("bplicw", 0);
        ASSERT_NE(lic, nullptr);
        EXPECT_EQ(lic->resolved(0), 0ULL) << "the check leaves nothing set aside";
    }
    offPath(m);
    ZvConfig::install(testConfig());
}

// The top dog's space reads the consumables as it booked them: a machine's CPUs and a licence that
// a running step holds now are free in the space where that step has ended.
TEST_F(PlacementTest, ThePlanningSpaceReadsTheConsumablesItsReleasesFree) {
    ZvConfig::install(
        testConfig("FLOATING_RESOURCES = bplicy(1)\nSCHEDULE_BY_RESOURCES = bplicy ConsumableCpus\n"));
    cmMachine *m = mach("bpcc1", 8, {"bpcc"}, 8);
    SimpleVector<string> list(0, 5);
    list.insert("ConsumableCpus(16)");
    m->configureResources(list);
    ZvResource *cpus = m->findResource("ConsumableCpus");
    ZvResource *lic = ZvConfig::this_cluster->getResource("bplicy", 0);
    ASSERT_NE(cpus, nullptr);
    ASSERT_NE(lic, nullptr);
    cpus->consume(10, "bp.42.9");  // the running step
    lic->consume(1, "bp.42.9");
    auto needing = [&](const std::string &id, const char *what, int amount) {
        cmStep *st = step(id, "bpcc", {{1, 1, 1}}, {m});
        UiLink<Task> *tc = nullptr;
        Task *t = node(st, 0)->getFirstTask(tc);
        t->resource_names.insert(string(what));
        t->resource_amounts.insert(amount);
        return st;
    };
    cmStep *big = needing("bp.42.0", "ConsumableCpus", 12);
    cmStep *licensed = needing("bp.42.1", "bplicy", 1);
    // Now: the running step holds them.
    EXPECT_EQ(h.check_resources(node(big, 0), on(m).get()), -1);
    m->initResolveResources();
    EXPECT_EQ(h.schedule_step(big, 0), nullptr);
    EXPECT_EQ(h.schedule_step(licensed, 0), nullptr);
    // The future space, where the running step's end gave them back.
    spaces(1, 1, 2);
    cpus->usage(0).setChange(1, static_cast<unsigned long long>(-10LL));
    lic->usage(0).setChange(1, static_cast<unsigned long long>(-1LL));
    EXPECT_EQ(h.check_resources(node(big, 0), on(m).get()), 0);
    m->initResolveResources();  // what the check set aside
    Accumulator *acc = h.schedule_step(big, 0);
    EXPECT_NE(acc, nullptr);
    delete acc;
    acc = h.schedule_step(licensed, 0);
    EXPECT_NE(acc, nullptr);
    delete acc;
    cpus->usage(0).setChange(1, 0);
    lic->usage(0).setChange(1, 0);
    spaces(0, 0, 1);
    cpus->release("bp.42.9");
    lic->release("bp.42.9");
    ZvConfig::install(testConfig());
}

TEST_F(PlacementTest, OnlyAWindowBeforeTheStepsEndInItsDomainNarrowsTheSlots) {
    cmMachine *m = mach("bpwn1", 8, {"bpwn", "bpwnother"}, 8);
    cmStep *s = step("bp.7.0", "bpwn", {{1, 1, 1}}, {m});
    cmStep *top = step("bp.7.1", "bpwn", {{1, 1, 6}}, {m});
    ClassRec *other = c->getClass("bpwnother");
    other->domain = s->class_rec->domain + 1;
    spaces(0, 0, 2);
    m->tasks_running.setChange(1, 6);  // the top dog's six tasks at its start
    auto window = [&](int delay, ClassRec *k) {
        Backfill *b = new Backfill(1, 4096);
        b->step = top;
        b->class_rec = k;
        b->delay_time = delay;
        b->vector_map[0]->set(m->index);
        return b;
    };
    const int now = ResourceAmountTime::timeAt(0);
    struct Row {
        int delay;
        ClassRec *cls;
        int slots;
    } rows[] = {{now + 100, s->class_rec, 2}, {now + 600, s->class_rec, 8}, {now + 100, other, 8}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.delay - now);
        UiList<Backfill> windows;
        Backfill *b = window(r.delay, r.cls);
        windows.insert_last(b);
        EXPECT_EQ(h.get_free_machine_slots(s, node(s, 0), on(m).get(), &windows), r.slots);
        windows.delete_first();
        delete b;
    }
    // Two top dogs on the machine: the smaller room, so that neither is delayed.
    UiList<Backfill> two;
    Backfill *a = window(now + 100, s->class_rec), *b = window(now + 200, s->class_rec);
    two.insert_last(a);
    two.insert_last(b);
    m->top_dog_start_class_constraint = 6;  // at most 6 besides a top dog: one more than the 6 there
    EXPECT_EQ(h.get_free_machine_slots(s, node(s, 0), on(m).get(), &two), 1);
    m->top_dog_start_class_constraint = 0x7fffffff;
    two.delete_first();
    two.delete_first();
    delete a;
    delete b;
    m->tasks_running.setChange(1, 0);
}

// A layout the configuration can never hold is told so with the reason: more geometry groups
// than machines (each group takes a machine of its own), a group wider than every machine's
// initiators, more blocked tasks than all initiators together. One that fits is not judged.
TEST_F(PlacementTest, ALayoutTheConfigurationCanNeverHoldIsToldWhy) {
    std::vector<cmMachine *> ms = machs("bplay", 3, 2, "bplay", 2);
    const struct {
        const char *what;
        std::vector<NodeSpec> nodes;
        const char *geometry;
        int blocking;
        const char *message;  // "" when it may run
    } rows[] = {
        {"three groups on three machines", {{1, 1, 2}, {1, 1, 2}, {1, 1, 1}}, "{(0,3)(1,4)(2)}", 0, ""},
        {"four groups on three machines",
         {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}},
         "{(0)(1)(2)(3)}",
         0,
         "2544-881"},
        {"a group of three on machines of two", {{1, 1, 3}}, "{(0,1,2)}", 0, "2544-882"},
        {"blocking six on six initiators", {{6, 6, 1}}, "", 2, ""},
        {"blocking seven on six initiators",
         {{7, 7, 1}},
         "",
         2,
         "2544-881 Step bp.44.4 can never run: it needs 7 initiators of class bplay in blocks of 2, and the "
         "configuration has 6 initiators of that class."},
        {"packing seven on six initiators",
         {{7, 7, 1}},
         "",
         1,
         "it needs 7 initiators of class bplay packed, and the configuration has 6 initiators"},
        {"two nodes of two tasks", {{2, 2, 2}}, "", 0, ""},
        {"a node of three tasks", {{2, 2, 3}}, "", 0, "2544-882"},
    };
    int n = 0;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        cmStep *st = step("bp.44." + std::to_string(n++), "bplay", r.nodes, ms);
        st->task_geometry = r.geometry;
        st->stepVars()->blocking = r.blocking;
        st->stepVars()->blocking_factor = r.blocking > 1 ? r.blocking : 0;
        std::string never = c->neverFits(st).c_str();
        if (!*r.message)
            EXPECT_EQ(never, "");
        else
            EXPECT_NE(never.find(r.message), std::string::npos) << never;
    }
}

// ---------------------------------------------------------------- packing and blocking

TEST_F(PlacementTest, PackingFillsTheMachinesWithTheMostFreeSlotsFirst) {
    cmMachine *a = mach("bppk1", 8, {"bppk"}, 8);
    cmMachine *b = mach("bppk2", 4, {"bppk"}, 8);
    cmMachine *d = mach("bppk3", 8, {"bppk"}, 8);
    cmStep *s = step("bp.8.0", "bppk", {{10, 10, 1}}, {a, b, d});
    s->stepVars()->blocking = 1;
    Accumulator *acc = h.schedule_step(s, 0);
    ASSERT_NE(acc, nullptr);
    EXPECT_EQ(placed(acc, 0), (Placed{{"bppk1", 8}, {"bppk3", 2}}));
    EXPECT_EQ(acc->taskCount(), 10);
    delete acc;
    // No free slot anywhere: no placement.
    for (cmMachine *m : {a, b, d}) m->tasks_running.setReal(m->max_starters);
    EXPECT_EQ(h.schedule_step(s, 0), nullptr);
}

TEST_F(PlacementTest, BlockingHandsOutBlocksAndTheRemainderOnce) {
    cmMachine *a = mach("bpbl1", 8, {"bpbl"}, 8);
    cmMachine *b = mach("bpbl2", 6, {"bpbl"}, 8);
    cmStep *s = step("bp.9.0", "bpbl", {{10, 10, 1}}, {a, b});
    s->stepVars()->blocking = 2;
    s->stepVars()->blocking_factor = 4;
    Accumulator *acc = h.schedule_step(s, 0);
    ASSERT_NE(acc, nullptr);
    EXPECT_EQ(placed(acc, 0), (Placed{{"bpbl1", 4}, {"bpbl2", 6}}));
    delete acc;
    // 7 tasks of 4 over 8 and 6 slots: remainder 3 fits neither beside a block, so 4 then 3 as
    // the last block shrinks to the tasks left.
    cmStep *seven = step("bp.9.1", "bpbl", {{7, 7, 1}}, {a, b});
    seven->stepVars()->blocking = 2;
    seven->stepVars()->blocking_factor = 4;
    acc = h.schedule_step(seven, 0);
    ASSERT_NE(acc, nullptr);
    EXPECT_EQ(placed(acc, 0), (Placed{{"bpbl1", 4}, {"bpbl2", 3}}));
    delete acc;
    // A round in which no machine takes a block ends it, tasks left.
    cmStep *big = step("bp.9.2", "bpbl", {{20, 20, 1}}, {a, b});
    big->stepVars()->blocking = 2;
    big->stepVars()->blocking_factor = 4;
    EXPECT_EQ(h.schedule_step(big, 0), nullptr);
    // A factor below 1 (only a peer bypassing the job command file's check sends one) fails.
    big->stepVars()->blocking_factor = 0;
    EXPECT_EQ(h.schedule_step(big, 0), nullptr);
}

// ---------------------------------------------------------------- by nodes and task geometry

TEST_F(PlacementTest, ByNodesFillsEachNodeToItsMaximumInPriorityOrder) {
    std::vector<cmMachine *> m = machs("bpbn", 4, 4, "bpbn", 4);
    cmStep *s = step("bp.10.0", "bpbn", {{1, 1, 2}, {1, 2, 1}}, m);
    Accumulator *acc = h.schedule_step(s, 0);
    ASSERT_NE(acc, nullptr);
    // Node 0 is full after one machine: the next goes to node 1.
    EXPECT_EQ(placed(acc, 0), (Placed{{"bpbn0", 1}}));
    EXPECT_EQ(placed(acc, 1), (Placed{{"bpbn1", 1}, {"bpbn2", 1}}));
    EXPECT_EQ(acc->taskCount(), 4);
    delete acc;
    // Machines with what-if preempted steps come first, whatever their priority.
    m[3]->virtuallyPreemptedStepCount = 1;
    acc = h.schedule_step(s, 0);
    ASSERT_NE(acc, nullptr);
    EXPECT_EQ(placed(acc, 0), (Placed{{"bpbn3", 1}}));
    m[3]->virtuallyPreemptedStepCount = 0;
    delete acc;
}

TEST_F(PlacementTest, AMasterOnlyMachineServesNodeZeroAndOnlyWhenAMasterIsNeeded) {
    std::vector<cmMachine *> m = machs("bpms", 3, 4, "bpms", 4);
    m[0]->machineLock("test");
    m[0]->set(cmMachine::MASTER_EXCLUSIVE, true);
    m[0]->machineUnlock("test");
    cmStep *s = step("bp.11.0", "bpms", {{1, 1, 1}, {1, 1, 1}}, m);
    // No master needed: the master-only machine is passed over.
    Accumulator *acc = h.schedule_step(s, 0);
    ASSERT_NE(acc, nullptr);
    EXPECT_EQ(placed(acc, 0), (Placed{{"bpms1", 1}}));
    EXPECT_EQ(placed(acc, 1), (Placed{{"bpms2", 1}}));
    delete acc;
    // A master needed: node 0 gets it first, node 1 a worker; the master-only machine never
    // serves node 1.
    s->class_rec->flags |= ClassRec::MASTER_REQUIRED;
    cmStep *w = step("bp.11.1", "bpms", {{2, 2, 1}, {1, 1, 1}}, m);
    acc = h.schedule_step(w, 0);
    ASSERT_NE(acc, nullptr);
    EXPECT_EQ(placed(acc, 0), (Placed{{"bpms0", 1}, {"bpms1", 1}}));
    EXPECT_EQ(placed(acc, 1), (Placed{{"bpms2", 1}}));
    delete acc;
    s->class_rec->flags &= ~ClassRec::MASTER_REQUIRED;
    m[0]->machineLock("test");
    m[0]->set(cmMachine::MASTER_EXCLUSIVE, false);
    m[0]->machineUnlock("test");
}

TEST_F(PlacementTest, ANonPreferredMachineCompletesAMinimum) {
    std::vector<cmMachine *> m = machs("bpnp", 2, 4, "bpnp", 4);
    cmStep *s = step("bp.12.0", "bpnp", {{2, 3, 1}}, m);
    node(s, 0)->preferences = "(Machine == \"bpnp0\")";
    Accumulator *acc = h.schedule_step(s, 0);
    ASSERT_NE(acc, nullptr);
    EXPECT_EQ(placed(acc, 0), (Placed{{"bpnp0", 1}, {"bpnp1", 1}}));
    delete acc;
    // An unparsable text prefers no machine: both still complete the minimum.
    node(s, 0)->preferences = "((((";
    acc = h.schedule_step(s, 0);
    ASSERT_NE(acc, nullptr);
    EXPECT_EQ(acc->run_list[0].size(), 2u);
    delete acc;
}

TEST_F(PlacementTest, TaskGeometryFillsRowsInOrderWithTheMasterFirst) {
    std::vector<cmMachine *> m = machs("bptg", 3, 4, "bptg", 4);
    m[0]->machineLock("test");
    m[0]->set(cmMachine::MASTER_EXCLUSIVE, true);
    m[0]->machineUnlock("test");
    cmStep *s = step("bp.13.0", "bptg", {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, m);
    s->task_geometry = "{(0) (1) (2)}";
    s->buildNodeOrder();
    s->node_qualified.assign(4096, 0);
    s->class_rec->flags |= ClassRec::MASTER_REQUIRED;
    Accumulator *acc = h.schedule_step(s, 0);
    ASSERT_NE(acc, nullptr);
    EXPECT_EQ(placed(acc, 0), (Placed{{"bptg0", 1}}));
    EXPECT_EQ(placed(acc, 1), (Placed{{"bptg1", 1}}));
    EXPECT_EQ(placed(acc, 2), (Placed{{"bptg2", 1}}));
    delete acc;
    s->class_rec->flags &= ~ClassRec::MASTER_REQUIRED;
    m[0]->machineLock("test");
    m[0]->set(cmMachine::MASTER_EXCLUSIVE, false);
    m[0]->machineUnlock("test");
    // A machine failing the machine check ends its turn: the next machine takes the row.
    m[0]->machineLock("test");
    m[0]->set_swap_space(0);
    m[0]->machineUnlock("test");
    cmStep *g = step("bp.13.1", "bptg", {{1, 1, 1}, {1, 1, 1}}, m);
    g->stepVars()->image_size = 100;
    g->task_geometry = "{(0) (1)}";
    g->buildNodeOrder();
    g->node_qualified.assign(4096, 0);
    acc = h.schedule_step(g, 0);
    ASSERT_NE(acc, nullptr);
    EXPECT_EQ(placed(acc, 0), (Placed{{"bptg1", 1}}));
    EXPECT_EQ(placed(acc, 1), (Placed{{"bptg2", 1}}));
    delete acc;
    m[0]->machineLock("test");
    m[0]->set_swap_space(1 << 20);
    m[0]->machineUnlock("test");
}

TEST_F(PlacementTest, AMachineForALaterRowWaitsThereUntilTheTopRowReachesIt) {
    std::vector<cmMachine *> m = machs("bptgs", 3, 4, "bptgs", 4);
    cmStep *s = step("bp.28.0", "bptgs", {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, m);
    s->task_geometry = "{(0) (1) (2)}";
    s->buildNodeOrder();
    s->node_qualified.assign(4096, 0);
    s->node_qualified[static_cast<size_t>(m[0]->index)] = 1;  // first usable at row 1
    Accumulator *acc = h.schedule_step(s, 0);
    ASSERT_NE(acc, nullptr);
    // bptgs0 is parked for row 1 and taken there once bptgs1 fills row 0; bptgs2 takes row 2.
    EXPECT_EQ(placed(acc, 0), (Placed{{"bptgs1", 1}}));
    EXPECT_EQ(placed(acc, 1), (Placed{{"bptgs0", 1}}));
    EXPECT_EQ(placed(acc, 2), (Placed{{"bptgs2", 1}}));
    EXPECT_EQ(acc->taskCount(), 3);
    delete acc;
    // A machine whose first row lies beyond every row is passed over: two machines for three rows.
    s->node_qualified[static_cast<size_t>(m[0]->index)] = 3;
    EXPECT_EQ(h.schedule_step(s, 0), nullptr);
}

// ---------------------------------------------------------------- by host list

TEST_F(PlacementTest, HostListRefusalsAreExplainedToAnImmediateStep) {
    cmMachine *a = mach("bphl1", 4, {"bphl"}, 4);
    mach("bphloff", 4, {"bphl"}, 4, false);
    cmMachine *i = mach("bphlint", 4, {"bphl"}, 4);
    i->machineLock("test");
    i->machine_mode("interactive");
    i->machineUnlock("test");
    struct Row {
        std::vector<std::string> hosts;
        const char *reason;  // nullptr: placed
    } rows[] = {
        {{"bphl1", "bphl1"}, nullptr},  // one host for each of its nodes
        {{"bphl1", "bphl-nowhere"}, "2544-860"},
        {{"bphloff", "bphl1"}, "2544-861"},
        // After the mode refusal the next host is only looked up: its reason is still given.
        {{"bphlint", "bphl-nowhere", "bphl1"}, "2544-860"},
    };
    int k = 0;
    for (const Row &r : rows) {
        SCOPED_TRACE(k);
        std::vector<NodeSpec> nodes(r.hosts.size(), NodeSpec{1, 1, 1});
        cmStep *s = step("bp.14." + std::to_string(k++), "bphl", nodes, {a, i});
        s->step_flags |= Step::IMMEDIATE;
        for (const std::string &hn : r.hosts) s->host_list.insert(string(hn.c_str()));
        Accumulator *acc = h.schedule_step(s, 0);
        if (!r.reason) {
            ASSERT_NE(acc, nullptr);
            EXPECT_EQ(placed(acc, 0), (Placed{{"bphl1", 1}}));
            EXPECT_EQ(placed(acc, 1), (Placed{{"bphl1", 1}}));
            delete acc;
            continue;
        }
        EXPECT_EQ(acc, nullptr);
        delete acc;
        EXPECT_NE(strstr(s->negotiator_messages.c_str(), r.reason), nullptr)
            << s->negotiator_messages.c_str();
    }
}

TEST_F(PlacementTest, OnlyTheOtherModeRefusesAHostListStep) {
    cmMachine *b = mach("bpmdbatch", 4, {"bpmd"}, 4);
    cmMachine *i = mach("bpmdinter", 4, {"bpmd"}, 4);
    cmMachine *g = mach("bpmdgen", 4, {"bpmd"}, 4);
    b->machineLock("test");
    b->machine_mode("batch");
    b->machineUnlock("test");
    i->machineLock("test");
    i->machine_mode("interactive");
    i->machineUnlock("test");
    struct Row {
        bool interactive;
        const char *host;
        bool placed;
    } rows[] = {{false, "bpmdbatch", true}, {false, "bpmdinter", false}, {false, "bpmdgen", true},
                {true, "bpmdbatch", false}, {true, "bpmdinter", true},   {true, "bpmdgen", true}};
    int k = 0;
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.host) + (r.interactive ? " interactive" : " batch"));
        cmStep *s = step("bp.15." + std::to_string(k++), "bpmd", {{1, 1, 1}}, {b, i, g});
        s->step_flags |= Step::IMMEDIATE;
        if (r.interactive) s->step_flags |= Step::INTERACTIVE;
        s->host_list.insert(string(r.host));
        Accumulator *acc = h.schedule_step(s, 0);
        EXPECT_EQ(acc != nullptr, r.placed);
        delete acc;
        if (r.interactive && !r.placed) {
            EXPECT_NE(strstr(s->negotiator_messages.c_str(), "2544-875"), nullptr);
        }
    }
}

// ---------------------------------------------------------------- the step: admission and fabrics

TEST_F(PlacementTest, FabricsRotateFromCallToCall) {
    cmMachine *m = mach("bpfb1", 4, {"bpfb"}, 4);
    cmStep *s = step("bp.16.0", "bpfb", {{1, 1, 1}}, {m});
    s->requires_fabric = {1};
    cluster->low_fabric = 0;
    cluster->high_fabric = 2;
    h.fabric_rotation = 3;  // 4 after the raise: 1, 2, 0 in that order
    Accumulator *acc = h.schedule_step(s, 0);
    ASSERT_NE(acc, nullptr);
    EXPECT_EQ(acc->fabric, 1);
    EXPECT_EQ(h.fabric_rotation, 4u);
    delete acc;
    acc = h.schedule_step(s, 0);
    ASSERT_NE(acc, nullptr);
    EXPECT_EQ(acc->fabric, 2);
    delete acc;
    // The count wraps as an unsigned 32-bit number.
    h.fabric_rotation = 0xffffffffu;
    acc = h.schedule_step(s, 0);
    ASSERT_NE(acc, nullptr);
    EXPECT_EQ(acc->fabric, 0);
    delete acc;
    // No required fabric: one attempt, on the low one.
    s->requires_fabric.clear();
    cluster->low_fabric = 5;
    cluster->high_fabric = 9;
    acc = h.schedule_step(s, 0);
    ASSERT_NE(acc, nullptr);
    EXPECT_EQ(acc->fabric, 5);
    delete acc;
    // High below low: no attempt, yet the count is raised.
    s->requires_fabric = {1};
    cluster->high_fabric = 3;
    unsigned int before = h.fabric_rotation;
    EXPECT_EQ(h.schedule_step(s, 0), nullptr);
    EXPECT_EQ(h.fabric_rotation, before + 1);
}

TEST_F(PlacementTest, HostListWinsOverTaskGeometryWhichWinsOverBlocking) {
    std::vector<cmMachine *> m = machs("bpst", 2, 4, "bpst", 4);
    cmStep *s = step("bp.17.0", "bpst", {{1, 1, 1}, {1, 1, 1}}, m);
    s->stepVars()->blocking = 2;
    s->stepVars()->blocking_factor = 1;
    s->task_geometry = "{(0) (1)}";
    s->buildNodeOrder();
    s->node_qualified.assign(4096, 0);
    s->host_list.insert(string("bpst1"));
    s->host_list.insert(string("bpst1"));
    Accumulator *acc = h.schedule_step(s, 0);
    ASSERT_NE(acc, nullptr);
    EXPECT_EQ(placed(acc, 0), (Placed{{"bpst1", 1}}));
    EXPECT_EQ(placed(acc, 1), (Placed{{"bpst1", 1}}));
    delete acc;
    s->host_list.clear();
    acc = h.schedule_step(s, 0);
    ASSERT_NE(acc, nullptr);
    EXPECT_EQ(placed(acc, 0), (Placed{{"bpst0", 1}}));
    EXPECT_EQ(placed(acc, 1), (Placed{{"bpst1", 1}}));
    delete acc;
    s->task_geometry = "";
    acc = h.schedule_step(s, 0);  // blocking: the first node's one task
    ASSERT_NE(acc, nullptr);
    EXPECT_EQ(placed(acc, 0), (Placed{{"bpst0", 1}}));
    EXPECT_TRUE(acc->run_list[1].empty());
    delete acc;
}

TEST_F(PlacementTest, PackedStepsSkipTheClassMachinesCheckNotTheInitiatorsCheck) {
    cmMachine *m = mach("bpad1", 8, {"bpad"}, 8);
    cmStep *nodes = step("bp.18.0", "bpad", {{2, 2, 1}}, {m});
    cmStep *packed = step("bp.18.1", "bpad", {{2, 2, 1}}, {m});
    packed->stepVars()->blocking = 1;
    ClassRec *k = nodes->class_rec;
    k->free_nodes.setReal(1);
    EXPECT_EQ(h.schedule_step(nodes, 0), nullptr);
    Accumulator *acc = h.schedule_step(packed, 0);
    EXPECT_NE(acc, nullptr);
    delete acc;
    k->free_inits.setReal(1);
    EXPECT_EQ(h.schedule_step(packed, 0), nullptr);
    // An advance reservation's selection applies neither.
    h.RESserverpath = {m};
    packed->max_machine_tasks[static_cast<size_t>(m->index)] = 8;
    acc = h.schedule_step(packed, 1);
    EXPECT_NE(acc, nullptr);
    delete acc;
}

TEST_F(PlacementTest, AReservationsMachinesAreCappedByTheClustersTasksOnly) {
    // Off the server list and full now: a reservation's selection asks nothing of the present.
    std::vector<cmMachine *> m;
    for (int i = 0; i < 3; i++) {
        m.push_back(mach("bpres" + std::to_string(i), 4, {"bpres"}, 4, false));
        m.back()->tasks_running.setReal(4);
    }
    cmStep *s = step("bp.29.0", "bpres", {{1, 3, 4}}, m);
    s->max_cluster_tasks = 8;
    s->class_rec->free_inits.setReal(0);  // no admission check either
    h.RESserverpath = m;
    Accumulator *acc = h.schedule_step(s, 1);
    ASSERT_NE(acc, nullptr);
    EXPECT_EQ(placed(acc, 0), (Placed{{"bpres0", 1}, {"bpres1", 1}}));
    EXPECT_EQ(acc->taskCount(), 8);
    delete acc;
    EXPECT_EQ(h.schedule_step(s, 0), nullptr);
}

TEST_F(PlacementTest, APreemptedStepIsAnsweredByTheSuspendTestAlone) {
    cmMachine *m = mach("bppr1", 4, {"bppr"}, 4);
    cmStep *s = step("bp.19.0", "bppr", {{1, 1, 2}}, {});  // qualifies nowhere: no walk would place it
    node(s, 0)->addMachine(m)->count = 1;
    s->state_code = Step::STATE_PREEMPTED;
    Accumulator *acc = h.schedule_step(s, 0);
    ASSERT_NE(acc, nullptr);
    EXPECT_TRUE(acc->run_list[0].empty());
    delete acc;
    m->tasks_running.setReal(3);  // its two tasks no longer fit
    EXPECT_EQ(h.schedule_step(s, 0), nullptr);
}

// ---------------------------------------------------------------- START_CLASS and the top dog

TEST_F(PlacementTest, StartClassRulesCountTheTasksRunningBeforeTheStep) {
    cmMachine *m = mach("bpsc1", 16, {"bpscA", "bpscB"}, 16);
    cmMachine *fresh = mach("bpsc2", 16, {"bpscB"}, 16);
    cmStep *s = step("bp.20.0", "bpscA", {{1, 1, 1}}, {m});
    ClassRec *k = s->class_rec;
    RunClassRec *ra = m->find_runclass("bpscA");
    k->start_rules = {{"bpscA", 2, nullptr}};
    ra->count.setReal(2);
    EXPECT_EQ(h.checkStartClass(s, m, false), -1);
    ra->count.setReal(1);
    EXPECT_EQ(h.checkStartClass(s, m, false), 0);
    EXPECT_EQ(h.checkStartClass(s, fresh, false), 0);  // bpscA never ran there
    // With the requirement part: 1 running + 1 required against 2.
    ra->count.setRequirement(1);
    EXPECT_EQ(h.checkStartClass(s, m, true), -1);
    EXPECT_EQ(h.checkStartClass(s, m, false), 0);
    ra->count.setRequirement(0);
    // "allclasses" in any case is every task of the machine.
    k->start_rules = {{"AllClasses", 4, nullptr}};
    m->tasks_running.setReal(4);
    EXPECT_EQ(h.checkStartClass(s, m, false), -1);
    m->tasks_running.setReal(3);
    EXPECT_EQ(h.checkStartClass(s, m, false), 0);
    k->start_rules.clear();
    // The per-step form over the step's machines.
    node(s, 0)->addMachine(m)->count = 1;
    k->start_rules = {{"bpscA", 1, nullptr}};
    EXPECT_EQ(h.checkStartClass(s, false), -1);
    k->start_rules.clear();
    EXPECT_EQ(h.checkStartClass(s, false), 0);
}

TEST_F(PlacementTest, TheClustersRuleLimitsTheOtherClassesOnly) {
    cmMachine *m = mach("bpcw1", 16, {"bpcwB", "bpcwC"}, 16);
    cmStep *b = step("bp.23.0", "bpcwB", {{1, 1, 1}}, {m});
    cmStep *k = step("bp.23.1", "bpcwC", {{1, 1, 1}}, {m});
    m->find_runclass("bpcwB")->count.setReal(1);
    ZvConfig::install(testConfig("START_CLASS[allclasses] = (bpcwB < 1)\n"));
    int rb = h.checkStartClass(b, m, false), rk = h.checkStartClass(k, m, false);
    ZvConfig::install(testConfig());
    EXPECT_EQ(rb, 0);
    EXPECT_EQ(rk, -1);
}

TEST_F(PlacementTest, TheTopDogsRulesLeaveOneLessOnItsMachinesOnly) {
    cmMachine *a = mach("bptd1", 16, {"bptdA"}, 16);
    cmMachine *b = mach("bptd2", 16, {"bptdB"}, 16);
    cmMachine *other = mach("bptd3", 16, {"bptdA"}, 16);
    cmStep *top = step("bp.21.0", "bptdA", {{2, 2, 1}}, {});
    node(top, 0)->addMachine(a)->count = 1;
    node(top, 0)->addMachine(b)->count = 1;
    top->class_rec->start_rules = {{"bptdA", 3, nullptr}, {"allclasses", 8, nullptr}};
    h.setTopDogStartClassConstraints(top);
    EXPECT_EQ(a->find_runclass("bptdA")->top_dog_limit, 2);
    EXPECT_EQ(a->top_dog_start_class_constraint, 7);
    EXPECT_EQ(b->top_dog_start_class_constraint, 7);  // bptdA never ran there: "allclasses" only
    EXPECT_EQ(b->find_runclass("bptdB")->top_dog_limit, 0x7fffffff);
    EXPECT_EQ(other->top_dog_start_class_constraint, 0x7fffffff);
    EXPECT_EQ(other->find_runclass("bptdA")->top_dog_limit, 0x7fffffff);
    top->class_rec->start_rules.clear();
    // The cycle's set-up clears them again.
    int free_machines = 0, domains = 2;
    h.initializeResources(free_machines, domains);
    EXPECT_EQ(a->top_dog_start_class_constraint, 0x7fffffff);
    EXPECT_EQ(a->find_runclass("bptdA")->top_dog_limit, 0x7fffffff);
}

TEST_F(PlacementTest, AStepInterferesWhenItOutlivesTheTopDogsStart) {
    cmStep *s = step("bp.22.0", "bpif", {{1, 1, 1}}, {});
    cmStep *top = step("bp.22.1", "bpif", {{1, 1, 1}}, {});
    spaces(0, 0, 2);
    ResourceAmountTime::setTimeAt(1, ResourceAmountTime::timeAt(0) + 600);
    EXPECT_EQ(h.compute_top_dog_interference(s, top), 0);  // ends at the top dog's start
    EXPECT_EQ(ResourceAmountTime::lastInterferingVirtualSpace, 0);
    s->stepVars()->wallClockLimit = 601;
    EXPECT_EQ(h.compute_top_dog_interference(s, top), 1);
    EXPECT_EQ(ResourceAmountTime::lastInterferingVirtualSpace, 1);
    EXPECT_EQ(h.compute_top_dog_interference(s, nullptr), 0);
    EXPECT_EQ(ResourceAmountTime::lastInterferingVirtualSpace, 0);
}

TEST_F(PlacementTest, TheCycleDeadline) {
    ZvClock::drive(2000000000LL * 1000000LL);
    const long now = static_cast<long>(ZvClock::seconds());
    EXPECT_FALSE(h.do_dispatching_time_is_up(0, "global wait"));
    EXPECT_FALSE(h.do_dispatching_time_is_up(now, "global wait"));
    EXPECT_TRUE(h.do_dispatching_time_is_up(now - 1, "global wait"));
}

// ---------------------------------------------------------------- set-up and virtual assignment

TEST_F(PlacementTest, TheCycleSetUpCountsTheClassesFreeMachinesAndInitiators) {
    cmMachine *full = mach("bpir1", 4, {"bpirA"}, 4);
    cmMachine *room = mach("bpir2", 4, {"bpirB"}, 2);
    full->tasks_running.setReal(4);
    room->tasks_running.setReal(3);
    room->find_runclass("bpirB")->count.setReal(1);
    int free_machines = 0, domains = 1;
    h.initializeResources(free_machines, domains);
    EXPECT_EQ(free_machines, 1);
    EXPECT_EQ(c->getClass("bpirA")->free_nodes.getVirtual(), 0);
    EXPECT_EQ(c->getClass("bpirA")->free_inits.getVirtual(), 0);
    EXPECT_EQ(c->getClass("bpirB")->free_nodes.getVirtual(), 1);
    EXPECT_EQ(c->getClass("bpirB")->free_inits.getVirtual(), 1);
}

TEST_F(PlacementTest, NonPreferredMachinesTopUpNodesOnce) {
    cmMachine *a = mach("bppn1", 4, {"bppn"}, 4, false);
    cmMachine *b = mach("bppn2", 4, {"bppn"}, 4, false);
    cmMachine *d = mach("bppn3", 4, {"bppn"}, 4, false);
    cmStep *s = step("bp.24.0", "bppn", {{1, 3, 1}, {1, 1, 1}}, {});
    Accumulator acc(4);
    acc.run_list[0].push_back(on(a));
    acc.run_list[0].push_back(on(b));
    acc.non_pref_list[1].push_back(on(d));
    EXPECT_EQ(h.preference_nodes(s, &acc, 0), 0);  // node 0 holds 2 of 1..3: satisfied
    EXPECT_EQ(placed(&acc, 1), (Placed{{"bppn3", 1}}));
    // A machine moved to node 0 leaves node 1's list.
    Accumulator two(4);
    two.non_pref_list[0].push_back(on(d));
    two.non_pref_list[1].push_back(on(d));
    EXPECT_EQ(h.preference_nodes(s, &two, 0), -1);
    EXPECT_EQ(placed(&two, 0), (Placed{{"bppn3", 1}}));
    EXPECT_TRUE(two.non_pref_list[1].empty());
    // For a reservation the maximum pass stays within max_cluster_tasks.
    cmStep *r = step("bp.24.1", "bppn", {{1, 3, 4}}, {});
    r->max_cluster_tasks = 8;
    Accumulator cap(4);
    cap.run_list[0].push_back(on(a));
    cap.setTaskCount(6);
    cap.non_pref_list[0].push_back(on(b));
    EXPECT_EQ(h.preference_nodes(r, &cap, 1), 0);
    EXPECT_EQ(cap.run_list[0].size(), 1u);
    EXPECT_EQ(cap.taskCount(), 6);
}

TEST_F(PlacementTest, AllocationsMoveTheirUsagesAndPutNewOnesFirst) {
    Machine_Allocation src;
    CpuUsage *old = new CpuUsage, *first = new CpuUsage;
    src.cpu_usages.emplace_back(old);
    std::vector<CpuUsage *> more{first};
    std::vector<ZvAdapterUsage *> none;
    src.addUsages(more.begin(), more.end(), none.begin(), none.end(), 5, -2);
    ASSERT_EQ(src.cpu_usages.size(), 2u);
    EXPECT_EQ(src.cpu_usages[0].get(), first);
    EXPECT_EQ(src.rset_tasks, 5);
    EXPECT_EQ(src.pref_level, -2);
    // One owner: the copy takes the usages, trimming it leaves the source nothing to lose.
    src.max_tasks = 9;
    src.num_tasks = 1;
    Machine_Allocation copy;
    copy = std::move(src);
    EXPECT_EQ(copy.cpu_usages.size(), 2u);
    EXPECT_TRUE(src.cpu_usages.empty());
    EXPECT_EQ(copy.max_tasks, 0);
    EXPECT_EQ(copy.pref_level, -2);
    copy.scrubUsages();
    EXPECT_EQ(copy.cpu_usages.size(), 1u);
    // Handed to a node's machine: the CPUs of the first instance, and nothing from an empty list.
    NodeMachineUsage *u = NodeMachineUsage::allocate();
    u->get_ref(nullptr);
    copy.cpu_usages[0]->cpuBArray().resize(8);
    copy.cpu_usages[0]->cpuBArray().set(3);
    copy.assignUsages(u, 1);
    ASSERT_EQ(u->cpu_usages.size(), 2);
    EXPECT_EQ(u->cpu_usages[0], 3);
    EXPECT_EQ(u->cpu_usages[1], -1);
    copy.assignUsages(u, 1);
    EXPECT_EQ(u->cpu_usages.size(), 2);
    u->rel_ref(nullptr);
}

TEST_F(PlacementTest, VirtualAssignmentBooksThePlacementOnTheNodesAndUnassignmentTakesItBack) {
    cmMachine *a = mach("bpva1", 8, {"bpva"}, 8);
    cmMachine *b = mach("bpva2", 8, {"bpva"}, 8);
    cmStep *s = step("bp.26.0", "bpva", {{1, 1, 1}, {1, 1, 1}}, {});
    Accumulator acc(2);
    auto three = on(a);
    three->num_tasks = 3;
    acc.run_list[0].push_back(std::move(three));
    acc.run_list[1].push_back(on(a));  // the same machine under two nodes is locked once
    acc.run_list[1].push_back(on(b));
    h.virtual_assign_step(s, &acc, true);
    NodeMachineUsage *ua = node(s, 0)->findMachine(a);
    ASSERT_NE(ua, nullptr);
    EXPECT_EQ(ua->count, 3);
    EXPECT_EQ(node(s, 1)->machineCount(), 2);
    EXPECT_TRUE(s->usesMachine(b));
    h.virtual_unassign_step(s);
    EXPECT_EQ(node(s, 0)->machineCount(), 0);
    EXPECT_EQ(node(s, 1)->machineCount(), 0);
}

}  // namespace

// ---------------------------------------------------------------- the top dog and reservations

namespace {
struct Res {
    const char *id;
    int machine;  // index into the test's machines
    int start, end;
    int state;
};
int countOf(const std::string &text, const std::string &what) {
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) n++;
    return n;
}
struct TopDogRow {
    const char *name;
    std::vector<Res> reservations;
    int instances;  // of the step, one task each, on the test's two machines
    int future;     // the planned start, 0 for none
    int sub_intervals;
};
}  // namespace

// The top dog's start over the reservations' ends, searched stretch by stretch: a stretch ends at
// the first reservation that a step begun at its first point would run into. The clock is at
// 1000, the step's limit 100 seconds, no step runs.
TEST_F(PlacementTest, TheTopDogIsPlannedAtAReservationsEndStretchByStretch) {
    const TopDogRow rows[] = {
        {"no reservation: no time point, no start", {}, 1, 0, 0},
        {"start minus the limit before the first point: one stretch at the reservation's end",
         {{"bpr.a", 0, 1050, 1200, Reservation::WAITING}},
         1,
         1200,
         1},
        {"a cancelled or complete reservation is no time point",
         {{"bpr.b", 0, 1050, 1200, Reservation::CANCEL}, {"bpr.c", 1, 1050, 1300, Reservation::COMPLETE}},
         1,
         0,
         0},
        {"a fit only after a reservation's start, found in the second stretch",
         {{"bpr.d", 0, 1050, 1200, Reservation::WAITING},
          {"bpr.e", 1, 1020, 1600, Reservation::ACTIVE},
          {"bpr.f", 0, 1350, 1450, Reservation::WAITING}},
         2,
         1600,
         2},
    };
    std::vector<cmMachine *> ms = {mach("bprv1", 1, {"bprv"}, 1), mach("bprv2", 1, {"bprv"}, 1)};
    int n = 0;
    for (const TopDogRow &r : rows) {
        SCOPED_TRACE(r.name);
        zvtest::TestLog tl(D_NEGOTIATE | D_RESERVATION);
        std::vector<cmReservation *> made_res;
        for (const Res &x : r.reservations) {
            cmReservation *res = cmReservation::allocateCM();
            res->reservation_id = x.id;
            res->start_time = res->setup_begin_time = x.start;
            res->duration = x.end - x.start;
            res->reservation_state_code = x.state;
            ASSERT_TRUE(cmReservation::addToTree(res));
            // A live reservation holds its machine.
            if (!res->isFinal()) ms[static_cast<size_t>(x.machine)]->addReservation(res);
            made_res.push_back(res);
        }
        cmStep *s = step("bp.95." + std::to_string(n++), "bprv", {{r.instances, r.instances, 1}}, ms);
        s->stepVars()->wallClockLimit = 100;
        steplock::lock(s, "test");
        bool ok = h.compute_top_dog_start_time(s);
        steplock::unlock(s, "test");
        EXPECT_EQ(ok, r.future != 0) << tl.all();
        if (ok) {
            EXPECT_EQ(ResourceAmountTime::timeAt(1), r.future) << tl.all();
        }
        EXPECT_EQ(countOf(tl.all(), "Time at beginning of sub-interval"), r.sub_intervals) << tl.all();
        // The spaces in use are those of before.
        EXPECT_EQ(ResourceAmountTime::currentVirtualSpace, 0);
        EXPECT_EQ(ResourceAmountTime::lastInterferingVirtualSpace, 0);
        PRT::initializeVirtualResourcesFromVirtualSpace(1);
        spaces(0, 0, 1);
        for (cmReservation *res : made_res) {
            for (cmMachine *m : ms) m->removeReservation(res);
            cmReservation::removeFromTree(res);
        }
    }
}

namespace {
// A running step that holds a machine's one starter until its end, as a time point.
struct EndsOn : ResourceUpdatingContainer {
    cmMachine *m;
    int end;
    EndsOn(cmMachine *machine, int at) : m(machine), end(at) {}
    int getExpectedEndTime() const override { return end; }
    void move(int by) {
        int sp = ResourceAmountTime::currentVirtualSpace;
        m->tasks_running.setChange(sp, m->tasks_running.change(sp) + by);
    }
    void increaseVirtualResources() override { move(-1); }
    void decreaseVirtualResources() override { move(1); }
    std::string name() const override { return "EndsOn"; }
    int type() const override { return CMSTEP; }
    void dprintfMe() const override {}
};
// The space of the given time points, in their order.
struct PointsSpace : ClusterAvailabilityTDSpace {
    std::vector<ResourceUpdatingContainer *> points;
    using ClusterAvailabilityTDSpace::ClusterAvailabilityTDSpace;
    void retrieveResourceContainers() override {
        containers = points;
        empty = points.empty();
        count = static_cast<int>(points.size());
    }
};
struct RunningRow {
    const char *name;
    int ends[2];             // of the running step on each of the two machines
    int res_start, res_end;  // on the first machine, 0 for none
    int other;               // a time point that frees nothing, 0 for none
    int future;
};
}  // namespace

// With running steps as time points, the top dog (one task, 60 s) is planned at the earliest point
// it fits: a step's end before a reservation is a start, a later end from which it would run into
// the reservation is none, and the points from there to the reservation's end are searched apart.
TEST_F(PlacementTest, TheTopDogIsPlannedAtTheFirstRunningEndItFitsBeforeOrAfterAReservation) {
    const RunningRow rows[] = {
        {"no reservation: the first end", {1100, 1250}, 0, 0, 0, 1100},
        {"the first end ends before the reservation, the next would run into it",
         {1100, 1150},
         1180,
         1300,
         0,
         1100},
        {"a fit before the reservation, then an end that would run into it, then a free machine",
         {1100, 1250},
         1180,
         1300,
         1150,
         1100},
        {"the first end would run into the reservation: the other machine's end",
         {1150, 1250},
         1180,
         1300,
         0,
         1250},
        {"both ends would run into it: the reservation's end", {1150, 1400}, 1180, 1300, 0, 1300},
    };
    std::vector<cmMachine *> ms = {mach("bptr1", 1, {"bptr"}, 1), mach("bptr2", 1, {"bptr"}, 1)};
    int n = 0;
    for (const RunningRow &r : rows) {
        SCOPED_TRACE(r.name);
        for (cmMachine *m : ms) m->tasks_running.setReal(1);
        cmReservation *res = nullptr;
        std::vector<std::pair<long long, long long>> periods;
        PointsSpace space(nullptr, &h);
        if (r.res_start) {
            res = cmReservation::allocateCM();
            res->reservation_id = string::format("bptr.%d.r", n);
            res->start_time = res->setup_begin_time = r.res_start;
            res->duration = r.res_end - r.res_start;
            res->reservation_state_code = Reservation::WAITING;
            ASSERT_TRUE(cmReservation::addToTree(res));
            ms[0]->addReservation(res);
            periods.emplace_back(r.res_start, r.res_end);
        }
        std::vector<std::pair<int, ResourceUpdatingContainer *>> at;
        at.emplace_back(r.ends[0], new EndsOn(ms[0], r.ends[0]));
        at.emplace_back(r.ends[1], new EndsOn(ms[1], r.ends[1]));
        if (r.res_start) at.emplace_back(r.res_end, new ResourceUpdatingContainerList(r.res_end));
        if (r.other) at.emplace_back(r.other, new ResourceUpdatingContainerList(r.other));
        std::stable_sort(at.begin(), at.end(), [](auto &a, auto &b) { return a.first < b.first; });
        for (auto &p : at) space.points.push_back(p.second);
        cmStep *s = step("bp.96." + std::to_string(n++), "bptr", {{1, 1, 1}}, ms);
        s->stepVars()->wallClockLimit = 60;
        space.step = s;
        spaces(1, 1, 2);
        space.initialize();
        Hard::walkSubIntervals(space, periods, 60, "test");
        ASSERT_NE(space.best, nullptr);
        EXPECT_EQ(space.solution_time, r.future);
        space.reset();
        spaces(0, 0, 1);
        PRT::initializeVirtualResourcesFromVirtualSpace(1);
        for (cmMachine *m : ms) m->tasks_running.setReal(0);
        if (res) {
            ms[0]->removeReservation(res);
            cmReservation::removeFromTree(res);
        }
    }
}

// ---------------------------------------------------------------- the cost of a node

namespace {
struct CostRow {
    const char *name;
    std::vector<NodeSpec> nodes;
    bool master;                  // each node also has a master task of one
    int blocking;                 // tasks per block, 0 for none
    const char *geometry;         // empty for none
    std::vector<int> starters;    // of each machine, what the row needs of it and no more
    std::vector<int> initiators;  // the step's on each machine
};
}  // namespace

// One rule prices a node under every placement: the instances a machine is given cost their tasks
// without the master task, and that is what the charge raises and the give-back lowers, in the
// machine's tasks, its class initiators and the user's, group's and class's task counts. Each
// machine has exactly the starters and initiators the row needs, so counting the master fails it.
TEST_F(PlacementTest, ANodesCostIsTheSameInPlacementChargeAndGiveBack) {
    const std::vector<CostRow> rows = {
        {"serial", {{1, 1, 1}}, false, 0, "", {1}, {1}},
        {"node = 2", {{2, 2, 1}}, true, 0, "", {1, 1}, {1, 1}},
        {"blocking", {{6, 6, 1}}, true, 4, "", {4, 4}, {4, 2}},
        {"task geometry", {{1, 1, 3}, {1, 1, 1}}, true, 0, "{(0 1 2) (3)}", {3, 1}, {3, 1}},
    };
    int k = 0;
    for (const CostRow &row : rows) {
        SCOPED_TRACE(row.name);
        std::string cls = "bpcost" + std::to_string(k);
        std::vector<cmMachine *> ms;
        for (size_t i = 0; i < row.starters.size(); i++)
            ms.push_back(mach(cls + "m" + std::to_string(i), row.starters[i], {cls}, row.starters[i]));
        cmStep *s = step("bp.40." + std::to_string(k++), cls, row.nodes, ms);
        s->user_rec->cur_total_tasks.setReal(0);
        s->group_rec->cur_total_tasks.setReal(0);
        s->class_rec->cur_total_tasks.setReal(0);
        if (row.master) {
            UiLink<Node> *nc = nullptr;
            for (Node *n = s->getFirstNode(nc); n; n = s->nodes->next(nc)) {
                Task *t = Task::allocate();
                t->num_tasks = 1;
                t->parallelType = Task::MASTER;
                n->tasks->append(t);
            }
        }
        if (row.blocking) {
            s->stepVars()->blocking = 2;
            s->stepVars()->blocking_factor = row.blocking;
        }
        if (*row.geometry) {
            s->task_geometry = row.geometry;
            s->buildNodeOrder();
            s->node_qualified.assign(4096, 0);
        }
        Accumulator *acc = h.schedule_step(s, 0);
        ASSERT_NE(acc, nullptr);
        // Placement: instances per machine, each at the node's one price.
        std::vector<int> placedCost(ms.size(), 0);
        for (size_t i = 0; i < acc->run_list.size() && i < row.nodes.size(); i++) {
            int price = Scheduler::instanceInitiators(node(s, static_cast<int>(i)));
            EXPECT_EQ(price, node(s, static_cast<int>(i))->initiatorCount(0));
            for (const std::unique_ptr<Machine_Allocation> &a : acc->run_list[i])
                for (size_t j = 0; j < ms.size(); j++)
                    if (a->machine == ms[j]) placedCost[j] += a->num_tasks * price;
        }
        EXPECT_EQ(placedCost, row.initiators);
        h.virtual_assign_step(s, acc, false);
        delete acc;
        int total = 0;
        for (size_t j = 0; j < ms.size(); j++) {
            EXPECT_EQ(s->initiatorsOn(ms[j]), row.initiators[j]) << ms[j]->name().c_str();
            total += row.initiators[j];
        }
        EXPECT_EQ(s->get_maximum_initiators(), total);
        // Charge.
        for (cmMachine *m : ms) s->charge(m);
        for (size_t j = 0; j < ms.size(); j++) {
            EXPECT_EQ(ms[j]->tasks_running.real(), row.initiators[j]) << ms[j]->name().c_str();
            EXPECT_EQ(ms[j]->get_runclass(s->class_rec)->count.real(), row.initiators[j]);
        }
        EXPECT_EQ(s->class_rec->cur_total_tasks.real(), total);
        EXPECT_EQ(s->user_rec->cur_total_tasks.real(), total);
        // A full machine takes nothing more of the class.
        EXPECT_EQ(h.schedule_step(s, 0), nullptr);
        // Preemption gives all of it back, a resume takes it again.
        s->preempt_used_resources();
        for (cmMachine *m : ms) EXPECT_EQ(m->tasks_running.real(), 0) << m->name().c_str();
        s->resume_used_resources();
        for (size_t j = 0; j < ms.size(); j++) EXPECT_EQ(ms[j]->tasks_running.real(), row.initiators[j]);
        // Give-back.
        s->decrement_count();
        for (cmMachine *m : ms) {
            EXPECT_EQ(m->tasks_running.real(), 0) << m->name().c_str();
            EXPECT_EQ(m->steps_running.real(), 0) << m->name().c_str();
            EXPECT_EQ(m->get_runclass(s->class_rec)->count.real(), 0);
        }
        EXPECT_EQ(s->class_rec->cur_total_tasks.real(), 0);
        EXPECT_EQ(s->user_rec->cur_total_tasks.real(), 0);
        EXPECT_EQ(s->group_rec->cur_total_tasks.real(), 0);
        h.virtual_unassign_step(s);
        // No execute node reports here: the counts it never confirmed are not left for the
        // machine monitor of a later test to verify.
        for (cmMachine *m : ms) {
            m->machineLock("test");
            m->set(cmMachine::INITIATORS_UNACCOUNTED | cmMachine::MONITOR_PENDING, false);
            m->machineUnlock("test");
        }
    }
}
