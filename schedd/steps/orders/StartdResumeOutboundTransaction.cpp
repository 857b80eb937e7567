/*
 * Sends the step's id to the node and counts the order as delivered once the record is written.
 * There is no reInit here, so what follows a status of 0 is left to the inherited one.
 */
#include "StartdResumeOutboundTransaction.h"

#include <cerrno>

#include "ScheddStep.h"
#include "log/dprintf.h"
#include "stream/ZvStream.h"

int StartdResumeOutboundTransaction::do_command() {
    const string &id = step_->id();
    string dest = targetName();
    dprintfx(D_SCHEDD, 0, "RESUME_JOB: Step %s enqueued to Startd on %s.\n", id.c_str(), dest.c_str());
    stream_->encode();
    string sid = id;
    if (!stream_->route(sid)) {
        dprintfx(D_ALWAYS, 0, "RESUME_JOB: Step %s cannot send id to %s.  errno = %d.\n", id.c_str(),
                 dest.c_str(), errno);
        return status_ = 0;
    }
    if (!stream_->endofrecord(true)) {
        dprintfx(D_ALWAYS, 0, "RESUME_JOB: Cannot send endofrecord to %s. errno = %d.\n", dest.c_str(),
                 errno);
        return status_ = 0;
    }
    return status_ = 1;
}
