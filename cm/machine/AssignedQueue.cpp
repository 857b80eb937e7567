/*
 * Sorts steps by hold deadline and, when one comes due, gives back its processors and files it
 * idle again. set_timestamp writes the deadline that the comparator sorts on and get_timestamp
 * reports. process changes the step under the queue lock and the step's own lock, and taps the
 * negotiator only after unlocking the queues.
 */
#include "AssignedQueue.h"

#include "cm.h"
#include "cmStep.h"
#include "log/dprintf.h"
#include "thread/ZvClock.h"

namespace {
long long assignedTime(void *e) { return static_cast<cmStep *>(static_cast<Context *>(e))->assigned_time; }
int step_assigned_date_compare(void *a, void *b) {
    long long x = assignedTime(a), y = assignedTime(b);
    if (x != y) return x < y ? -1 : 1;
    if (a == b) return 0;
    // Equal deadlines fall back to the address, so two different steps do not compare as equal.
    return a < b ? -1 : 1;
}
}  // namespace

AssignedQueue::AssignedQueue() : TimeDelayQueue(&step_assigned_date_compare) {}

AssignedQueue::~AssignedQueue() {
    update_interval(0);
    wait_till_inactive();
}

void AssignedQueue::set_timestamp(Context *e) {
    long long t = ZvClock::seconds() + getDelay();
    // Capped so that the int cast in get_timestamp cannot overflow: 0x80000000 is stored as
    // 0x7fffffff.
    static_cast<cmStep *>(e)->assigned_time = t > 0x7fffffffLL ? 0x7fffffffLL : t;
}

int AssignedQueue::get_timestamp(Context *e) { return static_cast<int>(assignedTime(e)); }

int AssignedQueue::process(Context *e) {
    cm *c = cm::thecm;
    cmStep *s = static_cast<cmStep *>(e);
    c->lockQueues("AssignedQueue::process");
    // Steps leave this queue only under "Update Queues": one still queued is alive.
    if (dequeue(e)) {
        s->contextLock();
        s->decrement_count();
        c->dequeue_step(s);
        dprintfx(D_FULLDEBUG, 0, "Released processors held by step %s\n", s->id().c_str());
        c->enqueue_step(s);
        s->contextUnLock();
    }
    dprintfx(D_NEGOTIATE, 0, "AssignedQueue::process requests NEGOTIATOR CYCLE\n");
    c->requestCycle();
    c->unlockQueues("AssignedQueue:process");
    c->tapNegotiatorThread();
    return 0;
}
