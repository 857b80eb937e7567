/*
 * Ends a record with no fields in it to send the request; status_ is 1 if that succeeds, else 0.
 */
#include "RequestUpdateOutboundTransaction.h"

#include "log/dprintf.h"
#include "stream/ZvStream.h"

int RequestUpdateOutboundTransaction::do_command() {
    stream_->encode();
    if (!stream_->endofrecord(true)) {
        dprintfx(D_ALWAYS, 0, "Cannot ask the startd on %s for its adapters\n",
                 getQueueMachineName().c_str());
        return status_ = 0;
    }
    return status_ = 1;
}
