// The negotiator's reservation orders to the job queue daemon that owns a reservation.
#include "ChangeReservationOutboundTransaction.h"
#include "RemoveReservationOutboundTransaction.h"
#include "log/dprintf.h"
#include "model/core/ContextLockGuard.h"
#include "reservation/ReservationQueues.h"
#include "reservation/cmReservation.h"
#include "stream/ZvStream.h"

// When no wait is handed in, the ticket comes from StoreWait::current() at construction, so the
// order reports to the wait that is current where it is built, not where it is later sent.
ChangeReservationOutboundTransaction::ChangeReservationOutboundTransaction(cmReservation *r,
                                                                           std::shared_ptr<StoreWait> wait)
    : OutboundTransAction(124, SOCKET_STREAM),
      res_(r),
      ticket_(wait ? std::move(wait) : StoreWait::current()) {
    routeCodes(3, 2);
    // Held until the destructor gives it back, so the reservation outlives the time between
    // building the order and the end of its sending.
    res_->get_ref(
        "ChangeReservationOutboundTransaction::ChangeReservationOutboundTransaction(cmReservation*)");
}

ChangeReservationOutboundTransaction::~ChangeReservationOutboundTransaction() {
    res_->rel_ref("virtual ChangeReservationOutboundTransaction::~ChangeReservationOutboundTransaction()");
}

// Returns 0 when sending or reading the answer fails, and 1 once an ack has been read, whatever
// its value. A refusal by the daemon therefore shows only in the ticket, unlike in the remove
// order, where a non-zero ack also gives 0.
int ChangeReservationOutboundTransaction::do_command() {
    dprintfx(
        D_RESERVATION, 0,
        "RES: ChangeReservationOutboundTransaction::do_command: send the entire object of reservation %s to "
        "Schedd.\n",
        res_->reservation_id.c_str());
    stream_->encode();
    if (!routeReservation(*stream_, res_)) {
        dprintfx(
            D_ALWAYS, 0,
            "RES: ChangeReservationOutboundTransaction::do_command failed to send the Reservation object to "
            "Schedd.\n");
        return status_ = 0;
    }
    if (!stream_->endofrecord(true)) {
        dprintfx(D_ALWAYS, 0, "RES: ChangeReservationOutboundTransaction::do_command: Error routing data.\n");
        return status_ = 0;
    }
    // Starts at -1 so that an answer that never arrived cannot pass for the 0 that means stored.
    int ack = -1;
    stream_->decode();
    if (!stream_->route(ack) || !stream_->skiprecord()) {
        dprintfx(D_ALWAYS, 0,
                 "RES: ChangeReservationOutboundTransaction::do_command: Error receiving ack from Schedd. "
                 "ack=%d.\n",
                 ack);
        return status_ = 0;
    }
    // 0: the daemon holds this copy in its file.
    ticket_.stored(ack == 0);
    return status_ = 1;
}

RemoveReservationOutboundTransaction::RemoveReservationOutboundTransaction(cmReservation *r)
    : OutboundTransAction(125, SOCKET_STREAM), res_(r) {
    routeCodes(3, 2);
    res_->get_ref("RemoveReservationOutboundTransaction::RemoveReservationOutboundTransaction(Reservation*)");
}

RemoveReservationOutboundTransaction::~RemoveReservationOutboundTransaction() {
    res_->rel_ref("virtual RemoveReservationOutboundTransaction::~RemoveReservationOutboundTransaction()");
}

// Sends the id and the actual end time in one record, and drops the reservation from the
// negotiator's tree only after the daemon has acknowledged with 0. Each failure before that leaves
// the tree untouched.
int RemoveReservationOutboundTransaction::do_command() {
    const char *fn = "virtual void RemoveReservationOutboundTransaction::do_command()";
    string id;
    int end = 0;
    {
        // Both values are copied under the read lock and the lock is given back before the first
        // write, so a slow daemon does not keep others from the reservation.
        ContextLockGuard hold(res_, ContextLockGuard::READ);
        id = res_->reservation_id;
        end = res_->actual_end_time;
    }
    dprintfx(D_RESERVATION, 0, "RES: %s: send reservation_id %s to Schedd.\n", fn, id.c_str());
    stream_->encode();
    if (!stream_->route(id)) {
        dprintfx(D_ALWAYS, 0, "RES: %s: failed to send the reservation_id to Schedd.\n", fn);
        return status_ = 0;
    }
    if (!stream_->route(end)) {
        dprintfx(D_ALWAYS, 0, "RES: %s: failed to send the actual end time to Schedd.\n", fn);
        return status_ = 0;
    }
    if (!stream_->endofrecord(true)) {
        dprintfx(D_ALWAYS, 0, "RES: %s: Error routing endofrecord.\n", fn);
        return status_ = 0;
    }
    int ack = -1;
    stream_->decode();
    if (!stream_->route(ack) || !stream_->skiprecord()) {
        dprintfx(D_ALWAYS, 0, "RES: %s: Error receiving ack from Schedd.\n", fn);
        return status_ = 0;
    }
    // Not yet stored as gone at the daemon: sent again, the reservation kept meanwhile.
    if (ack != 0) return status_ = 0;
    // The reference taken in the constructor keeps res_ alive past its removal, so display_ref can
    // still be called for the log line. A false result is not an error here: the order still ends
    // with 1.
    if (cmReservation::removeFromTree(res_))
        dprintfx(D_RESERVATION | D_QUEUE, 0,
                 "RES: %s: Reservation %s has been removed from global_reservation_path. ref_count=%d\n", fn,
                 id.c_str(), res_->display_ref());
    return status_ = 1;
}
