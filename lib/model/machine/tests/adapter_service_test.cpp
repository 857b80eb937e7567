// Adapter service as the negotiator asks it: initCanService on the machine, canService on each
// adapter, the requirements taken on, and taking and releasing a use.
#include <gtest/gtest.h>

#include "model/job/AdapterReq.h"
#include "model/job/Node.h"
#include "model/job/Step.h"
#include "model/job/Task.h"
#include "model/machine/ZvAdapter.h"
#include "model/machine/ZvAdapterUsage.h"
#include "model/machine/ZvMachine.h"
#include "stream/ZvError.h"

namespace {

// A step of one node whose task runs three instances, and a machine with its IP adapter. The
// fixture holds one reference on the step and one on the machine; the node, task and requirements
// hang on the step and are not released separately.
struct IpService : ::testing::Test {
    Step *step = nullptr;
    Node *node = nullptr;
    ZvMachine *m = nullptr;
    ZvAdapter *ip = nullptr;

    // Appends to the step's list, so it has to run before canService reads the requirements. The
    // pointer is returned so that a test can follow the satisfied mark.
    AdapterReq *require(const char *name, int subsystem) {
        AdapterReq *r = AdapterReq::allocate();
        r->name = name;
        r->subsystem = subsystem;
        step->adapter_requirements->append(r);
        return r;
    }
    void SetUp() override {
        m = new ZvMachine("as-a");
        m->get_ref(nullptr);
        ip = m->ensureIpAdapter();
        step = Step::allocate();
        step->get_ref(nullptr);
        step->_id = "as.1.0";
        node = Node::allocate();
        step->nodes->append(node);
        Task *t = Task::allocate();
        t->num_tasks = 3;
        node->tasks->append(t);
    }
    void TearDown() override {
        step->rel_ref(nullptr);
        m->rel_ref(nullptr);
    }
};

TEST_F(IpService, TakesOnTheRequirementsThatNameIt) {
    AdapterReq *byType = require("ethernet", AdapterReq::IP);
    AdapterReq *byName = require("as-a", AdapterReq::IP);
    require("other_net", AdapterReq::IP);
    m->initCanService();
    ZvError *errors = nullptr;
    // With no limit on uses set, the answer is the largest int rather than a count.
    EXPECT_EQ(ip->canService(node, ZvAdapter::WHEN_NOW, errors, 1), 2147483647);
    EXPECT_EQ(errors, nullptr);
    EXPECT_EQ(ip->reqCount(), 2);
    // The walk gives the requirements in the order they were appended and ends in null; other_net
    // is not among them.
    EXPECT_EQ(ip->getFirstAdapterReq(0), byType);
    EXPECT_EQ(ip->getNextAdapterReq(0), byName);
    EXPECT_EQ(ip->getNextAdapterReq(0), nullptr);
    EXPECT_EQ(ip->getFirstAdapterReq(1), nullptr);
    // The mark sits on the step's requirement, not on the adapter, which is how another adapter
    // sees it.
    EXPECT_EQ(byType->satisfied, 1);

    // A second adapter finds them taken.
    ZvAdapter *second = new ZvAdapter("as-a-2");
    m->addAdapter(second);
    EXPECT_EQ(second->canService(node, ZvAdapter::WHEN_NOW, errors, 1), 0);

    m->initCanService();
    EXPECT_EQ(ip->reqCount(), 0);
    EXPECT_EQ(ip->getFirstAdapterReq(0), nullptr);
}

TEST_F(IpService, UserSpaceOnAnIpAdapterIsRefusedWithAReason) {
    require("ethernet", AdapterReq::US);
    m->initCanService();
    ZvError *errors = nullptr;
    // The answer 0 comes with an error object that the caller deletes.
    EXPECT_EQ(ip->canService(node, ZvAdapter::WHEN_NOW, errors, 1), 0);
    ASSERT_NE(errors, nullptr);
    string why;
    errors->explain(why);
    EXPECT_NE(why.find("user space"), -1);
    delete errors;
}

TEST_F(IpService, ALimitedAdapterCountsInstancesAndRefusesWhenFull) {
    AdapterReq *r = require("ethernet", AdapterReq::IP);
    ip->maxUses(7);
    m->initCanService();
    ZvError *errors = nullptr;
    // Three tasks per instance: two instances fit in seven uses.
    EXPECT_EQ(ip->canService(node, ZvAdapter::WHEN_NOW, errors, 1), 2);

    ZvAdapterUsage uses[5];
    // Five of seven uses leave 2, fewer than the 3 that one instance needs, so WHEN_NOW answers 0.
    for (ZvAdapterUsage &u : uses) EXPECT_EQ(ip->takeUsage(&u, 0), nullptr);
    // Cleared by hand: a requirement still marked as satisfied would not be counted again.
    r->satisfied = 0;
    m->initCanService();
    EXPECT_EQ(ip->canService(node, ZvAdapter::WHEN_NOW, errors, 1), 0);
    ASSERT_NE(errors, nullptr);
    delete errors;
    // Reset after the delete, so that the null check below shows WHEN_IDEAL added no error.
    errors = nullptr;
    r->satisfied = 0;
    // The whole capacity still serves two.
    EXPECT_EQ(ip->canService(node, ZvAdapter::WHEN_IDEAL, errors, 1), 2);
    EXPECT_EQ(errors, nullptr);
    for (ZvAdapterUsage &u : uses) ip->release(&u, 0);
    EXPECT_EQ(ip->uses(0), 0);
}

TEST_F(IpService, AnExclusiveUseNeedsAnUnusedAdapter) {
    ZvAdapterUsage shared;
    ZvAdapterUsage exclusive;
    exclusive.exclusive(1);
    EXPECT_EQ(ip->takeUsage(&shared, 0), nullptr);
    // A null answer means the use was taken; a refusal is an error that names the adapter and
    // belongs to the caller.
    ZvError *e = ip->takeUsage(&exclusive, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_NE(e->text().find("as-a"), -1);
    delete e;
    ip->release(&shared, 0);
    EXPECT_EQ(ip->takeUsage(&exclusive, 0), nullptr);
    // Exclusion works both ways: a shared use is refused while the exclusive one is held.
    e = ip->takeUsage(&shared, 0);
    ASSERT_NE(e, nullptr);
    delete e;
    ip->release(&exclusive, 0);
    EXPECT_EQ(ip->uses(0), 0);
}

}  // namespace
