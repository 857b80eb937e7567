#include "ReservationSyncOutboundTransaction.h"

#include "log/dprintf.h"
#include "model/core/Element.h"
#include "model/job/Reservation.h"
#include "stream/ZvStream.h"

int ReservationSyncOutboundTransaction::do_command() {
    stream_->encode();
    dprintfx(D_SCHEDD, 0, "RES_SYNC: Sending end of reservations marker.\n");
    Element *end = Element::allocate_int(-1);
    bool ok = stream_->route(end) && stream_->endofrecord(true);
    zv_release_element(end);
    if (!ok) {
        dprintfx(D_ALWAYS, 0, "RES_SYNC: Error sending reservations to CM.\n");
        return status_ = 0;
    }
    stream_->decode();
    int received = 0;
    for (;;) {
        Element *e = nullptr;
        if (!Element::route_decode(*stream_, e) || !e) return status_ = 0;
        Reservation *r = dynamic_cast<Reservation *>(e);
        if (!r) {
            zv_release_element(e);
            dprintfx(D_SCHEDD, 0, "RES_SYNC: End of reservations from CM.\n");
            break;
        }
        received++;
        // Nothing here keeps reservations yet; the manager's copy stays the one in force.
        dprintfx(D_ALWAYS, 0,
                 "RES_SYNC: Receiving reservation %s, update_count %d, from CM; not kept here.\n",
                 r->id().c_str(), r->update_count);
        zv_release_element(e);
    }
    if (!stream_->skiprecord()) return status_ = 0;
    int zero = 0;
    stream_->encode();
    if (!stream_->route(zero) || !stream_->endofrecord(true)) return status_ = 0;
    dprintfx(D_SCHEDD, 0, "RES_SYNC: Sent %d reservations to CM, received %d reservations from CM.\n", 0,
             received);
    return status_ = 1;
}
