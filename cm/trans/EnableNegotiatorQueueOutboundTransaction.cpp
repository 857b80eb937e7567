/*
 * Sends a transaction with no body, just an end of record, and waits for one integer in return.
 * status_ is 1 once that integer and the rest of its record are read; the value itself is not
 * compared. After a failure, reInit chooses between another send and giving up by whether the
 * machine's schedd is up.
 */
#include "EnableNegotiatorQueueOutboundTransaction.h"

#include "cm.h"
#include "cmMachine.h"
#include "log/dprintf.h"
#include "stream/ZvStream.h"

EnableNegotiatorQueueOutboundTransaction::EnableNegotiatorQueueOutboundTransaction(cmMachine *m)
    : OutboundTransAction(118, SOCKET_STREAM), machine_(m) {
    routeCodes(3, 2);
}

int EnableNegotiatorQueueOutboundTransaction::do_command() {
    const char *fn = __PRETTY_FUNCTION__;
    stream_->encode();
    status_ = stream_->endofrecord(true) ? 1 : 0;
    if (!status_) {
        dprintfx(D_ALWAYS, 0, "%s: Failed to send transaction to %s\n", fn, machine_->name().c_str());
        return status_;
    }
    int ack = -1;
    stream_->decode();
    status_ = stream_->route(ack) && stream_->skiprecord() ? 1 : 0;
    if (!status_)
        dprintfx(D_ALWAYS, 0, "%s: Failed to receive acknowledgement from %s\n", fn,
                 machine_->name().c_str());
    return status_;
}

// The attempt count is ignored, so there is no limit on resends while the schedd stays up.
int EnableNegotiatorQueueOutboundTransaction::reInit(int) {
    cm *c = cm::thecm;
    const char *who = "EnableNegotiatorQueueOutboundTransaction::reInit";
    if (c) c->lockQueues(who);  // check_schedd's step marks are the queues'
    // Without a cm object there are no queues to lock, so scheddUp() is asked instead of
    // check_schedd().
    int up = c ? machine_->check_schedd() : machine_->scheddUp();
    if (c) c->unlockQueues(who);
    if (up) {
        dprintfx(D_ALWAYS, 0, "Resending EnableNegotiatorQueueOutboundTransaction to %s\n",
                 machine_->name().c_str());
        return 1;
    }
    dprintfx(D_ALWAYS, 0, "Canceling EnableNegotiatorQueueOutboundTransaction because schedd on %s is down\n",
             machine_->name().c_str());
    return 0;
}
