/*
 * Sends the copies the constructor took of a step's flag word and, when asked, its preempt mark,
 * then reads back one integer answer. do_command touches only those copies and the stream, not the
 * step. A failed send or read leaves status 0; an answer that arrives goes to settle.
 */
#include "JobFlagsCommand.h"

#include "cmStep.h"
#include "log/dprintf.h"
#include "stream/ZvStream.h"

JobFlagsCommand::JobFlagsCommand(cmStep *step, bool with_mark)
    : OutboundStepTransAction(4, SOCKET_STREAM, step),
      step_id_(step->id()),
      flags_(static_cast<int>(step->step_flags & kSentFlags)),
      mark_(with_mark ? (step->user_preempted ? 1 : 0) : -1) {}

int JobFlagsCommand::do_command() {
    dprintfx(D_FULLDEBUG, 0, "Sent JOB_FLAGS (%d) for %s\n", number_, step_id_.c_str());
    dprintfx(D_FULLDEBUG, 0, "Sending _flags value %x for %s to Schedd\n", flags_, step_id_.c_str());
    stream_->encode();
    int flags = flags_;
    int mark = mark_;
    // A mark of -1 is left out, so the record is one integer shorter; 0 and 1 are both sent.
    if (!stream_->route(step_id_) || !stream_->route(flags) || (mark >= 0 && !stream_->route(mark)) ||
        !stream_->endofrecord(true)) {
        dprintfx(D_ALWAYS, 0, "Cannot send JOB_FLAGS data to schedd on %s\n", getQueueMachineName().c_str());
        return status_ = 0;
    }
    int ack = -1;
    stream_->decode();
    if (!stream_->route(ack) || !stream_->skiprecord()) {
        dprintfx(D_ALWAYS, 0, "Error receiving JOB_FLAGS ack from %s\n", getQueueMachineName().c_str());
        return status_ = 0;
    }
    // 1: the daemon stored the change (or holds the step no more); 0: not yet, sent again.
    return settle(ack);
}
