/*
 * Sends the step id and priority copied at construction as one record and hands the daemon's
 * integer answer to settle. If the exchange breaks, status is 0 and settle is not called.
 */
#include "JobPrioCommand.h"

#include "cmStep.h"
#include "log/dprintf.h"
#include "stream/ZvStream.h"

JobPrioCommand::JobPrioCommand(cmStep *step)
    : OutboundStepTransAction(5, SOCKET_STREAM, step), step_id_(step->id()), prio_(step->user_priority) {}

int JobPrioCommand::do_command() {
    dprintfx(D_FULLDEBUG, 0, "Sent JOB_PRIO (%d) for %s\n", number_, step_id_.c_str());
    stream_->encode();
    // route also reads into its argument when decoding, so a local copy is passed and prio_ stays
    // as built.
    int prio = prio_;
    if (!stream_->route(step_id_) || !stream_->route(prio) || !stream_->endofrecord(true)) {
        dprintfx(D_ALWAYS, 0, "Cannot send JOB_PRIO data to schedd on %s\n", getQueueMachineName().c_str());
        return status_ = 0;
    }
    int ack = -1;
    stream_->decode();
    if (!stream_->route(ack) || !stream_->skiprecord()) {
        dprintfx(D_ALWAYS, 0, "Error receiving JOB_PRIO ack from %s\n", getQueueMachineName().c_str());
        return status_ = 0;
    }
    // 1: the daemon stored the change (or holds the step no more); 0: not yet, sent again.
    return settle(ack);
}
