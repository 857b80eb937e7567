#include "DeferredQueue.h"

#include "cm.h"
#include "cmStep.h"
#include "log/dprintf.h"
#include "model/job/StepVars.h"
#include "thread/LockOrder.h"

namespace {
int startDate(Context *e) {
    cmStep *s = static_cast<cmStep *>(e);
    StepVars *sv = s->stepVars();
    return sv ? sv->startdate : 0;
}

// By start date, then by step id: the order of one second is the same on every run.
int step_date_compare(void *a, void *b) {
    int da = startDate(static_cast<Context *>(a)), db = startDate(static_cast<Context *>(b));
    if (da != db) return da < db ? -1 : 1;
    return cmStep::id_compare(static_cast<cmStep *>(static_cast<Context *>(a)),
                              static_cast<cmStep *>(static_cast<Context *>(b)));
}
}  // namespace

DeferredQueue::DeferredQueue() : TimeDelayQueue(&step_date_compare) {}

int DeferredQueue::get_timestamp(Context *e) { return startDate(e); }

int DeferredQueue::process(Context *e) {
    cm *c = cm::thecm;
    cmStep *s = static_cast<cmStep *>(e);
    c->lockQueues("DeferredQueue::process");
    // Steps leave this queue only under "Update Queues", so one still queued is alive; one that
    // another thread took out since it came due may be gone and is not touched. Taking it out of
    // the deferred state takes it out of this queue.
    if (!holds(e)) {
        c->unlockQueues("DeferredQueue:process");
        return 0;
    }
    if (s->state_code == Step::STATE_DEFERRED) {
        LockOrder::Mark order_mark(LockOrder::STEP, "DeferredQueue::process");
        s->contextLock();
        dprintfx(D_FULLDEBUG, 0, "Released step %s\n", s->id().c_str());
        c->dequeue_step(s);
        // Counted for its user and group again, or set aside (a limit, its job queue daemon down).
        c->readmit(s);
        c->enqueue_step(s);
        s->contextUnLock();
        c->requestCycle();
    } else {
        dequeue(e);
    }
    c->unlockQueues("DeferredQueue:process");
    c->tapNegotiatorThread();
    return 0;
}
