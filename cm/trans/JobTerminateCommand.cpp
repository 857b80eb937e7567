/*
 * Sends a step id, the name of who asked and a type number as one record, and passes the daemon's
 * integer answer to settle. All three are copies made at construction, so the step is not needed
 * when the order runs.
 */
#include "JobTerminateCommand.h"

#include "cmStep.h"
#include "log/dprintf.h"
#include "stream/ZvStream.h"

JobTerminateCommand::JobTerminateCommand(cmStep *s, const string &who, int type)
    : OutboundStepTransAction(133, SOCKET_STREAM, s), step_id_(s->id()), who_(who), type_(type) {}

int JobTerminateCommand::do_command() {
    // The label serves the log only: types 1, 2 and 3 all read JOB_VACATE, while the number itself
    // goes to the daemon.
    const char *label = type_ == 0 ? "JOB_REMOVE" : "JOB_VACATE";
    dprintfx(D_FULLDEBUG, 0, "Sent %s (%d) for %s by %s\n", label, number_, step_id_.c_str(), who_.c_str());
    stream_->encode();
    string id = step_id_, who = who_;
    int type = type_;
    if (!stream_->route(id) || !stream_->route(who) || !stream_->route(type) || !stream_->endofrecord(true)) {
        dprintfx(D_ALWAYS, 0, "Cannot send %s data to schedd on %s\n", label, getQueueMachineName().c_str());
        return status_ = 0;
    }
    int ack = -1;
    stream_->decode();
    if (!stream_->route(ack) || !stream_->skiprecord()) {
        dprintfx(D_ALWAYS, 0, "Error receiving %s ack from %s\n", label, getQueueMachineName().c_str());
        return status_ = 0;
    }
    // 1: the daemon stored the change (or holds the step no more); 0: not yet, sent again.
    return settle(ack);
}
