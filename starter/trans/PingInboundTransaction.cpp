#include "starter/trans/PingInboundTransaction.h"

#include "stream/ZvStream.h"

int PingInboundTransaction::do_command() {
    stream_->decode();
    stream_->skiprecord();
    stream_->encode();
    int one = 1;
    status_ = stream_->route(one) && stream_->endofrecord(true) ? 1 : 0;
    return status_;
}
