/*
 * Sends one step-limit record, then turns the stream round to read a one-integer answer; a failure
 * in either half logs the peer and leaves status_ at 0.
 */
#include "fwork/StepLimitOutboundTransaction.h"

#include "log/dprintf.h"
#include "stream/ZvStream.h"

int StepLimitOutboundTransaction::do_command() {
    string to = getQueueMachineName();
    dprintfx(D_DAEMON, 0, "Sent STEP_LIMIT (%d) for %s limit for step %s to %s\n", limit_kind_,
             limit_kind_ == HARD_WALL_CLOCK ? "Hard Wall Clock" : "Soft Wall Clock", step_id_.c_str(),
             to.c_str());
    stream_->encode();
    string id = step_id_;
    int kind = limit_kind_;
    if (!(stream_->route(id) && stream_->route(kind) && stream_->endofrecord(true))) {
        dprintfx(D_ALWAYS, 0, "Cannot send STEP_LIMIT data to %s\n", to.c_str());
        status_ = 0;
        return status_;
    }
    stream_->decode();
    // A failed read leaves -1, which is also ACK_REFUSED; status_ tells the two apart.
    ack_ = -1;
    int got = -1;
    if (!(stream_->route(got) && stream_->skiprecord())) {
        dprintfx(D_ALWAYS, 0, "Error receiving STEP_LIMIT ack from %s\n", to.c_str());
        status_ = 0;
        return status_;
    }
    ack_ = got;
    status_ = 1;
    return status_;
}
