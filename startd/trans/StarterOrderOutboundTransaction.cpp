#include "startd/trans/StarterOrderOutboundTransaction.h"

#include <signal.h>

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
            if (s) s->starterTable.terminate_job(0, step_->id());
            // A starter that is there and took neither the order nor its signal (stopped, or hung)
            // would keep the step's part past its job's end: it and its tasks are ended.
            if (step_->starterPid > 1 && ::kill(step_->starterPid, 0) == 0) {
                dprintfc(D_ALWAYS,
                         "Step %s: its starter %d did not take the completion order; it and its tasks are "
                         "ended.\n",
                         step_->id().c_str(), step_->starterPid);
                step_->writeLock(__PRETTY_FUNCTION__);
                step_->kill_session();
                step_->unlock(__PRETTY_FUNCTION__);
            }
            return 0;
        default:
            if (triesLeft_ > 0) {
                triesLeft_--;
                return 1;
            }
            return 0;
    }
}
