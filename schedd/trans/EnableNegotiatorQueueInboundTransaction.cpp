/*
 * Lets the request through only from the central manager, releases the daemon's queue to that
 * manager, and then answers 1.
 */
#include "EnableNegotiatorQueueInboundTransaction.h"

#include "JmDaemon.h"
#include "log/dprintf.h"
#include "stream/ZvStream.h"

int EnableNegotiatorQueueInboundTransaction::commandFilter() {
    return JmDaemon::theJmDaemon->fromCentralManager(machine_) ? 0 : 1;
}

int EnableNegotiatorQueueInboundTransaction::do_command() {
    stream_->decode();
    // No value is routed from the request: its arrival is the whole order, so the record is just
    // passed over.
    stream_->skiprecord();
    // The queue flows again even when the answer cannot be written.
    JmDaemon::theJmDaemon->releaseNegotiatorQueue("the central manager enabled it (ENABLE_NEGOTIATOR_QUEUE)");
    dprintfx(D_SCHEDD, 0, "ENABLE_NEGOTIATOR_QUEUE: the queue to the central manager is released.\n");
    int one = 1;
    stream_->encode();
    if (!stream_->route(one) || !stream_->endofrecord(true)) status_ = 0;
    return 1;
}
