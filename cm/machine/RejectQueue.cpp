/*
 * Files each rejection on the step's list and in a timed queue, and takes it off both when it
 * expires. reject gives each holder its own reference, and process adds a third for itself while
 * it undoes the other two. The step's flag follows its list: set by a rejection, cleared when the
 * last one goes.
 */
#include "RejectQueue.h"

#include <algorithm>

#include "ClassRec.h"
#include "cm.h"
#include "cmMachine.h"
#include "cmStep.h"
#include "log/dprintf.h"
#include "log/zvexcept.h"
#include "thread/ZvClock.h"

namespace {
long long expiryOf(void *e) { return static_cast<RejectedStepMach *>(static_cast<Context *>(e))->expiry; }
int step_rejected_date_compare(void *a, void *b) {
    long long x = expiryOf(a), y = expiryOf(b);
    if (x != y) return x < y ? -1 : 1;
    if (a == b) return 0;
    return a < b ? -1 : 1;
}
}  // namespace

RejectQueue::RejectQueue() : TimeDelayQueue(&step_rejected_date_compare) {}

RejectQueue::~RejectQueue() {
    update_interval(0);
    wait_till_inactive();
}

void RejectQueue::set_timestamp(Context *e) {
    long long t = ZvClock::seconds() + getDelay();
    static_cast<RejectedStepMach *>(e)->expiry = t > 0x7fffffffLL ? 0x7fffffffLL : t;
}

int RejectQueue::get_timestamp(Context *e) { return static_cast<int>(expiryOf(e)); }

void RejectQueue::reject(cmStep *s, cmMachine *m) {
    RejectedStepMach *r = new RejectedStepMach(s, m);
    r->get_ref(nullptr);  // the step's list
    s->rejected_machines.push_back(r);
    s->step_flags |= Step::STEP_REJECTED;
    r->get_ref(nullptr);  // this queue's
    // A refused record is not in the queue, so the reference taken for the queue is given back.
    if (!enqueue(r)) r->rel_ref(nullptr);
}

int RejectQueue::process(Context *e) {
    cm *c = cm::thecm;
    RejectedStepMach *r = static_cast<RejectedStepMach *>(e);
    c->lockQueues("RejectQueue::process");
    // Keeps r alive past the two releases below, since its step and machine are still read after
    // the queue's reference is gone.
    r->get_ref(nullptr);
    if (!dequeue(e)) {
        _zvexcept_File = "cm/ThreadQueues";
        _zvexcept_Line = __LINE__;
        _zvexcept_Exit = 1;
        zvexcept("Unable to remove step_mach from rejectqueue for Step %s rejected by machine %s ",
                 r->step->id().c_str(), r->machine->name().c_str());
    }
    r->rel_ref(nullptr);  // this queue's
    cmStep *s = r->step;
    s->contextLock();
    dprintfx(D_FULLDEBUG, 0,
             "Removing rejected_step_mach from rejectqueue for Step %s rejected by machine %s \n",
             s->id().c_str(), r->machine->name().c_str());
    auto &v = s->rejected_machines;
    auto it = std::find(v.begin(), v.end(), r);
    // The list's reference is dropped only if the record is still listed; otherwise that release
    // would be one too many.
    if (it != v.end()) {
        v.erase(it);
        r->rel_ref(nullptr);  // the step's list
        // With two machines rejecting the step, the first expiry leaves one entry and the flag
        // stays set.
        if (v.empty()) s->step_flags &= ~Step::STEP_REJECTED;
    }
    if (s->state_code == Step::STATE_IDLE) {
        // start_time is scaled by 1000000 to match the microsecond clock: a start of 1000 and a
        // clock of 1002500000 give 2500000.
        s->step_stamp = static_cast<double>(ZvClock::microseconds() - c->start_time * 1000000LL);
        if (s->class_rec) s->class_rec->rescan = true;
        dprintfx(D_NEGOTIATE, 0, "RejectQueue::process requests NEGOTIATOR CYCLE\n");
        c->requestCycle();
    }
    s->contextUnLock();
    r->rel_ref(nullptr);
    c->unlockQueues("RejectQueue:process");
    c->tapNegotiatorThread();
    return 0;
}
