/*
 * Asks a node whether it has the step, sending the id and the dispatch time and reading one
 * answer. An answer of 0 is passed to noVerification, and the order still counts as delivered. The
 * machine's VERIFY_QUEUED bit is set for as long as the order object lives, not just while it is
 * queued. If the order is cancelled instead, cancel_requeue settles the machine from the step's
 * status code there.
 */
#include "VerifyJobOutboundTransaction.h"

#include "JmDaemon.h"
#include "ScheddStep.h"
#include "log/dprintf.h"
#include "model/job/Step.h"
#include "stream/ZvStream.h"

// The step must not be null, since the order bit is set on it without a check.
VerifyJobOutboundTransaction::VerifyJobOutboundTransaction(ScheddStep *step, int index)
    : OutboundStepTransAction(55, SOCKET_STREAM, step, REQUEUE_NONE) {
    aimAt(index);
    step_->setOrderBit(index, ScheddStep::VERIFY_QUEUED);
}

// The base destructor, which gives up the step reference, runs after this one, so the step still
// exists when the bit is cleared.
VerifyJobOutboundTransaction::~VerifyJobOutboundTransaction() {
    step_->clearOrderBit(index_, ScheddStep::VERIFY_QUEUED);
}

int VerifyJobOutboundTransaction::do_command() {
    const string &id = step_->id();
    string dest = targetName();
    string when = timeText(step_->step()->dispatch_time);
    dprintfx(D_SCHEDD, 0, "VERIFY_JOB: Step %s (dispatched at %s) status requested from machine %s.\n",
             id.c_str(), when.c_str(), dest.c_str());
    stream_->encode();
    string sid = id;
    if (!stream_->route(sid)) {
        dprintfx(D_ALWAYS, 0, "VERIFY_JOB: Cannot send step id %s to machine %s.\n", id.c_str(),
                 dest.c_str());
        return status_ = 0;
    }
    // The dispatch time goes along with the id so that the question is about this dispatch of the
    // step and not another one under the same id.
    int dt = step_->step()->dispatch_time;
    if (!stream_->route(dt)) {
        dprintfx(D_ALWAYS, 0, "VERIFY_JOB: Cannot send dispatch time %s for step id %s to machine %s.\n",
                 when.c_str(), id.c_str(), dest.c_str());
        return status_ = 0;
    }
    if (!stream_->endofrecord(true)) {
        dprintfx(D_ALWAYS, 0, "VERIFY_JOB: Error sending endofrecord.\n");
        return status_ = 0;
    }
    // Starts at -1 so that it cannot be mistaken for the 0 that means the node does not know the
    // step.
    int answer = -1;
    if (!readAnswer(answer)) {
        dprintfx(D_ALWAYS, 0,
                 "VERIFY_JOB: Cannot receive ack from Startd on machine %s for step %s. Will requeue.\n",
                 dest.c_str(), id.c_str());
        return status_ = 0;
    }
    if (answer == 0) JmDaemon::theJmDaemon->noVerification(step_, index_);
    return status_ = 1;
}

void VerifyJobOutboundTransaction::cancel_requeue() {
    JmDaemon *d = JmDaemon::theJmDaemon;
    // No lock is taken here, because cancel runs this hook with the step's lock held. The code is
    // read once, so the branch and the logged value agree.
    int code = step_->statusCode(index_);
    // The code picks the purge that fits the state: 1, 2, 7 and 10 go to purgeIdle, 6 to
    // purgeComplete and 8 to purgeRemove. A code of 6, for example, has the step purged as
    // complete on this machine.
    switch (code) {
        case 1:
        case 2:
        case 7:
        case 10:
            dprintfx(D_SCHEDD, 0, "VERIFY_JOB::cancel_requeue: Calling purgeIdle for step %s.\n",
                     step_->id().c_str());
            d->purgeIdle(step_, index_);
            break;
        case 6:
            dprintfx(D_SCHEDD, 0, "VERIFY_JOB::cancel_requeue: Calling purgeComplete for step %s.\n",
                     step_->id().c_str());
            d->purgeComplete(step_, index_);
            break;
        case 8:
            dprintfx(D_SCHEDD, 0, "VERIFY_JOB::cancel_requeue: Calling purgeRemove for step %s.\n",
                     step_->id().c_str());
            d->purgeRemove(step_, index_);
            break;
        // An unexpected code is logged with its value and handled like 8, so the machine is still
        // settled.
        default:
            dprintfx(D_ALWAYS, 0,
                     "VERIFY_JOB::cancel_requeue: Invalid state %d for step %s. Calling purgeRemove.\n", code,
                     step_->id().c_str());
            d->purgeRemove(step_, index_);
    }
}
