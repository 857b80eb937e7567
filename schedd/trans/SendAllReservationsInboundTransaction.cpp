/*
 * Answers the central manager's request with a 1, then queues a reservation sync, which happens
 * even when that answer could not be sent.
 */
#include "SendAllReservationsInboundTransaction.h"

#include "JmDaemon.h"
#include "stream/ZvStream.h"

int SendAllReservationsInboundTransaction::commandFilter() {
    return JmDaemon::theJmDaemon->fromCentralManager(machine_) ? 0 : 1;
}

int SendAllReservationsInboundTransaction::do_command() {
    stream_->decode();
    stream_->skiprecord();
    int one = 1;
    stream_->encode();
    if (!stream_->route(one) || !stream_->endofrecord(true)) status_ = 0;
    JmDaemon::theJmDaemon->queueReservationSync();
    return 1;
}
