/*
 * Times the hard and soft wall clock limits of steps, with one queue for each kind.
 * manage_wallclockqueue files or forgets a step according to its state, and process acts when an
 * end time arrives by sending an order to the startd of the step's first machine. A filed step
 * carries one reference per queue: file takes it, and whichever of forget and process dequeues the
 * step gives it back. The end times are read from the step, so they must be set before it is
 * filed.
 */
#include "WallClockQueue.h"

#include "Scheduler.h"
#include "cm.h"
#include "cmMachine.h"
#include "cmStep.h"
#include "config/ZvCluster.h"
#include "fwork/StepLimitOutboundTransaction.h"
#include "log/dprintf.h"

namespace {

long long hardEnd(void *e) { return static_cast<cmStep *>(static_cast<Context *>(e))->expected_end_time; }
long long softEnd(void *e) { return static_cast<cmStep *>(static_cast<Context *>(e))->soft_limit_end_time; }

// The earlier end sorts first, so 400 comes before 500; steps ending at the same time are ordered
// by step id.
int order(long long a, long long b, void *x, void *y) {
    if (a != b) return a < b ? -1 : 1;
    return cmStep::id_compare(static_cast<cmStep *>(static_cast<Context *>(x)),
                              static_cast<cmStep *>(static_cast<Context *>(y)));
}
int step_wallclock_hard_date_compare(void *a, void *b) { return order(hardEnd(a), hardEnd(b), a, b); }
int step_wallclock_soft_date_compare(void *a, void *b) { return order(softEnd(a), softEnd(b), a, b); }

}  // namespace

WallClockQueue::WallClockQueue(Kind kind)
    : TimeDelayQueue(kind == HARD ? &step_wallclock_hard_date_compare : &step_wallclock_soft_date_compare),
      kind_(kind) {}

WallClockQueue::~WallClockQueue() {
    update_interval(0);
    wait_till_inactive();
}

int WallClockQueue::get_timestamp(Context *e) {
    // The end times are wider than int, so they are capped on reading and the step's own value
    // stays as it was.
    long long t = kind_ == HARD ? hardEnd(e) : softEnd(e);
    return t > 0x7fffffffLL ? 0x7fffffff : static_cast<int>(t);
}

bool WallClockQueue::file(cmStep *s) {
    // An end time of 0x7fffffff or more is never filed, so 0x7ffffffe is the latest that gets
    // timed. The holds test makes repeated calls harmless: a step filed while pending and offered
    // again when running is refused, without a second reference.
    long long t = kind_ == HARD ? s->expected_end_time : s->soft_limit_end_time;
    // A soft limit acts once per run.
    if (t >= 0x7fffffffLL || (kind_ == SOFT && s->soft_limit_reached) || holds(s)) return false;
    // Taken before enqueue so that the step is never in the queue without its reference; a refused
    // enqueue gives it back.
    s->get_ref(nullptr);
    if (!enqueue(s)) {
        s->rel_ref(nullptr);
        return false;
    }
    return true;
}

// Answers false and leaves the reference count alone when the step is not queued, so it can be
// called for a step that was never filed.
bool WallClockQueue::forget(cmStep *s) {
    if (!dequeue(s)) return false;
    s->rel_ref(nullptr);
    return true;
}

int WallClockQueue::process(Context *e) {
    cm *c = cm::thecm;
    cmStep *s = static_cast<cmStep *>(e);
    const char *name = kind_ == HARD ? "WallClockHardQueue::process" : "WallClockSoftQueue::process";
    c->lockQueues(name);
    // Steps leave this queue only under "Update Queues": one still queued holds our reference.
    if (!dequeue(e)) {
        c->unlockQueues(name);
        return 0;
    }
    if (kind_ == HARD)
        dprintfx(D_ALWAYS, 0, "Step %s exceeded the hard wallclock limit\n", s->id().c_str());
    else
        dprintfx(D_ALWAYS, 0, "Step %s has reached soft wallclock limit\n", s->id().c_str());
    s->contextLock();
    dprintfx(D_FULLDEBUG, 0, "%s: Step %s removed from the queue\n", name, s->id().c_str());
    // This mark makes file refuse the step from now on, so a later state change in the same run
    // does not time the soft limit again.
    if (kind_ == SOFT) s->soft_limit_reached = 1;
    cmMachine *m = s->firstMachine();
    // A step without a machine has no startd to tell, but it still leaves the queue.
    if (m) {
        m->queueTransaction("startd", 0, new StepLimitOutboundTransaction(kind_, s->id()), SOCKET_STREAM);
        dprintfx(D_FULLDEBUG, 0,
                 "%s: Sent StepLimitOutboundTransaction for step %s to Startd on machine %s\n", name,
                 s->id().c_str(), m->name().c_str());
    }
    s->contextUnLock();
    // This may be the last reference, so it comes after the step is unlocked and s is not used
    // again.
    s->rel_ref(nullptr);
    c->unlockQueues(name);
    return 0;
}

// Takes no queue lock itself: the caller must hold "Update Queues", because process relies on
// steps leaving only under that lock.
void Scheduler::manage_wallclockqueue(cmStep *s) {
    cm *c = cm::thecm;
    // Under the external and gang schedulers the execute node times the limits.
    if (!c || nodeTimesWallClock(kind_ == EXTERNAL ? ::API : kind_ == GANG ? ::GANG : ::BACKFILL)) return;
    switch (s->state_code) {
        case Step::STATE_PENDING:
        case Step::STATE_RUNNING:
            // The two limits are filed independently, so a step whose soft end is out of range can
            // still be in the hard queue.
            if (c->wallclockHard().file(s))
                dprintfx(D_NEGOTIATE, 0,
                         "Scheduler::manage_wallclockqueue::added Step %s with end_time of %d to "
                         "wallclockhardqueue\n",
                         s->id().c_str(), static_cast<int>(s->expected_end_time));
            if (c->wallclockSoft().file(s))
                dprintfx(
                    D_NEGOTIATE, 0,
                    "Scheduler::manage_wallclockqueue::Step %s with end_time of %d to wallclocksoftqueue\n",
                    s->id().c_str(), static_cast<int>(s->soft_limit_end_time));
            break;
        // Idle again or ended; and a step that can no longer run (rejected, vacated, canceled, not
        // run, terminated) goes too, or its limit order would name a step that is gone.
        case Step::STATE_IDLE:
        case Step::STATE_COMPLETED:
        case Step::STATE_REMOVED:
        case Step::STATE_REJECTED:
        case Step::STATE_VACATED:
        case Step::STATE_CANCELED:
        case Step::STATE_NOTRUN:
        case Step::STATE_TERMINATED:
            // Either queue may still hold the step, for instance the hard one after the soft limit
            // has fired, so both are tried.
            if (c->wallclockHard().forget(s))
                dprintfx(
                    D_NEGOTIATE, 0,
                    "Scheduler::manage_wallclockqueue:: removed Step %s removed from wallclockhardqueue\n",
                    s->id().c_str());
            if (c->wallclockSoft().forget(s))
                dprintfx(D_NEGOTIATE, 0,
                         "Scheduler::manage_wallclockqueue:: removed Step %s from wallclocksoftqueue\n",
                         s->id().c_str());
            break;
        // Any other state leaves the step's place in both queues unchanged.
        default:
            break;
    }
}
