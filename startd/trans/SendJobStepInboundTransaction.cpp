/*
 * Hands a step's job to the starter that runs it, in two stages: a reply of 1 or 0 to the step id,
 * then, after a 1, the job itself and the starter's acknowledgement. The reference from the table
 * lookup is held throughout and dropped on both ways out.
 */
#include "startd/trans/SendJobStepInboundTransaction.h"

#include <cerrno>

#include "log/dprintf.h"
#include "model/core/Element.h"
#include "model/job/Job.h"
#include "startd/Startd.h"
#include "startd/step/StartdStep.h"
#include "stream/ZvStream.h"

int SendJobStepInboundTransaction::do_command() {
    const char *fn = __PRETTY_FUNCTION__;
    stream_->decode();
    string id;
    if (!stream_->route(id) || !stream_->skiprecord()) {
        dprintfc(D_ALWAYS, "SEND_JOB_STEP: Cannot receive step id from Starter. errno = %d\n", errno);
        status_ = 0;
        return 0;
    }
    Startd *s = Startd::theStartd;
    StartdStep *step = s ? s->starterTable.getEntry(id) : nullptr;
    // The step's start may still be recording its starter: its lock is held across it.
    if (step) {
        step->writeLock(fn);
        step->unlock(fn);
    }
    bool mine = step && fromStarterOf(step);
    // An unknown step, a sender that is not its starter and a terminated step all get the same 0.
    int reply = mine && !step->isTerminated() ? 1 : 0;
    if (!reply) dprintfc(D_ALWAYS, "SEND_JOB_STEP: Unable to locate job data for step %s.\n", id.c_str());
    stream_->encode();
    if (!stream_->route(reply) || !stream_->endofrecord(true)) {
        dprintfc(D_ALWAYS, "%s: Error sending acknowledgement routing step %s.\n", fn, id.c_str());
        if (step) step->relRef(fn);
        status_ = 0;
        return 0;
    }
    status_ = 1;
    // A reply of 1 implies that step is not null.
    if (reply == 1) {
        // Locked while it is encoded, so the job cannot change halfway; the lock is gone before
        // the wait for the starter.
        step->writeLock(fn);
        unsigned int saved = stream_->routeFlag();
        stream_->setRouteFlag(0x45000058);
        Element *job = step->job();
        bool ok = Element::route_encode(*stream_, job) && stream_->endofrecord(true);
        stream_->setRouteFlag(saved);
        step->unlock(fn);
        // The status is already 1, so a failure from here on is only logged.
        if (!ok) {
            dprintfc(D_ALWAYS, "%s: Cannot send job to Starter for step %s, errno = %d\n", fn, id.c_str(),
                     errno);
        } else {
            stream_->decode();
            int ack = 0;
            // The arrival of the acknowledgement marks the step as sent, whatever its value.
            if (stream_->route(ack) && stream_->skiprecord())
                step->stepFlags |= StartdStep::STEP_FLAG_STEP_SENT;
            else
                dprintfc(D_ALWAYS, "%s: Cannot receive ack from Starter for step %s, errno = %d\n", fn,
                         id.c_str(), errno);
        }
    }
    if (step) step->relRef(fn);
    return 1;
}
