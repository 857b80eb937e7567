#include "startd/trans/StarterOrderOutboundTransaction.h"

#include "log/dprintf.h"
#include "startd/Startd.h"
#include "startd/step/StartdStep.h"
#include "stream/ZvStream.h"

int StarterOrderOutboundTransaction::do_command() {
    status_ = 0;
    if (!starterListens()) return 0;
    stream_->encode();
    status_ = stream_->endofrecord(true) ? 1 : 0;
    return status_;
}

int StarterOrderOutboundTransaction::reInit(int) {
    Startd *s = Startd::theStartd;
    switch (number_) {
        case 64:
            dprintfc(D_FULLDEBUG,
                     "Unable to pass start executable order to starter for step %s. Vacating step.\n",
                     step_->id().c_str());
            if (s) s->starterTable.vacate_order(step_);
            return 0;
        case 89:
            // A starter that did not take the order may be stopped or hung: its signal may never
            // be taken either, so the periodic pass ends its session after a short grace instead
            // of the usual one, and the step's part does not outlive its job.
            step_->forceKillSeconds = StartdStep::ORDER_LOST_KILL_SECONDS;
            dprintfc(D_ALWAYS,
                     "Step %s: its starter did not take the completion order; it is signalled, and ended "
                     "with its tasks if it is still there in %d seconds.\n",
                     step_->id().c_str(), StartdStep::ORDER_LOST_KILL_SECONDS);
            if (s) s->starterTable.terminate_job(0, step_->id());
            return 0;
        default:
            if (triesLeft_ > 0) {
                triesLeft_--;
                return 1;
            }
            return 0;
    }
}
