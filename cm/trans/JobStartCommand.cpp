#include "JobStartCommand.h"

#include "LockOrder.h"
#include "Scheduler.h"
#include "cm.h"
#include "cmMachine.h"
#include "cmStep.h"
#include "log/dprintf.h"
#include "model/core/Element.h"
#include "stream/ZvStream.h"

int JobStartCommand::do_command() {
    cmStep *s = step_;
    string id;
    // The step's stream form is made under its lock; the lock is not held over the network.
    ZvStream copy(NetRecordStream::growable);
    copy.setRouteFlag(0x32000003);
    copy.encode();
    bool made;
    {
        LockOrder::Mark order_mark(LockOrder::STEP, __func__);
        s->contextLock();
        id = s->id();
        made = Element::route_encode(copy, s);
        s->contextUnLock();
    }
    dprintfx(D_FULLDEBUG, 0, "Sent JOB_START (%d) for %s\n", number_, id.c_str());
    stream_->encode();
    bool ok = made && stream_->route(id);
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
    dprintfx(D_FULLDEBUG, 0, "Received ack=%d from JOB_START for %s\n", ack, id.c_str());
    if (ack == 1) {
        LockOrder::Mark order_mark(LockOrder::STEP, __func__);
        s->contextLock();
        if (s->state_code == Step::STATE_PENDING) s->changeState(Step::STATE_STARTING);
        s->contextUnLock();
    }
    // Any other answer is only logged: the daemon's own report moves the step.
    return status_ = 1;
}

int JobStartCommand::reInit(int) {
    cmStep *s = step_;
    cmMachine *m = s->schedd_machine;
    bool up;
    {
        LockOrder::Mark order_mark(LockOrder::MACHINE, __func__);
        dprintfx(D_LOCKING, 0,
                 " LOCK: Requested shared lock for cm_machine for machine %s in JobStartCommand::reInit\n",
                 m->name().c_str());
        m->contextReadLock();
        dprintfx(D_LOCKING, 0,
                 " LOCK: Acquired shared lock for cm_machine for machine %s in JobStartCommand::reInit\n",
                 m->name().c_str());
        up = m->scheddUp();
        m->contextUnLock();
    }
    if (up) {
        dprintfx(D_ALWAYS, 0, "JOB_START: Job %s retrying on %s.\n", s->id().c_str(), m->name().c_str());
        return 1;
    }
    dprintfx(D_ALWAYS, 0,
             "JOB_START: Job %s Cannot contact schedd on %s because schedd is down.  Job Start will not be "
             "retried.\n",
             s->id().c_str(), m->name().c_str());
    cm *c = cm::thecm;
    c->lockQueues("JobStartCommand::reInit");
    {
        LockOrder::Mark order_mark(LockOrder::STEP, __func__);
        s->contextLock();
        if (s->state_code == Step::STATE_PENDING) {
            c->dequeue_step(s);
            s->changeState(Step::STATE_IDLE);
            c->add_to_user(s);
            if (c->getScheduler()) c->getScheduler()->manage_wallclockqueue(s);
            c->enqueue_step(s);
            s->dispatched(0);
            dprintfx(D_NEGOTIATE, 0, "JobStartCommand::reInit requests NEGOTIATOR CYCLE\n");
            c->postCycle();
        } else {
            dprintfx(D_ALWAYS, 0, "Step not pending when JobStart command aborted.\n");
        }
        s->contextUnLock();
    }
    c->unlockQueues("JobStartCommand::reInit");
    return 0;
}
