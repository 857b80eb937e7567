/*
 * Sends the bare command as an empty record and waits for an integer in return. Only the arrival
 * of that integer counts, not its value; the matrices do not come over this exchange.
 */
#include "startd/trans/RequestMatrixOutboundTransaction.h"

#include "log/dprintf.h"
#include "stream/ZvStream.h"

RequestMatrixOutboundTransaction::RequestMatrixOutboundTransaction(int retries)
    : OutboundTransAction(108, SOCKET_STREAM), retries_(retries) {
    routeCodes(4, 3);
}

int RequestMatrixOutboundTransaction::do_command() {
    const char *fn = "int RequestMatrixOutboundTransaction::do_command()";
    stream_->encode();
    if (!stream_->endofrecord(true)) {
        dprintfc(D_ALWAYS, "Error sending RequestMatrixCmd\n");
        status_ = 0;
        return 0;
    }
    stream_->decode();
    int ack = 0;
    if (!stream_->route(ack) || !stream_->skiprecord()) {
        dprintfc(D_ALWAYS, "Unable to receive ACK for RequestMatrixCmd\n");
        status_ = 0;
        return 0;
    }
    dprintfc(D_FULLDEBUG, "%s: request sent\n", fn);
    status_ = 1;
    return 1;
}

// The counter is tested before it is lowered: built with 2, successive calls return 1, 1, 0.
int RequestMatrixOutboundTransaction::reInit(int) { return retries_-- > 0 ? 1 : 0; }
