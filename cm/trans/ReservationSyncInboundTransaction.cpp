#include "ReservationSyncInboundTransaction.h"

#include "log/dprintf.h"
#include "model/core/Element.h"
#include "model/machine/ZvMachine.h"
#include "stream/ZvStream.h"

int ReservationSyncInboundTransaction::do_command() {
    stream_->decode();
    for (int n = 0;; n++) {
        Element *e = nullptr;
        if (!Element::route_decode(*stream_, e)) {
            dprintfx(D_ALWAYS, 0, "RES_SYNC: Error receiving reservations from schedd on %s.\n",
                     machine_ ? machine_->name().c_str() : "");
            return status_ = 0;
        }
        bool end = e->type() == ZV_INT_TYPE;
        zv_release_element(e);
        if (end) break;
        if (n == 0) dprintfx(D_RESERVATION, 0, "RES_SYNC: reservations are not kept; ignored.\n");
    }
    if (!stream_->skiprecord()) return status_ = 0;
    stream_->encode();
    dprintfx(D_RESERVATION, 0, "RES_SYNC: Sending end of reservations marker.\n");
    IntElement end(-1);
    if (!Element::route_encode(*stream_, &end) || !stream_->endofrecord(true)) {
        dprintfx(D_ALWAYS, 0, "RES_SYNC: Error sending end of reservations marker to schedd on %s.\n",
                 machine_ ? machine_->name().c_str() : "");
        return status_ = 0;
    }
    int ack = 0;
    stream_->decode();
    status_ = stream_->route(ack) && stream_->skiprecord() ? 1 : 0;
    return status_;
}
