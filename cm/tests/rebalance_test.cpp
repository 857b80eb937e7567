// The system-priority recalculation in one process: a waiting step whose priority changed since
// it was filed moves in the wait order, a step with a fixed priority keeps it, and a step that is
// no longer waiting is left alone.
#include "Rebalance.h"

#include <gtest/gtest.h>

#include "ClassRec.h"
#include "CmInProcess.h"
#include "config/Expr.h"
#include "config/ZvCluster.h"

class RebalanceTest : public InProcessTest {
protected:
    void SetUp() override {
        InProcessTest::SetUp();
        saved_expr = ZvConfig::this_cluster->sysprio;
        ZvConfig::this_cluster->sysprio = scan_named("SYSPRIO", "UserPrio");
    }
    void TearDown() override {
        free_expr(ZvConfig::this_cluster->sysprio);
        ZvConfig::this_cluster->sysprio = saved_expr;
        InProcessTest::TearDown();
    }
    cmStep *add(int n, int state, unsigned int flags = 0) {
        cmJob *j = makeJob(n, {state});
        UiLink<Step> *cur = nullptr;
        j->getFirstStep(cur)->step_flags |= flags;
        jobs.push_back(n);
        receive(j);
        return c->findStep(string::format("m2.%d.0", n));
    }
    Expr *saved_expr = nullptr;
};

TEST_F(RebalanceTest, OnlyAWaitingStepWhosePriorityChangedMoves) {
    cmStep *first = add(800, Step::STATE_IDLE);
    cmStep *later = add(801, Step::STATE_IDLE);
    cmStep *fixed = add(802, Step::STATE_IDLE, Step::SYSPRIO_FIXED);
    cmStep *running = add(803, Step::STATE_RUNNING);
    ASSERT_TRUE(first && later && fixed && running);
    EXPECT_EQ(*first->class_rec->idle_steps.begin(), first);
    // The user priorities change behind the queues' back, as a command would leave them.
    c->lockQueues("test");
    for (cmStep *s : {later, fixed, running}) s->user_priority = 70;
    c->unlockQueues("test");
    Rebalance r;
    r.IntervalAction();
    EXPECT_EQ(later->sysprio, 70);
    EXPECT_EQ(later->q_sysprio, 70);
    EXPECT_EQ(later->prev_q_sysprio, 0);
    EXPECT_EQ(*first->class_rec->idle_steps.begin(), later);
    EXPECT_EQ(c->queueOf(later), "idle");
    EXPECT_EQ(fixed->q_sysprio, 0);
    EXPECT_EQ(running->sysprio, 0);
    EXPECT_EQ(c->queueOf(running), "running");
    // Nothing changed since: a second pass moves nothing.
    double stamp = later->step_stamp;
    r.IntervalAction();
    EXPECT_EQ(later->step_stamp, stamp);
}
