/*
 * Keeps refusal records ordered by expiry and undoes each one when it falls due. set_timestamp
 * fixes the expiry from the clock and the queue's delay, and reject_compare takes that field as
 * its first key, so a change to it while a record is queued would break the order. process then
 * unlinks the record from its step, frees it and wakes the negotiator.
 */
#include "RejectQueue.h"

#include <algorithm>
#include <cstring>

#include "RejectedStepMach.h"
#include "cm.h"
#include "cmMachine.h"
#include "cmStep.h"
#include "log/dprintf.h"
#include "thread/LockOrder.h"
#include "thread/ZvClock.h"

namespace {
int reject_compare(void *a, void *b) {
    RejectedStepMach *x = static_cast<RejectedStepMach *>(static_cast<Context *>(a));
    RejectedStepMach *y = static_cast<RejectedStepMach *>(static_cast<Context *>(b));
    // Compared and not subtracted, so that expiries far apart cannot overflow.
    if (x->expiry != y->expiry) return x->expiry < y->expiry ? -1 : 1;
    if (int by_step = cmStep::id_compare(x->step, y->step)) return by_step;
    return strcmp(x->machine->name().c_str(), y->machine->name().c_str());
}
}  // namespace

RejectQueue::RejectQueue() : TimeDelayQueue(&reject_compare) {}

void RejectQueue::set_timestamp(Context *e) {
    static_cast<RejectedStepMach *>(e)->expiry = static_cast<int>(ZvClock::seconds() + getDelay());
}

int RejectQueue::get_timestamp(Context *e) { return static_cast<RejectedStepMach *>(e)->expiry; }

int RejectQueue::process(Context *e) {
    cm *c = cm::thecm;
    RejectedStepMach *r = static_cast<RejectedStepMach *>(e);
    const char *who = "RejectQueue::process";
    c->lockQueues(who);
    // Records leave this queue, and are freed, only under "Update Queues": one no longer queued may
    // be gone already and is not touched.
    if (!dequeue(e)) {
        c->unlockQueues(who);
        return 0;
    }
    cmStep *s = r->step;
    {
        LockOrder::Mark order_mark(LockOrder::STEP, __func__);
        s->contextLock();
        auto &v = s->rejected_machines;
        // The step's list holds a plain pointer to the record, so it goes before the delete below.
        v.erase(std::remove(v.begin(), v.end(), r), v.end());
        if (v.empty()) s->step_flags &= ~Step::STEP_REJECTED;
        dprintfx(D_FULLDEBUG, 0, "Rejection of step %s by machine %s expired.\n", s->id().c_str(),
                 r->machine->name().c_str());
        if (s->state_code == Step::STATE_IDLE) {
            s->step_stamp = c->stampNow();
            c->requestCycle();
        }
        s->contextUnLock();
    }
    // This drops the record's reference on the step, so it follows contextUnLock and nothing
    // touches s afterwards.
    delete r;
    c->unlockQueues(who);
    c->tapNegotiatorThread();
    return 0;
}
