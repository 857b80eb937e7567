#include "ReservationSyncOutboundTransaction.h"

#include "ScheddReservations.h"
#include "log/dprintf.h"
#include "model/core/ContextLockGuard.h"
#include "model/core/Element.h"
#include "model/job/Reservation.h"
#include "stream/MemoryEncoder.h"
#include "stream/ZvStream.h"

int ReservationSyncOutboundTransaction::do_command() {
    ScheddReservations &held = ScheddReservations::the();
    stream_->encode();
    int sent = 0;
    bool ok = true;
    for (Reservation *r : held.all()) {
        if (ok) {
            // Encoded under its read lock, written after it: no record lock across the socket.
            MemoryEncoder enc(*stream_);
            bool put;
            {
                ContextLockGuard hold(r, ContextLockGuard::READ);
                Element *e = r;
                put = enc.route(e);
            }
            ok = enc.writeTo(*stream_) && put;
            sent++;
        }
        r->rel_ref(__PRETTY_FUNCTION__);
    }
    dprintfx(D_SCHEDD, 0, "RES_SYNC: Sending end of reservations marker.\n");
    Element *end = Element::allocate_int(-1);
    ok = ok && stream_->route(end) && stream_->endofrecord(true);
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
            // The integer ends the list; anything else ends it too, the reservations before it
            // taken, and is told.
            if (e->type() == ZV_INT_TYPE)
                dprintfx(D_RESERVATION, 0, "RES_SYNC: End of reservations from CM.\n");
            else
                dprintfx(D_ALWAYS, 0, "RES_SYNC: Received unexpected data type (%d:%s) from CM.\n", e->type(),
                         e->type_name());
            zv_release_element(e);
            break;
        }
        received++;
        dprintfx(D_RESERVATION, 0, "RES_SYNC: Receiving reservation %s, update_count %d, from CM.\n",
                 r->reservation_id.c_str(), r->update_count);
        // The central manager's copy is in force; one this daemon could not store comes again at
        // the next dialogue.
        if (held.changed(r) != 0)
            dprintfx(D_ALWAYS, 0, "RES_SYNC: Reservation %s could not be stored.\n",
                     r->reservation_id.c_str());
        zv_release_element(e);
    }
    if (!stream_->skiprecord()) return status_ = 0;
    int zero = 0;
    stream_->encode();
    if (!stream_->route(zero) || !stream_->endofrecord(true)) return status_ = 0;
    dprintfx(D_SCHEDD, 0, "RES_SYNC: Sent %d reservations to CM, received %d reservations from CM.\n", sent,
             received);
    return status_ = 1;
}
