/*
 * Ties an order to one step and one of its machines, and carries the parts its subclasses share.
 * The reference on the step spans the order's whole life, while the step's own list of orders
 * follows the queue's enqueued and dequeued calls. Cancelling leads to the subclass's
 * cancel_requeue, either directly or on a worker thread. An order may be built without a step, so
 * the queue hooks and cancel check for one; writeId needs a step.
 */
#include "OutboundStepTransAction.h"

#include "JmDaemon.h"
#include "ScheddStep.h"
#include "model/job/Step.h"
#include "model/machine/ZvMachine.h"
#include "stream/ZvStream.h"
#include "thread/Thread.h"
#include "util/zvtime.h"

OutboundStepTransAction::OutboundStepTransAction(int number, SocketType type, ScheddStep *step, Requeue mode)
    : OutboundTransAction(number, type),
      step_(step),
      retry_count_(0),
      retry_limit_(0),
      requeue_(mode),
      index_(-1),
      target_(nullptr) {
    if (step_)
        step_->get_stepRef(
            "OutboundStepTransAction::OutboundStepTransAction(int, SocketType, ScheddStep*, Requeue)");
}

OutboundStepTransAction::~OutboundStepTransAction() {
    if (step_) step_->rel_stepRef("virtual OutboundStepTransAction::~OutboundStepTransAction()");
}

void OutboundStepTransAction::aimAt(int index) {
    index_ = index;
    // Without a step there is no target, and targetName then falls back to the name of the queue's
    // machine.
    target_ = step_ ? step_->machineAt(index) : nullptr;
    routeCodes(2, 4);
}

string OutboundStepTransAction::targetName() const {
    if (target_) return target_->name();
    return getQueueMachineName();
}

void OutboundStepTransAction::enqueued(MachineQueue *q) {
    OutboundTransAction::enqueued(q);
    if (step_) step_->enqueued(this);
}

void OutboundStepTransAction::dequeued() {
    if (step_) step_->dequeued(this);
    OutboundTransAction::dequeued();
}

void OutboundStepTransAction::cancel() {
    JmDaemon *d = JmDaemon::theJmDaemon;
    // Once the daemon stops, a cancelled order changes nothing: the steps stay as stored.
    if (!step_ || !d || d->shuttingDown()) return;
    if (step_->purgingHere()) {
        cancel_requeue();
        return;
    }
    // The worker can outlast the caller's hold on this order, so the order and the step each get a
    // reference that lasts until the hook is done.
    get_ref(nullptr);
    step_->get_stepRef("OutboundStepTransAction::cancel");
    bool started = d->startWorker(
        [this] {
            ScheddStep *s = step_;
            {
                // Shutdown may begin while the worker waits for the lock, so it is checked again
                // once the lock is held. The block ends before the references are released,
                // because the lock belongs to the step and must be let go while the step still
                // exists.
                std::lock_guard<StepLock> g(s->stepLock());
                JmDaemon *dd = JmDaemon::theJmDaemon;
                if (dd && !dd->shuttingDown()) cancel_requeue();
            }
            s->rel_stepRef("OutboundStepTransAction::cancel");
            rel_ref(nullptr);
        },
        "cancel_requeue");
    // No worker will hand the two references back, so they are returned here.
    if (!started) {
        step_->rel_stepRef("OutboundStepTransAction::cancel");
        rel_ref(nullptr);
    }
}

string OutboundStepTransAction::timeText(int t) {
    if (t == 0) return string("UNKNOWN");
    char buf[64];
    NLS_Time_r(buf, t);
    string s(buf);
    while (s.length() > 0 && (s[s.length() - 1] == '\n')) s = s.substr(0, s.length() - 1);
    return s;
}

bool OutboundStepTransAction::writeId(bool with_dispatch_time) {
    stream_->encode();
    string id = step_->id();
    if (!stream_->route(id)) return false;
    if (with_dispatch_time) {
        int dt = step_->step()->dispatch_time;
        if (!stream_->route(dt)) return false;
    }
    return stream_->endofrecord(true);
}

// True only when the rest of the record could be skipped too, so answer may already be filled in
// when this returns false.
bool OutboundStepTransAction::readAnswer(int &answer) {
    stream_->decode();
    return stream_->route(answer) && stream_->skiprecord();
}
