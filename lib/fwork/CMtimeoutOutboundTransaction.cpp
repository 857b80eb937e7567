/*
 * Sends one name and an end of record; status_ is 1 only when both steps succeed.
 */
#include "fwork/CMtimeoutOutboundTransaction.h"

#include "stream/ZvStream.h"

int CMtimeoutOutboundTransaction::do_command() {
    stream_->encode();
    string name = cm_name_;
    if (!stream_->route(name)) {
        status_ = 0;
        return status_;
    }
    status_ = stream_->endofrecord(true) ? 1 : 0;
    return status_;
}
