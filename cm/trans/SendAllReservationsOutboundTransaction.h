// 131: asks a job queue daemon for its reservations; it answers by opening 132.
#ifndef ZV_CM_SENDALLRESERVATIONSOUTBOUNDTRANSACTION_H
#define ZV_CM_SENDALLRESERVATIONSOUTBOUNDTRANSACTION_H

#include "fwork/OutboundTransAction.h"
#include "stream/ZvStream.h"

// Sends a request without data and reads one integer back. The integer's value is not examined:
// the exchange succeeds once it is read and the record skipped, and reInit returns 1 whatever the
// attempt count.
class SendAllReservationsOutboundTransaction : public OutboundTransAction {
public:
    SendAllReservationsOutboundTransaction() : OutboundTransAction(131, SOCKET_STREAM) { routeCodes(3, 2); }
    int do_command() override {
        stream_->encode();
        status_ = stream_->endofrecord(true) ? 1 : 0;
        if (!status_) return 0;
        int ack = -1;
        stream_->decode();
        status_ = stream_->route(ack) && stream_->skiprecord() ? 1 : 0;
        return status_;
    }
    int reInit(int) override { return 1; }
};

#endif
