#include "AssignedQueue.h"

#include "cm.h"
#include "cmStep.h"
#include "log/dprintf.h"
#include "thread/LockOrder.h"
#include "thread/ZvClock.h"

namespace {
int step_assigned_date_compare(void *a, void *b) {
    cmStep *x = static_cast<cmStep *>(static_cast<Context *>(a));
    cmStep *y = static_cast<cmStep *>(static_cast<Context *>(b));
    if (x->assigned_until != y->assigned_until) return x->assigned_until < y->assigned_until ? -1 : 1;
    return cmStep::id_compare(x, y);
}
}  // namespace

AssignedQueue::AssignedQueue() : TimeDelayQueue(&step_assigned_date_compare) {}

void AssignedQueue::set_timestamp(Context *e) {
    static_cast<cmStep *>(e)->assigned_until = static_cast<int>(ZvClock::seconds() + getDelay());
}

int AssignedQueue::get_timestamp(Context *e) { return static_cast<cmStep *>(e)->assigned_until; }

int AssignedQueue::process(Context *e) {
    cm *c = cm::thecm;
    cmStep *s = static_cast<cmStep *>(e);
    c->lockQueues("AssignedQueue::process");
    // Steps leave this queue only under "Update Queues": one taken out here is alive, one that
    // another thread took out since it came due may be gone and is not touched.
    if (dequeue(e)) {
        LockOrder::Mark order_mark(LockOrder::STEP, __func__);
        s->contextLock();
        c->releaseMachines(s);
        c->dequeue_step(s);
        dprintfx(D_FULLDEBUG, 0, "Released processors held by step %s\n", s->id().c_str());
        c->enqueue_step(s);
        s->contextUnLock();
    }
    c->unlockQueues("AssignedQueue:process");
    dprintfx(D_NEGOTIATE, 0, "AssignedQueue::process requests NEGOTIATOR CYCLE\n");
    c->postCycle();
    return 0;
}
