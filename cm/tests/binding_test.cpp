// The re-queue of a step to a new binding when the step is not where its flags say (a bind racing
// its end): refused with a log line and the step left as it was, never the negotiator's end.
#include <gtest/gtest.h>

#include "AuxClassRec.h"
#include "CmInProcess.h"
#include "reservation/StepBinding.h"

namespace {

class RequeueRefusal : public InProcessTest {};

TEST_F(RequeueRefusal, AStepMissingFromItsClassQueuesIsLeftAsItWas) {
    jobs = {901};
    receive(makeJob(901, {Step::STATE_IDLE}));
    cmStep *s = c->findStep("m2.901.0");
    ASSERT_NE(s, nullptr);
    c->lockQueues("test");
    ASSERT_TRUE(s->cm_flags & cmStep::QUEUED_STEP);
    ASSERT_TRUE(s->user_class_rec->queue.erase(s));
    bool changed = false;
    EXPECT_FALSE(requeue_step(
        s, [&] { changed = true; }, "test"));
    EXPECT_FALSE(changed);
    EXPECT_EQ(c->queueOf(s), "idle");
    s->user_class_rec->queue.insert(s);
    // In place again, the same re-queue goes through.
    EXPECT_TRUE(requeue_step(
        s, [&] { changed = true; }, "test"));
    EXPECT_TRUE(changed);
    EXPECT_EQ(c->queueOf(s), "idle");
    c->unlockQueues("test");
}

}  // namespace
