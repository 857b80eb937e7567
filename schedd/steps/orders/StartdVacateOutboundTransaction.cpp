/*
 * Asks a node to vacate the step and needs an acknowledgement before the order counts as
 * delivered. The mode given at construction decides in reInit whether failures are counted.
 * Running out of tries leads to forceIdle, while a cancelled order goes to purgeIdle.
 */
#include "StartdVacateOutboundTransaction.h"

#include <cerrno>

#include "JmDaemon.h"
#include "ScheddStep.h"
#include "log/dprintf.h"
#include "stream/ZvStream.h"

int StartdVacateOutboundTransaction::do_command() {
    const string &id = step_->id();
    string dest = targetName();
    dprintfx(D_SCHEDD, 0, "VACATE_FRGN_JOB: Step %s enqueued to Startd on %s.\n", id.c_str(), dest.c_str());
    stream_->encode();
    string sid = id;
    if (!stream_->route(sid)) {
        dprintfx(D_ALWAYS, 0, "VACATE_FRGN_JOB: Step %s cannot send id to %s. errno = %d.\n", id.c_str(),
                 dest.c_str(), errno);
        return status_ = 0;
    }
    int ack = -1;
    // The tests run in order, so the answer is read only after the record has gone out. An answer
    // of -1 counts as a failure just like an unreadable one; any other value, 0 included, is
    // accepted.
    if (!stream_->endofrecord(true) || !readAnswer(ack) || ack == -1) {
        dprintfx(D_ALWAYS, 0, "VACATE_FRGN_JOB: Step %s cannot receive ack from machine %s. Will requeue.\n",
                 id.c_str(), dest.c_str());
        return status_ = 0;
    }
    return status_ = 1;
}

int StartdVacateOutboundTransaction::reInit(int) {
    // The count moves only in counted mode, since the mode is tested first. With a limit of 3,
    // failures one to three fall through to another try, and the fourth makes 4 > 3 and forces the
    // step idle.
    if (requeue_ == REQUEUE_COUNTED && ++retry_count_ > retry_limit_) {
        dprintfx(D_ALWAYS, 0,
                 "VACATE_FRGN_JOB: Step %s cannot contact Startd on %s. Purging vacate request.\n",
                 step_->id().c_str(), targetName().c_str());
        JmDaemon::theJmDaemon->forceIdle(step_, index_);
        return 0;
    }
    dprintfx(D_ALWAYS, 0, "VACATE_FRGN_JOB: Step %s retrying vacate request to %s.\n", step_->id().c_str(),
             targetName().c_str());
    return 1;
}

void StartdVacateOutboundTransaction::cancel_requeue() {
    dprintfx(D_SCHEDD, 0, "VACATE_FRGN_JOB: Calling purgeIdle for step %s.\n", step_->id().c_str());
    JmDaemon::theJmDaemon->purgeIdle(step_, index_);
}
