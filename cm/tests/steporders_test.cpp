// A step's orders on machine queues: a waiting order counts on its step until it leaves its queue,
// and the step's purge takes every waiting order off its queue once, the list left empty.
#include "StepOrders.h"

#include <gtest/gtest.h>

#include <atomic>

#include "OutboundStepTransAction.h"
#include "cmStep.h"
#include "fwork/MachineQueue.h"

namespace {

class CountedOrder : public OutboundStepTransAction {
public:
    CountedOrder(cmStep *s, std::atomic<int> &purges)
        : OutboundStepTransAction(4, SOCKET_STREAM, s), purges_(purges) {}
    int do_command() override { return status_ = 1; }
    void purge() override {
        purges_++;
        OutboundStepTransAction::purge();
    }

private:
    std::atomic<int> &purges_;
};

}  // namespace

TEST(StepOrdersTest, PurgeTakesEachWaitingOrderOffItsQueueOnce) {
    cmStep step;
    std::atomic<int> purges{0};
    // Nothing waits: the purge does nothing.
    step.purgeTransActions();
    MachineQueue *q = new MachineQueue(MachineQueue::LOCAL_QUEUE, SOCKET_STREAM, string(""), 0);
    q->blockQueue();
    for (int i = 0; i < 3; i++) {
        auto *o = new CountedOrder(&step, purges);
        ASSERT_EQ(q->enQueue(o, nullptr), 1);  // the queue's is the order's only reference
    }
    EXPECT_EQ(step.orders->size(), 3u);
    EXPECT_EQ(q->count(), 3);
    step.purgeTransActions();
    EXPECT_EQ(purges.load(), 3);
    EXPECT_EQ(step.orders->size(), 0u);
    EXPECT_EQ(q->count(), 0);
    // A delivered order leaves the list by itself and is not purged.
    q->unBlockQueue();
    auto *o = new CountedOrder(&step, purges);
    ASSERT_EQ(q->enQueue(o, nullptr), 1);
    ASSERT_TRUE(q->drain(30000));
    EXPECT_EQ(step.orders->size(), 0u);
    step.purgeTransActions();
    EXPECT_EQ(purges.load(), 3);
    q->rel_ref(nullptr);
}
