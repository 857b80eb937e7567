#include "ModifyJobOutboundTransaction.h"

#include "log/dprintf.h"
#include "model/core/Element.h"
#include "model/request/ZvModifyParms.h"
#include "stream/ZvStream.h"

ModifyJobOutboundTransaction::ModifyJobOutboundTransaction(ZvModifyParms *record,
                                                           std::shared_ptr<StoreWait> wait)
    : OutboundTransAction(35, SOCKET_STREAM), record_(record), ticket_(std::move(wait)) {
    routeCodes(3, 2);
}

ModifyJobOutboundTransaction::~ModifyJobOutboundTransaction() {
    if (record_) zv_release_element(record_);
}

int ModifyJobOutboundTransaction::do_command() {
    dprintfx(D_FULLDEBUG, 0, "ModifyJobOutboundTransaction::do_command: Sending Modify data to Schedd.\n");
    stream_->encode();
    Element *e = record_;
    if (!stream_->route(e) || !stream_->endofrecord(true)) {
        dprintfx(D_FULLDEBUG, 0, "ModifyJobOutboundTransaction::do_command: Error routing data.\n");
        return status_ = 0;
    }
    // The daemon answers once the change is stored: an order not stored is sent again.
    int ack = 0;
    stream_->decode();
    if (!stream_->route(ack) || !stream_->skiprecord()) {
        dprintfx(D_ALWAYS, 0, "ModifyJobOutboundTransaction::do_command: no answer from %s.\n",
                 getQueueMachineName().c_str());
        return status_ = 0;
    }
    // 1: stored; 0: the daemon could not store it (the command is told it was not confirmed). Not
    // sent again: the daemon keeps the change and stores it itself, and a second one would add a
    // wall-clock extension twice.
    ticket_.stored(ack == 1);
    return status_ = 1;
}
