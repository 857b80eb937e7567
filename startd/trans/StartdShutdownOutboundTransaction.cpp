/*
 * Sends the shutdown notice and wakes the waiting thread through sync_. Success, failure and
 * destruction all lead to release, which posts the semaphore once.
 */
#include "startd/trans/StartdShutdownOutboundTransaction.h"

#include "log/dprintf.h"
#include "stream/ZvStream.h"
#include "thread/Semaphore.h"

StartdShutdownOutboundTransaction::StartdShutdownOutboundTransaction(Semaphore *sync)
    : OutboundTransAction(27, SOCKET_STREAM), sync_(sync) {
    routeCodes(4, 3);
}

StartdShutdownOutboundTransaction::~StartdShutdownOutboundTransaction() { release(); }

void StartdShutdownOutboundTransaction::release() {
    // exchange returns the old value, so after a successful send the destructor's call finds true
    // and does not post again.
    if (!sync_ || released_.exchange(true)) return;
    dprintfc(D_LOCKING, "LOCK: (%s) Releasing lock on %s.  state = %s, %d shared locks\n",
             __PRETTY_FUNCTION__, "shutdown_sync", sync_->state(), sync_->sharedLocks());
    sync_->v();
}

int StartdShutdownOutboundTransaction::do_command() {
    stream_->encode();
    status_ = stream_->endofrecord(true) ? 1 : 0;
    if (status_) release();
    return status_;
}

int StartdShutdownOutboundTransaction::reInit(int) {
    release();
    return 0;
}
