/*
 * Sends a step's id and its reservation id as one record and reads an integer answer. status_
 * becomes 1 when everything was routed and the answer is 0, and ticket_ is then marked stored for
 * the command that waits on it.
 */
#include "JobBindOutboundTransaction.h"

#include "log/dprintf.h"
#include "stream/ZvStream.h"

int JobBindOutboundTransaction::do_command() {
    const char *fn = "RES: JobBindOutboundTransaction::do_command";
    dprintfx(D_RESERVATION, 0, "%s: step %s: Update Schedd with reservation_id=%s.\n", fn, step_id_.c_str(),
             reservation_id_.c_str());
    stream_->encode();
    if (!stream_->route(step_id_)) {
        dprintfx(D_ALWAYS, 0, "%s: Error routing stepid.\n", fn);
        return status_ = 0;
    }
    if (!stream_->route(reservation_id_)) {
        dprintfx(D_ALWAYS, 0, "%s: Error routing reservation_id.\n", fn);
        return status_ = 0;
    }
    if (!stream_->endofrecord(true)) {
        dprintfx(D_ALWAYS, 0, "%s: Error routing endofrecord.\n", fn);
        return status_ = 0;
    }
    // Starts at -1 so that an answer that never arrived is not logged as 0, the value for stored.
    int ack = -1;
    stream_->decode();
    if (!stream_->route(ack) || !stream_->skiprecord()) {
        dprintfx(D_ALWAYS, 0, "%s: Error receiving ack from Schedd. ack=%d.\n", fn, ack);
        return status_ = 0;
    }
    // The daemon answers once the binding is stored; a binding it could not store is sent again.
    if (ack != 0) {
        dprintfx(D_ALWAYS, 0, "%s: Schedd did not store the binding of step %s (ack=%d); it is sent again.\n",
                 fn, step_id_.c_str(), ack);
        return status_ = 0;
    }
    // The failures above return before this, leaving the ticket unmarked so that a later send can
    // still confirm it.
    ticket_.stored(true);
    return status_ = 1;
}
