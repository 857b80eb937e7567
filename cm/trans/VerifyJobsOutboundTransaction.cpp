/*
 * Sends a record with no content, only its end, and reports success as 1 or failure as 0 in both
 * status_ and the return value.
 */
#include "VerifyJobsOutboundTransaction.h"

#include "log/dprintf.h"
#include "stream/ZvStream.h"

int VerifyJobsOutboundTransaction::do_command() {
    stream_->encode();
    if (!stream_->endofrecord(true)) {
        dprintfx(D_ALWAYS, 0, "Cannot send VerifyJobs to startd on %s\n", getQueueMachineName().c_str());
        return status_ = 0;
    }
    return status_ = 1;
}
