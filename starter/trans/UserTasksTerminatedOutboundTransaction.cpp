/*
 * Sends the step id to the startd and waits for an integer in reply; status_ becomes 1 only when
 * both records have gone through.
 */
#include "starter/trans/UserTasksTerminatedOutboundTransaction.h"

#include <cerrno>

#include "log/dprintf.h"
#include "starter/Starter.h"
#include "stream/ZvStream.h"

int UserTasksTerminatedOutboundTransaction::do_command() {
    dprintfc(D_FULLDEBUG, "%s Sending UserTasksTerminatedTx to startd.\n", Starter::step_id);
    status_ = 0;
    stream_->encode();
    // route() also fills its argument when the stream is decoding, so it gets a copy and step_id_
    // stays as constructed.
    string id = step_id_;
    if (!stream_->route(id) || !stream_->endofrecord(true)) {
        dprintfc(D_ALWAYS, "%s Could not send step id to Startd, errno=%d.\n", Starter::step_id, errno);
        return status_;
    }
    stream_->decode();
    int ack = -1;
    if (!stream_->route(ack) || !stream_->skiprecord()) {
        dprintfc(D_ALWAYS, "%s Could not receive ack of step id from the Startd, errno=%d.\n",
                 Starter::step_id, errno);
        return status_;
    }
    status_ = 1;
    return status_;
}
