/*
 * Sends a whole step in stream form to a job queue daemon as a start order, and decides whether a
 * failed order is tried again. The step is known only by id, so do_command and reInit both find it
 * anew through withStep. do_command moves a pending step to starting on an answer of 1. reInit
 * returns 1 for another try or 0 to end the order, and makes a pending step idle again when the
 * daemon is down.
 */
#include "JobStartCommand.h"

#include "Scheduler.h"
#include "cm.h"
#include "cmMachine.h"
#include "cmStep.h"
#include "log/dprintf.h"
#include "model/core/Element.h"
#include "stream/ZvStream.h"
#include "thread/LockOrder.h"

namespace {
// Runs f on the step under "Update Queues" and its lock, when the step still exists.
template <class F>
bool withStep(const string &id, const char *who, F f) {
    // The queue lock comes first and is kept until the step's lock is released, so the step found
    // by id cannot leave the queues while f works on it. The result tells a caller whether f ran
    // at all.
    cm *c = cm::thecm;
    c->lockQueues(who);
    cmStep *s = c->findStep(id);
    if (s) {
        LockOrder::Mark order_mark(LockOrder::STEP, who);
        s->contextLock();
        f(s);
        s->contextUnLock();
    }
    c->unlockQueues(who);
    return s != nullptr;
}
}  // namespace

int JobStartCommand::do_command() {
    dprintfx(D_FULLDEBUG, 0, "Sent JOB_START (%d) for %s\n", number_, step_id_.c_str());
    // The step's stream form is made under its lock; no lock is held over the network.
    ZvStream copy(NetRecordStream::growable);
    copy.setRouteFlag(0x32000003);
    copy.encode();
    bool made = false;
    if (!withStep(step_id_, "JobStartCommand::do_command",
                  [&](cmStep *s) { made = Element::route_encode(copy, s); })) {
        // Nothing has been written to the daemon's stream yet, and a vanished step is no failure:
        // status is 1, as after a completed exchange.
        dprintfx(D_ALWAYS, 0, "Step %s is gone; JOB_START is not sent.\n", step_id_.c_str());
        return status_ = 1;
    }
    stream_->encode();
    string id = step_id_;
    bool ok = made && stream_->route(id);
    // The bytes in copy were encoded under this flag, so the stream carries the same one while
    // they go out, and 0 again before the record ends.
    stream_->setRouteFlag(0x32000003);
    if (ok) ok = stream_->route_fixed(const_cast<char *>(copy.bufferData()), copy.bufferSize());
    stream_->setRouteFlag(0);
    if (ok) ok = stream_->endofrecord(true);
    if (!ok) {
        dprintfx(D_ALWAYS, 0, "Cannot send JOB_START command to schedd on %s\n",
                 getQueueMachineName().c_str());
        return status_ = 0;
    }
    int ack = -1;
    stream_->decode();
    if (!stream_->route(ack) || !stream_->skiprecord()) {
        dprintfx(D_ALWAYS, 0, "Error receiving JOB_START ack from %s\n", getQueueMachineName().c_str());
        return status_ = 0;
    }
    dprintfx(D_FULLDEBUG, 0, "Received ack=%d from JOB_START for %s\n", ack, step_id_.c_str());
    // Any other answer is only logged: the daemon's own report moves the step.
    if (ack == 1)
        withStep(step_id_, "JobStartCommand::do_command", [](cmStep *s) {
            // The step was unlocked during the exchange, so its state is tested again: one that
            // has already moved on to running is not pulled back to starting.
            if (s->state_code == Step::STATE_PENDING) s->changeState(Step::STATE_STARTING);
        });
    return status_ = 1;
}

int JobStartCommand::reInit(int) {
    cmMachine *m = schedd_;
    dprintfx(D_LOCKING, 0,
             " LOCK: Requested shared lock for cm_machine for machine %s in JobStartCommand::reInit\n",
             m->name().c_str());
    m->machineReadLock("JobStartCommand::reInit");
    dprintfx(D_LOCKING, 0,
             " LOCK: Acquired shared lock for cm_machine for machine %s in JobStartCommand::reInit\n",
             m->name().c_str());
    bool up = m->scheddUp();
    // The machine's lock is released before withStep takes the queue and step locks, so they do
    // not nest here.
    m->machineUnlock("JobStartCommand::reInit");
    if (up) {
        // Only a step that still waits for this start is worth another try: a step gone (ended,
        // removed) or moved on would keep the order retried for ever while its daemon is down.
        bool waits = false;
        withStep(step_id_, "JobStartCommand::reInit",
                 [&waits](cmStep *s) { waits = s->state_code == Step::STATE_PENDING; });
        if (!waits) {
            dprintfx(D_ALWAYS, 0,
                     "JOB_START: Job %s no longer waits to start on %s.  Job Start will not be retried.\n",
                     step_id_.c_str(), m->name().c_str());
            return 0;
        }
        dprintfx(D_ALWAYS, 0, "JOB_START: Job %s retrying on %s.\n", step_id_.c_str(), m->name().c_str());
        return 1;
    }
    dprintfx(D_ALWAYS, 0,
             "JOB_START: Job %s Cannot contact schedd on %s because schedd is down.  Job Start will not be "
             "retried.\n",
             step_id_.c_str(), m->name().c_str());
    cm *c = cm::thecm;
    withStep(step_id_, "JobStartCommand::reInit", [c](cmStep *s) {
        if (s->state_code != Step::STATE_PENDING) {
            dprintfx(D_ALWAYS, 0, "Step not pending when JobStart command aborted.\n");
            return;
        }
        // The step is off the queues while its state changes and goes back on only once it is
        // idle; the cycle is posted last, when it can be found there.
        c->dequeue_step(s);
        s->changeState(Step::STATE_IDLE);
        c->readmit(s);
        if (c->getScheduler()) c->getScheduler()->manage_wallclockqueue(s);
        c->enqueue_step(s);
        s->dispatched(0);
        dprintfx(D_NEGOTIATE, 0, "JobStartCommand::reInit requests NEGOTIATOR CYCLE\n");
        c->postCycle();
    });
    return 0;
}
