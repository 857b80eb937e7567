/*
 * Sends a step id and a text as one record, then waits for an integer answer.
 */
#include "JobNotRunCommand.h"

#include "log/dprintf.h"
#include "stream/ZvStream.h"

int JobNotRunCommand::do_command() {
    dprintfx(D_FULLDEBUG, 0, "Sent JOB_NOTRUN (%d) for %s\n", number_, step_id_.c_str());
    stream_->encode();
    if (!stream_->route(step_id_) || !stream_->route(message_) || !stream_->endofrecord(true)) {
        dprintfx(D_ALWAYS, 0, "Cannot send JOB_NOTRUN data to schedd on %s\n", getQueueMachineName().c_str());
        return status_ = 0;
    }
    int ack = -1;
    stream_->decode();
    if (!stream_->route(ack) || !stream_->skiprecord()) {
        dprintfx(D_ALWAYS, 0, "Error receiving JOB_NOTRUN ack from %s\n", getQueueMachineName().c_str());
        return status_ = 0;
    }
    // Only 1 counts as success: an answer of 0 or 2 leaves status 0, just as a failed exchange
    // does.
    return status_ = ack == 1 ? 1 : 0;
}
