/*
 * Sends a step's id and final status over the stream, then waits for an integer as
 * acknowledgement. The constructor takes a reference on the status and the destructor gives it
 * back, so the record lasts as long as the transaction. do_command leaves its outcome in status_,
 * and reInit answers 1 only while the daemon is not shutting down and the record is terminated.
 */
#include "startd/trans/AcctUpdateCommand.h"

#include "log/dprintf.h"
#include "model/core/Element.h"
#include "model/job/Status.h"
#include "startd/Startd.h"
#include "stream/ZvStream.h"

AcctUpdateCommand::AcctUpdateCommand(const string &stepId, Status *status)
    : OutboundTransAction(60, SOCKET_STREAM), stepId_(stepId), status_record_(status) {
    routeCodes(4, 2);
    if (status_record_) status_record_->get_ref(nullptr);
}

AcctUpdateCommand::~AcctUpdateCommand() {
    if (status_record_) status_record_->rel_ref(nullptr);
}

int AcctUpdateCommand::do_command() {
    const char *fn = __PRETTY_FUNCTION__;
    // Nothing to deliver counts as done, and the stream is not touched.
    if (!status_record_) {
        status_ = 1;
        return 1;
    }
    // Set ahead, so that each early return below leaves a failure.
    status_ = 0;
    stream_->encode();
    string id = stepId_;
    if (!stream_->route(id)) {
        dprintfc(D_ALWAYS, "%s: Cannot send step id %s.\n", fn, stepId_.c_str());
        return 0;
    }
    stream_->setRouteFlag(routeFlag());
    bool sent = true;
    if (!Element::route_encode(*stream_, status_record_)) {
        dprintfc(D_ALWAYS, "%s: Cannot send step %s.\n", fn, stepId_.c_str());
        sent = false;
    } else if (!stream_->endofrecord(true)) {
        dprintfc(D_ALWAYS, "%s: Cannot send end of record for step %s.\n", fn, stepId_.c_str());
        sent = false;
    }
    stream_->decode();
    // Preset to the value that also stands for a negative acknowledgement.
    int answer = -1;
    if (!stream_->route(answer) || !stream_->skiprecord()) {
        dprintfc(D_ALWAYS, "%s: Error receiving acknowledgement for step %s.\n", fn, stepId_.c_str());
        return 0;
    }
    if (answer == -1) {
        dprintfc(D_ALWAYS, "%s: Negative acknowledgement received for step %s.\n", fn, stepId_.c_str());
    } else {
        dprintfc(D_FULLDEBUG, "%s: ACCT_UPDATE: %s acknowledgement received.\n", fn, stepId_.c_str());
    }
    status_ = sent ? 1 : 0;
    return status_;
}

int AcctUpdateCommand::reInit(int) {
    Startd *s = Startd::theStartd;
    return s && !s->shuttingDown && status_record_ && status_record_->isTerminated() ? 1 : 0;
}
