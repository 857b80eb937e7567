/*
 * Sends the hold parameters as one record and waits for an integer acknowledgement, leaving 1 in
 * status_ when the whole exchange worked and 0 when a stage failed. The transaction keeps its
 * parameter block between attempts, since each run of the command routes it again, and gives it up
 * on destruction.
 */
#include "ScheddHoldOutboundTransaction.h"

#include "log/dprintf.h"
#include "model/request/ZvHoldParms.h"
#include "stream/ZvStream.h"

ScheddHoldOutboundTransaction::ScheddHoldOutboundTransaction(ZvHoldParms *parms)
    : OutboundTransAction(40, SOCKET_STREAM), parms_(parms), retry_count_(0), retry_limit_(5) {
    routeCodes(2, 3);
}

ScheddHoldOutboundTransaction::~ScheddHoldOutboundTransaction() {
    if (parms_) {
        // The list is emptied first because the release may free the block.
        parms_->steps.clear();
        parms_->rel_ref(nullptr);
    }
}

string ScheddHoldOutboundTransaction::firstStep() const {
    return parms_ && parms_->steps.size() > 0 ? parms_->steps[0] : string();
}

int ScheddHoldOutboundTransaction::do_command() {
    stream_->encode();
    // Put back before the result is tested, so a failed send also leaves the stream's own flag in
    // place.
    unsigned int saved = stream_->routeFlag();
    stream_->setRouteFlag(routeFlag());
    Element *e = parms_;
    bool ok = stream_->route(e);
    stream_->setRouteFlag(saved);
    if (!ok) {
        dprintfx(D_ALWAYS, 0, "SCHEDD_HOLD: Cannot send hold parameters to CM for step %s.\n",
                 firstStep().c_str());
        return status_ = 0;
    }
    if (!stream_->endofrecord(true)) {
        dprintfx(D_ALWAYS, 0, "SCHEDD_HOLD: Error sending endofrecord for step %s.\n", firstStep().c_str());
        return status_ = 0;
    }
    stream_->decode();
    int ack = -1;
    if (!stream_->route(ack) || !stream_->skiprecord()) {
        dprintfx(
            D_ALWAYS, 0,
            "SCHEDD_HOLD: Cannot receive acknowledgement for step %s from central manager. Will retry.\n",
            firstStep().c_str());
        return status_ = 0;
    }
    return status_ = 1;
}

int ScheddHoldOutboundTransaction::reInit(int) {
    // Calls one to five answer 1; the sixth raises the count to 6, logs that number and answers 0.
    if (++retry_count_ <= retry_limit_) return 1;
    dprintfx(D_ALWAYS, 0, "SCHEDD_HOLD: Step %s tried to send to central manager %d times. Giving up.\n",
             firstStep().c_str(), retry_count_);
    return 0;
}
