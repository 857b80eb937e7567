/*
 * Sends a record with no body and posts the waiting Event at most once, on a good send, a cancel
 * or destruction.
 */
#include "ScheddShutdownOutboundTransaction.h"

#include "stream/ZvStream.h"
#include "thread/Event.h"

ScheddShutdownOutboundTransaction::~ScheddShutdownOutboundTransaction() { post(); }

void ScheddShutdownOutboundTransaction::post() {
    if (done_) done_->do_post(1);
    done_ = nullptr;
}

void ScheddShutdownOutboundTransaction::cancel() { post(); }

int ScheddShutdownOutboundTransaction::do_command() {
    stream_->encode();
    status_ = stream_->endofrecord(true) ? 1 : 0;
    // A failed send leaves the event unposted; cancel or the destructor then releases the waiter.
    if (status_) post();
    return status_;
}
