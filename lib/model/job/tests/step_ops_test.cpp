// The step's operations on its machines, on a step of one node placed on two machines.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "log/dprintf.h"
#include "model/job/DispatchUsage.h"
#include "model/job/MachineUsage.h"
#include "model/job/Node.h"
#include "model/job/NodeMachineUsage.h"
#include "model/job/Rusage.h"
#include "model/job/Status.h"
#include "model/job/Step.h"
#include "model/job/Task.h"
#include "model/job/TaskInstance.h"
#include "model/machine/Machine.h"
#include "model/machine/RSetReq.h"
#include "model/machine/ZvAdapter.h"
#include "model/machine/ZvAdapterUsage.h"
#include "model/machine/ZvMachine.h"

namespace {

// Collects log lines for a test. take() has the form of the capture callback and gets the Lines
// object back through arg. It stores a copy of the text, so nothing depends on the logger's buffer
// afterwards.
struct Lines {
    std::vector<std::string> all;
    static void take(const char *line, void *arg) { static_cast<Lines *>(arg)->all.push_back(line); }
};

// A parallel step with one node holding a master task and a task of two workers, placed on so-a
// and then so-b. The order of the tasks and of the machines decides the instance order and task
// ids that the tests expect.
struct TwoMachineStep : ::testing::Test {
    Step *step = nullptr;
    Node *node = nullptr;
    Task *master = nullptr;
    ZvMachine *a = nullptr;
    ZvMachine *b = nullptr;

    void SetUp() override {
        a = new ZvMachine("so-a");
        b = new ZvMachine("so-b");
        // The test keeps its own references, so a and b stay usable after a test takes them off
        // the node.
        a->get_ref(nullptr);
        b->get_ref(nullptr);
        step = Step::allocate();
        step->get_ref(nullptr);
        step->_id = "so.1.0";
        step->step_mode = Step::PARALLEL;
        node = Node::allocate();
        step->nodes->append(node);
        master = Task::allocate();
        master->parallelType = Task::MASTER;
        master->num_tasks = 1;
        node->tasks->append(master);
        Task *workers = Task::allocate();
        workers->parallelType = Task::PARALLEL;
        workers->num_tasks = 2;
        node->tasks->append(workers);
        node->addMachine(a);
        node->addMachine(b);
        // addMachine() changes only the node. This call brings the step's statuses and the task
        // instances in line with it, so tests repeat it after each change of placement.
        step->refreshMachineList();
    }
    void TearDown() override {
        // The step goes first, while the test still holds the machines that its node and statuses
        // refer to.
        step->rel_ref(nullptr);
        a->rel_ref(nullptr);
        b->rel_ref(nullptr);
    }
};

TEST_F(TwoMachineStep, MachineListFollowsTheNodesUsages) {
    EXPECT_EQ(node->step(), step);
    NodeMachineUsage *ua = node->findMachine(a);
    ASSERT_NE(ua, nullptr);
    EXPECT_EQ(ua->machine(), a);
    EXPECT_EQ(ua->count, 1);

    UiLink<Status> *cur = nullptr;
    EXPECT_EQ(step->getFirstMachine(cur), a);
    EXPECT_EQ(step->getNextMachine(cur), b);
    EXPECT_EQ(step->getNextMachine(cur), nullptr);
    EXPECT_EQ(step->machine_count, 2);
    Status *sb = step->getStatus(b);
    ASSERT_NE(sb, nullptr);
    EXPECT_EQ(sb->machine_name, string("so-b"));
    EXPECT_EQ(step->getStatus("so-c"), nullptr);

    // A refresh keeps the status of a machine that stays and drops the other.
    Status *sa = step->getStatus(a);
    // The running state serves as a mark. After the refresh, both the same pointer and this state
    // must be found, so a status that was made anew would be noticed.
    sa->state(Status::RUNNING);
    ASSERT_TRUE(node->removeMachine("so-b"));
    step->refreshMachineList();
    EXPECT_EQ(step->getStatus(a), sa);
    EXPECT_EQ(sa->state_code, Status::RUNNING);
    EXPECT_EQ(step->getStatus(b), nullptr);
    EXPECT_EQ(step->machine_count, 1);
}

TEST_F(TwoMachineStep, AUsageKnownByNameFindsItsMachineInTheRegistry) {
    ZvMachine *c = new ZvMachine("so-c");
    ASSERT_TRUE(Machine::add_machine(c));
    NodeMachineUsage *byName = node->addMachine(string("so-c"));
    // A usage added by name has no machine pointer at first, even though so-c is already
    // registered. The refresh looks the name up.
    EXPECT_EQ(byName->machine(), nullptr);
    step->refreshMachineList();
    EXPECT_EQ(byName->machine(), c);
    EXPECT_EQ(step->getStatus(c)->machine(), c);
    UiLink<Status> *cur = nullptr;
    // Two calls pass so-a and so-b, so the third reaches so-c, which was added last.
    step->getFirstMachine(cur);
    step->getNextMachine(cur);
    EXPECT_EQ(step->getNextMachine(cur), c);
    // The node and the step let go of the machine before it leaves the registry.
    ASSERT_TRUE(node->removeMachine("so-c"));
    step->refreshMachineList();
    Machine::remove_machine(c);
}

// A step back to waiting keeps none of its run's machines: its next placement is all it has.
TEST_F(TwoMachineStep, AStepBackToIdleIsPlacedOnlyWhereItIsPlacedAgain) {
    step->restoreStepToIdle();
    EXPECT_EQ(node->machineCount(), 0);
    ZvMachine *c = new ZvMachine("so-c");
    c->get_ref(nullptr);
    node->addMachine(c);
    step->refreshMachineList();
    EXPECT_EQ(step->machine_count, 1);
    EXPECT_NE(step->getStatus(c), nullptr);
    EXPECT_EQ(step->getStatus(a), nullptr);
    EXPECT_EQ(step->getStatus(b), nullptr);
    ASSERT_TRUE(node->removeMachine("so-c"));
    step->refreshMachineList();
    c->rel_ref(nullptr);
}

// Instances of the placement: the master task on the first machine (task id -1), the others
// per machine in machine order; a new placement replaces them.
TEST_F(TwoMachineStep, InstancesFollowThePlacement) {
    // Lists the instances as machine:task_id, going through the tasks in node order and the
    // instances of each in list order. It reads the node again on each call, so it shows the state
    // after the latest refresh.
    auto instances = [&] {
        std::vector<std::string> out;
        UiLink<Task> *tc = nullptr;
        for (Task *t = node->getFirstTask(tc); t; t = node->tasks->next(tc)) {
            UiLink<TaskInstance> *ic = nullptr;
            for (TaskInstance *ti = t->instances->first(ic); ti; ti = t->instances->next(ic))
                out.push_back(std::string(ti->machine_name.c_str()) + ":" + std::to_string(ti->task_id));
        }
        return out;
    };
    // The master has one instance, on so-a. The workers have two on each of two machines, so their
    // ids run from 0 to 3.
    EXPECT_EQ(instances(), (std::vector<std::string>{"so-a:-1", "so-a:0", "so-a:1", "so-b:2", "so-b:3"}));
    ASSERT_TRUE(node->removeMachine("so-a"));
    step->refreshMachineList();
    // With so-a gone the master moves to so-b, and the worker ids start again at 0.
    EXPECT_EQ(instances(), (std::vector<std::string>{"so-b:-1", "so-b:0", "so-b:1"}));
    // A serial step's task gets its one instance, whatever its count.
    step->step_mode = Step::SERIAL;
    step->refreshMachineList();
    // Both tasks now have one instance with id -1, although the worker task still has a count of
    // 2.
    EXPECT_EQ(instances(), (std::vector<std::string>{"so-b:-1", "so-b:-1"}));
}

TEST_F(TwoMachineStep, InitiatorsPerMachineAndKind) {
    // The master runs beside the two workers and holds no initiator of its own.
    EXPECT_EQ(node->initiatorCount(0), 2);
    node->addMachine(a);
    // Adding so-a again raises its usage count to 2, so it needs 2 x 2 = 4 initiators, while so-b
    // stays at 2.
    EXPECT_EQ(node->initiatorCount(a), 4);
    EXPECT_EQ(node->initiatorCount(b), 2);
    EXPECT_FALSE(step->isNQS());
    step->step_mode = Step::NQS;
    EXPECT_TRUE(step->isNQS());
}

// One instance's initiators, the one rule every scheduler charges by: its tasks but the master,
// one at least.
TEST(NodeCost, TasksButTheMasterOneAtLeast) {
    // Each row lists a node's tasks and the expected cost. A lone master adds 0 and the result is
    // raised to 1; master and four workers give 4; two parallel tasks of 2 and 3 give 5.
    struct Row {
        const char *name;
        std::vector<std::pair<int, int>> tasks;  // (kind, count)
        int expect;
    } rows[] = {
        {"serial", {{Task::UNSPECIFIED, 1}}, 1},
        {"no task", {}, 1},
        {"master alone", {{Task::MASTER, 1}}, 1},
        {"node = 2 (master and one)", {{Task::MASTER, 1}, {Task::PARALLEL, 1}}, 1},
        {"blocking 4", {{Task::MASTER, 1}, {Task::PARALLEL, 4}}, 4},
        {"two parallel tasks", {{Task::PARALLEL, 2}, {Task::PARALLEL, 3}}, 5},
        {"a count of 0 holds none", {{Task::PARALLEL, 0}, {Task::PARALLEL, 2}}, 2},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Node *n = Node::allocate();
        n->get_ref(nullptr);
        for (auto [kind, count] : r.tasks) {
            Task *t = Task::allocate();
            t->parallelType = kind;
            t->num_tasks = count;
            n->tasks->append(t);
        }
        EXPECT_EQ(n->initiatorCount(0), r.expect);
        n->rel_ref(nullptr);
    }
}

TEST_F(TwoMachineStep, IPAdaptersHaveNoSwitchTable) {
    // k is 2, for the two workers, and is the number of adapter uses requested on each machine.
    int k = node->initiatorCount(0);
    for (ZvMachine *m : {a, b})
        ASSERT_TRUE(step->addIPAdapter(m->name(), m, node->findMachine(m), k, ZvAdapter::WHEN_NOW));
    for (ZvMachine *m : {a, b}) {
        NodeMachineUsage *u = node->findMachine(m);
        ASSERT_EQ(u->adapterCount(), k);
        ZvAdapter *ip = u->adapterAt(0);
        EXPECT_EQ(ip->adapterName(), m->name());
        // Both uses share one adapter, and their instance numbers run from 0 to k - 1.
        EXPECT_EQ(ip->uses(0), k);
        EXPECT_EQ(u->adapterUsageAt(k - 1)->instance(), k - 1);
        EXPECT_EQ(u->adapter_usages.size(), k);
    }
    Lines lines;
    dprintf_set_capture(&Lines::take, &lines);
    EXPECT_EQ(step->buildSwitchTable(), 0);
    step->displaySwitchTable();
    // The capture points at a local object, so it is switched off before the checks.
    dprintf_set_capture(nullptr, nullptr);
    EXPECT_EQ(step->switchTableSize(), 0);
    EXPECT_TRUE(lines.all.empty());

    // Taking the uses off gives the adapter back.
    NodeMachineUsage *u = node->findMachine(a);
    ZvAdapter *ip = u->adapterAt(0);
    while (u->adapterCount()) {
        // The use is released while the list still holds it, because removeAdapter() then takes it
        // out. Each round lowers the count by one, which ends the loop.
        ip->release(u->adapterUsageAt(0), 0);
        ASSERT_TRUE(u->removeAdapter(ip));
    }
    EXPECT_EQ(ip->uses(0), 0);
    EXPECT_EQ(u->adapter_usages.size(), 0);
    EXPECT_FALSE(step->addIPAdapter("no-such", a, nullptr, 1, ZvAdapter::WHEN_NOW));
}

TEST_F(TwoMachineStep, UserSpaceWindowsMakeTheTable) {
    NodeMachineUsage *u = node->findMachine(b);
    ZvAdapter *sw = new ZvAdapter("sn0");
    ZvAdapterUsage *us = new ZvAdapterUsage();
    us->adapterName("sn0");
    us->subsystem("US");
    us->window(7);
    u->addAdapter(sw, us);
    // One user space window on so-b makes one entry; so-a has no adapter and adds none.
    EXPECT_EQ(step->buildSwitchTable(), 0);
    EXPECT_EQ(step->switchTableSize(), 1);
}

TEST_F(TwoMachineStep, DispatchUsagesSumIntoTheTotalAndGoWithTheDispatchData) {
    for (ZvMachine *m : {a, b}) {
        DispatchUsage *d = DispatchUsage::allocate();
        // so-a gets 3 seconds and so-b 4, so the job total is 7; the starters add 1 each, giving
        // 2.
        d->job_usage->ru_utime_sec = m == a ? 3 : 4;
        d->starter_usage->ru_stime_sec = 1;
        step->getStatus(m)->dispatchUsage = d;
        // The status and the machine usage both hold d, so a reference is taken before the second
        // one receives it.
        d->get_ref(nullptr);
        step->findMachineUsage(m)->addDispatchUsage(d);
    }
    EXPECT_EQ(step->findMachineUsage(a), step->findMachineUsage("so-a"));
    EXPECT_EQ(step->findMachineUsage(a)->dispatchUsageCount(), 1);
    step->recalcUsageTotal();
    ASSERT_NE(step->step_rusage, nullptr);
    EXPECT_EQ(step->step_rusage->ru_utime_sec, 7);
    EXPECT_EQ(step->starter_rusage->ru_stime_sec, 2);

    step->removeDispatchData();
    EXPECT_EQ(step->getStatus(a)->dispatchUsage, nullptr);
    EXPECT_EQ(step->findMachineUsage(a)->dispatchUsageCount(), 0);
    // The total is worked out afresh instead of being added to the old 7, so without dispatch data
    // it falls to 0.
    step->recalcUsageTotal();
    EXPECT_EQ(step->step_rusage->ru_utime_sec, 0);
}

TEST_F(TwoMachineStep, MasterMachineMustBeOneOfTheStepsMachines) {
    // Without instances the master runs on its node's first machine.
    master->instances->clearList();
    EXPECT_TRUE(step->verifyMasterMachine());
    TaskInstance *ti = TaskInstance::allocate();
    ti->machine_name = "so-b";
    master->instances->append(ti);
    EXPECT_TRUE(step->verifyMasterMachine());
    ti->machine_name = "so-c";
    EXPECT_FALSE(step->verifyMasterMachine());
    // With no master task left there is nothing to verify, so the answer is true although the
    // instance still names so-c.
    master->parallelType = Task::PARALLEL;
    EXPECT_TRUE(step->verifyMasterMachine());
}

}  // namespace

// The CPUs a start order names for each instance on a machine, instance by instance.
TEST(NodeMachineUsageCpus, EachInstanceHasTheCpusOfItsList) {
    NodeMachineUsage *u = NodeMachineUsage::allocate();
    // Each -1 ends one instance's list, which gives {2,3}, {7,5}, an empty one and {9}. The text
    // comes out in ascending order, so instance 1 reads "5,7". Instance 2 has no CPUs, instance 3
    // needs no closing -1, and 4 and -1 lie outside the list; those without CPUs give null.
    for (int c : {2, 3, -1, 7, 5, -1, -1, 9}) u->cpu_usages.insert(c);
    struct Case {
        int k;
        const char *cpus;  // null: none
    } cases[] = {{0, "2-3"}, {1, "5,7"}, {2, nullptr}, {3, "9"}, {4, nullptr}, {-1, nullptr}};
    for (const Case &c : cases) {
        CpuUsage *got = u->cpuUsageOf(c.k);
        EXPECT_EQ(got != nullptr, c.cpus != nullptr) << c.k;
        if (got && c.cpus) {
            EXPECT_STREQ(static_cast<string>(got->cpuBArray()).c_str(), c.cpus) << c.k;
        }
        // A result that is not null carries a reference that the caller has to drop.
        if (got) got->rel_ref(nullptr);
    }
    u->cpu_usages.clear();
    EXPECT_EQ(u->cpuUsageOf(0), nullptr);
    zv_release_element(u);
}
