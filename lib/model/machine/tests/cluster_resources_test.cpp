// The consumable-resource family of the cluster record, as the negotiator's hold-and-defer pass
// drives it: resolve on the cluster and on a machine, use, undo, release.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/ZvCluster.h"
#include "log/dprintf.h"
#include "model/job/Node.h"
#include "model/job/Step.h"
#include "model/job/Task.h"
#include "model/machine/ClusterResources.h"
#include "model/machine/ZvMachine.h"
#include "model/machine/ZvResource.h"

namespace {

struct Lines {
    std::vector<std::string> all;
    static void take(const char *line, void *arg) { static_cast<Lines *>(arg)->all.push_back(line); }
    bool has(const char *part) const {
        for (const std::string &l : all)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
};

// A step of one node whose task runs tasks instances and asks for the given amounts per task.
struct StepFixture {
    Step *step;
    Node *node;
    StepFixture(const char *id, int tasks, std::vector<std::pair<const char *, long long>> reqs) {
        step = Step::allocate();
        step->get_ref(nullptr);
        step->_id = id;
        node = Node::allocate();
        step->nodes->append(node);
        Task *t = Task::allocate();
        t->num_tasks = tasks;
        for (auto &r : reqs) t->addResourceReq(r.first, r.second);
        node->tasks->append(t);
    }
    ~StepFixture() { step->rel_ref(nullptr); }
};

ZvMachine *machineWith(const char *name, unsigned long long memory) {
    ZvMachine *m = new ZvMachine(name);
    m->get_ref(nullptr);
    if (memory) m->addResource(new ZvResource("ConsumableMemory", memory));
    return m;
}

unsigned long long used(Context *c, const char *name) {
    ZvResource *r = c->getResource(name, 0);
    return r ? r->usage(0).real() : 0;
}

unsigned long long setAside(Context *c, const char *name) {
    ZvResource *r = c->getResource(name, 0);
    return r ? r->resolved(0) : 0;
}

// One pass of the hold-and-defer test for a machine, as the negotiation orders the calls.
int tryMachine(ZvCluster &c, Node *n, ZvMachine *m) {
    c.initializeResourceReqState(n, 0);
    c.initResolveResources();
    m->initResolveResources();
    if (c.resolveResources(n, ClusterResources::WHEN_NOW, nullptr, 0, 0) >= 0 &&
        c.resolveResources(n, ClusterResources::WHEN_NOW, m, 0, 0) >= 0)
        return 1;
    c.undoResolveResources(n, m, 0, 0);
    c.undoResolveResources(n, nullptr, 0, 0);
    return -1;
}

TEST(ClusterResources, NoneConfiguredResolvesAndChangesNothing) {
    ZvCluster c;
    StepFixture s("cr.1.0", 2, {{"ConsumableMemory", 30}, {"Licenses", 1}});
    ZvMachine *m = machineWith("cr-none", 0);
    Lines lines;
    dprintf_set_capture(&Lines::take, &lines);
    EXPECT_EQ(tryMachine(c, s.node, m), 1);
    c.useResources(s.node, 1, m, 0);
    c.releaseResources(s.node, m, 0);
    c.scrubResourceList();
    m->scrubResourceList();
    dprintf_set_capture(nullptr, nullptr);
    int cur = 0;
    EXPECT_EQ(c.getFirstResource(cur), nullptr);
    EXPECT_EQ(m->getFirstResource(cur), nullptr);
    EXPECT_EQ(m->resources().size(), 0);
    // The requirement that nothing carries is read as none, and said so.
    EXPECT_TRUE(lines.has("ConsumableMemory, which is not configured"));
    m->rel_ref(nullptr);
}

TEST(ClusterResources, WithoutTheDataModelEveryAnswerIsResolved) {
    ClusterResourceOps *(*saved)(ZvCluster &) = ClusterResourceOps::make;
    ClusterResourceOps::make = nullptr;
    {
        ZvCluster c;
        c.floating_resources.push_back(FloatingResource{"Licenses", 0});
        StepFixture s("cr.2.0", 1, {{"Licenses", 5}});
        EXPECT_EQ(c.resolveResources(s.node, 0, nullptr, 0, 0), 0);
        c.useResources(s.node, 1, nullptr, 0);
        int cur = 0;
        EXPECT_EQ(c.getFirstResource(cur), nullptr);
    }
    ClusterResourceOps::make = saved;
}

// Two resources: memory on each machine (scheduled by) and a floating licence count.
struct TwoResources : ::testing::Test {
    ZvCluster c;
    ZvMachine *a = nullptr;
    ZvMachine *b = nullptr;
    void SetUp() override {
        c.floating_resources.push_back(FloatingResource{"Licenses", 4});
        c.schedule_by_resources.insert(string("ConsumableMemory"));
        a = machineWith("cr-a", 100);
        b = machineWith("cr-b", 100);
    }
    void TearDown() override {
        a->rel_ref(nullptr);
        b->rel_ref(nullptr);
    }
    void expectAtStart() {
        for (ZvMachine *m : {a, b}) {
            EXPECT_EQ(used(m, "ConsumableMemory"), 0u) << m->name().c_str();
            EXPECT_EQ(setAside(m, "ConsumableMemory"), 0u) << m->name().c_str();
            EXPECT_EQ(m->getResource("ConsumableMemory", 0)->get_max_used(), 0u);
        }
        EXPECT_EQ(used(&c, "Licenses"), 0u);
        EXPECT_EQ(setAside(&c, "Licenses"), 0u);
        EXPECT_EQ(c.getResource("Licenses", 0)->amountUsedByStep("cr.3.0"), 0u);
    }
};

TEST_F(TwoResources, UseOnTwoMachinesAndReleaseEveryCounter) {
    // Two tasks per machine: 60 of memory and 2 licences per instance.
    StepFixture s("cr.3.0", 2, {{"ConsumableMemory", 30}, {"licenses", 1}});
    expectAtStart();
    ASSERT_EQ(tryMachine(c, s.node, a), 1);
    EXPECT_EQ(setAside(a, "ConsumableMemory"), 60u);
    EXPECT_EQ(setAside(&c, "Licenses"), 2u);
    c.useResources(s.node, 1, a, 0);
    ASSERT_EQ(tryMachine(c, s.node, b), 1);
    c.useResources(s.node, 1, b, 0);

    // What the inventories read: per machine and for the cluster, by step.
    EXPECT_EQ(used(a, "ConsumableMemory"), 60u);
    EXPECT_EQ(used(b, "ConsumableMemory"), 60u);
    EXPECT_EQ(used(&c, "Licenses"), 4u);
    EXPECT_EQ(a->getResource("ConsumableMemory", 0)->amountUsedByStep("cr.3.0"), 60u);
    EXPECT_EQ(c.getResource("Licenses", 0)->amountUsedByStep("cr.3.0"), 4u);
    EXPECT_EQ(c.getResource("Licenses", 0)->usageString(), string("Licenses: 4 of 4 by cr.3.0 4"));
    // Use is no longer set aside.
    EXPECT_EQ(setAside(a, "ConsumableMemory"), 0u);
    EXPECT_EQ(setAside(&c, "Licenses"), 0u);

    // A third instance: no licence is left, and a's memory would not fit either.
    EXPECT_EQ(tryMachine(c, s.node, a), -1);
    EXPECT_EQ(setAside(&c, "Licenses"), 0u);
    EXPECT_EQ(setAside(a, "ConsumableMemory"), 0u);

    c.releaseResources(s.node, a, 0);
    c.scrubResourceList();
    a->scrubResourceList();
    c.releaseResources(s.node, b, 0);
    b->scrubResourceList();
    expectAtStart();
    EXPECT_EQ(a->resources().size(), 1);
}

TEST_F(TwoResources, RefusalSetsNothingAside) {
    // 120 of memory per instance never fits a machine of 100; the licence it would take stays.
    StepFixture s("cr.4.0", 1, {{"ConsumableMemory", 120}, {"Licenses", 1}});
    c.initResolveResources();
    EXPECT_GE(c.resolveResources(s.node, ClusterResources::WHEN_NOW, nullptr, 0, 0), 0);
    EXPECT_EQ(setAside(&c, "Licenses"), 1u);
    EXPECT_LT(c.resolveResources(s.node, ClusterResources::WHEN_NOW, a, 0, 0), 0);
    EXPECT_EQ(setAside(a, "ConsumableMemory"), 0u);
    c.undoResolveResources(s.node, nullptr, 0, 0);
    EXPECT_EQ(setAside(&c, "Licenses"), 0u);
    // The whole total is still there at the ideal time, so it does not fit then either.
    EXPECT_LT(c.resolveResources(s.node, ClusterResources::WHEN_IDEAL, a, 0, 0), 0);
}

TEST_F(TwoResources, RequestsNamingNothingConfiguredAreReadAsNone) {
    StepFixture s("cr.5.0", 1, {{"Bogus", 5}, {"ConsumableMemory", 10}, {"Negative", -3}});
    Lines lines;
    dprintf_set_capture(&Lines::take, &lines);
    EXPECT_EQ(tryMachine(c, s.node, a), 1);
    c.useResources(s.node, 1, a, 0);
    dprintf_set_capture(nullptr, nullptr);
    EXPECT_EQ(used(a, "ConsumableMemory"), 10u);
    EXPECT_EQ(a->getResource("Bogus", 0), nullptr);
    EXPECT_TRUE(lines.has("Bogus"));
    EXPECT_TRUE(lines.has("negative amount"));
    c.releaseResources(s.node, a, 0);
    EXPECT_EQ(used(a, "ConsumableMemory"), 0u);
}

TEST_F(TwoResources, AScheduledResourceTheMachineLacksRefusesIt) {
    ZvMachine *bare = machineWith("cr-bare", 0);
    bare->addResource(new ZvResource("Other", 5));
    StepFixture s("cr.6.0", 1, {{"ConsumableMemory", 10}});
    EXPECT_EQ(tryMachine(c, s.node, bare), -1);
    EXPECT_EQ(tryMachine(c, s.node, a), 1);
    bare->rel_ref(nullptr);
}

TEST_F(TwoResources, PreemptableReleaseGivesBackOnlyPreemptableFloatingUse) {
    c.floating_resources.push_back(FloatingResource{"Tokens", 10});
    // The working resources were made on first use; start again from what is configured now.
    StepFixture s("cr.7.0", 1, {{"Licenses", 1}, {"Tokens", 3}, {"ConsumableMemory", 10}});
    ZvCluster fresh;
    fresh.floating_resources = c.floating_resources;
    fresh.getResource("Tokens", 0)->preemptKind(ZvResource::PREEMPTABLE);
    fresh.useResources(s.node, 1, a, 0);
    EXPECT_EQ(used(&fresh, "Tokens"), 3u);
    fresh.releaseResources(s.step, ClusterResources::TYPE_PREEMPTABLE);
    EXPECT_EQ(used(&fresh, "Tokens"), 0u);
    EXPECT_EQ(used(&fresh, "Licenses"), 1u);
    EXPECT_EQ(used(a, "ConsumableMemory"), 10u);
    fresh.releaseResources(s.node, a, 0);
    EXPECT_EQ(used(&fresh, "Licenses"), 0u);
    EXPECT_EQ(used(a, "ConsumableMemory"), 0u);
}

}  // namespace

// A gang machine keeps its resources' use per level, and a task holds what it uses at every level
// (stopped, it keeps its memory): one level short refuses, however free the others are.
TEST_F(TwoResources, EveryLevelMustHaveRoomForAGangStep) {
    StepFixture s("cr.9.0", 1, {{"ConsumableMemory", 40}});
    ZvResource *mem = a->getResource("ConsumableMemory", 0);
    mem->usage(1).setReal(80);  // level 1 runs a step of 80
    struct {
        unsigned long long level1;
        bool fits;
        int how_many;
    } rows[] = {{80, false, 0}, {60, true, 1}, {0, true, 2}};
    for (auto &r : rows) {
        mem->usage(1).setReal(r.level1);
        c.initializeResourceReqState(s.node, 0);
        EXPECT_GE(c.resolveResources(s.node, ClusterResources::WHEN_NOW, a, 0, 0), 0);
        c.undoResolveResources(s.node, a, 0, 0);
        EXPECT_EQ(c.resolveResourcesAllMpls(s.node, ClusterResources::WHEN_NOW, a) >= 0, r.fits) << r.level1;
        EXPECT_EQ(c.resolveHowManyResourcesAllMpls(s.node, ClusterResources::WHEN_NOW, a), r.how_many)
            << r.level1;
        // Nothing stays set aside.
        EXPECT_EQ(setAside(a, "ConsumableMemory"), 0u);
        EXPECT_EQ(mem->resolved(1), 0u);
    }
    mem->usage(1).setReal(0);
}
