/*
 * Sends an empty record and takes its sending as success.
 */
#include "ResetCMOutboundTransaction.h"

#include "stream/ZvStream.h"

int ResetCMOutboundTransaction::do_command() {
    stream_->encode();
    return status_ = stream_->endofrecord(true) ? 1 : 0;
}
