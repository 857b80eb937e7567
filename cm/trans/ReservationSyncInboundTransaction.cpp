/*
 * Takes in the list of reservations a job queue daemon holds, settles it against the negotiator's
 * own, and answers with those the daemon must store. do_command reads the whole list into
 * received, process_reservations decides under the queue lock and fills to_send, and do_command
 * then writes to_send, an end marker and reads an acknowledgement. Both lists hold counted
 * references, which the destructor releases if the exchange stops early. The host is also entered
 * in a set shared by the process, on which synced lets other threads wait.
 */
#include "ReservationSyncInboundTransaction.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>

#include "cm.h"
#include "cmMachine.h"
#include "log/dprintf.h"
#include "model/core/ContextLockGuard.h"
#include "model/core/Element.h"
#include "model/job/Reservation.h"
#include "model/machine/ZvMachine.h"
#include "reservation/ReservationQueues.h"
#include "reservation/cmReservation.h"
#include "stream/ZvStream.h"
#include "thread/Thread.h"
#include "thread/ZvClock.h"

namespace {
const char *kFn = "virtual void ReservationSyncInboundTransaction::do_command()";
const unsigned long long kRes = D_RESERVATION;

// Compares the names pairwise by string equality; a reservation without nodes shares a host with
// none.
bool sharesHost(const Reservation &a, const Reservation &b) {
    for (int i = 0; i < a.reserved_nodes.size(); i++)
        for (int k = 0; k < b.reserved_nodes.size(); k++)
            if (a.reserved_nodes[i] == b.reserved_nodes[k]) return true;
    return false;
}
// Widened before adding, so a late start does not overflow an int: 2147483000 + 3600 gives
// 2147486600, above the 32-bit limit of 2147483647.
long long endOf(const Reservation &r) { return static_cast<long long>(r.start_time) + r.duration; }

// The daemons whose reservations this negotiator has taken in since it started.
std::mutex synced_m;
// Notified for whichever host is entered, so each waiter looks again for its own. synced_m guards
// the set.
std::condition_variable synced_cv;
std::set<std::string> synced_hosts;
}  // namespace

// The run lock is taken back only after synced_m is released. Otherwise a thread could hold
// synced_m while waiting for the run lock, and block one that has the run lock and wants to enter
// its host.
bool ReservationSyncInboundTransaction::synced(const std::string &host, std::chrono::milliseconds limit) {
    bool had = Thread::hasControl();
    if (had) Thread::loseControl();
    bool ok;
    {
        std::unique_lock<std::mutex> g(synced_m);
        // Returns at once for a host already entered, and at the time limit gives the state of the
        // set at that moment, so a limit of 0 is a plain query.
        ok = synced_cv.wait_for(g, limit, [&] { return synced_hosts.count(host) > 0; });
    }
    if (had) Thread::gainControl();
    return ok;
}

// After a completed send to_send is already empty; the references are still here when do_command
// returned before its sending loop.
ReservationSyncInboundTransaction::~ReservationSyncInboundTransaction() {
    for (Reservation *r : received) r->rel_ref(kFn);
    for (cmReservation *r : to_send) r->rel_ref(kFn);
}

int ReservationSyncInboundTransaction::commandFilter() { return fromUpSchedd(machine_, "RES_SYNC") ? 0 : 1; }

int ReservationSyncInboundTransaction::do_command() {
    const char *host = machine_ ? machine_->name().c_str() : "";
    dprintfx(D_NEGOTIATE | kRes, 0, "RES_SYNC: Receiving reservations from schedd on %s.\n", host);
    stream_->decode();
    // Nothing is reconciled until the end marker and the end of the record have arrived. With a
    // list cut short, the missing reservations would look like ones the daemon does not have.
    for (;;) {
        Element *e = nullptr;
        if (!Element::route_decode(*stream_, e) || !e) {
            dprintfx(D_ALWAYS, 0, "RES_SYNC: Error receiving reservations from schedd on %s.\n", host);
            return status_ = 0;
        }
        // Besides the host, the id must match the one rebuilt from the record's own fields:
        // schedd_host n1 and rid 5 give n1.5.r.
        if (Reservation *r = dynamic_cast<Reservation *>(e)) {
            // A daemon speaks for its own reservations only: one of another daemon spoils the list.
            if (r->schedd_host != machine_->name() ||
                r->reservation_id != string::format("%s.%d.r", r->schedd_host.c_str(), r->rid)) {
                dprintfx(D_ALWAYS, 0,
                         "RES_SYNC: Reservation %s from schedd on %s is not its own; nothing is taken.\n",
                         r->reservation_id.c_str(), host);
                zv_release_element(e);
                return status_ = 0;
            }
            dprintfx(kRes, 0, "RES_SYNC: Received reservation %s from schedd.\n", r->reservation_id.c_str());
            // This reference is the one the destructor gives back.
            r->get_ref(kFn);
            received.push_back(r);
            continue;
        }
        // Any integer element ends the list; its value is not looked at.
        if (e->type() == ZV_INT_TYPE) {
            zv_release_element(e);
            dprintfx(kRes, 0, "RES_SYNC: Received end of reservations from schedd.\n");
            break;
        }
        dprintfx(D_ALWAYS, 0, "RES_SYNC: Received unexpected data type (%d:%s) from schedd.\n", e->sub_type(),
                 Element::type_to_string(e->sub_type()));
        zv_release_element(e);
        dprintfx(D_ALWAYS, 0, "RES_SYNC: Error receiving reservations from schedd on %s.\n", host);
        return status_ = 0;
    }
    if (!stream_->skiprecord()) {
        dprintfx(D_ALWAYS, 0, "RES_SYNC: Error receiving endofrecord from schedd on %s.\n", host);
        return status_ = 0;
    }
    size_t got = received.size();
    process_reservations();
    {
        // Entered after the reconciliation, so a thread released from synced finds the adopted
        // reservations in place, and before the answer, so a failure to send does not undo it.
        std::lock_guard<std::mutex> g(synced_m);
        synced_hosts.insert(host);
        synced_cv.notify_all();
    }
    stream_->encode();
    status_ = 1;
    int sent = 0;
    // After a failed write the loop goes on without sending, because each entry's reference still
    // has to be released. The list is then cleared so that the destructor does not release them
    // again.
    for (cmReservation *r : to_send) {
        if (status_) {
            dprintfx(kRes, 0, "RES_SYNC: Sending reservation %s to schedd.\n", r->reservation_id.c_str());
            sent++;
            status_ = routeReservation(*stream_, r) ? 1 : 0;
        }
        r->rel_ref(kFn);
    }
    to_send.clear();
    if (!status_) {
        dprintfx(D_ALWAYS, 0, "RES_SYNC: Error sending reservations to schedd on %s.\n", host);
        return 0;
    }
    dprintfx(kRes, 0, "RES_SYNC: Sending end of reservations marker.\n");
    Element *end = Element::allocate_int(-1);
    bool ok = stream_->route(end);
    zv_release_element(end);
    if (!ok || !stream_->endofrecord(true)) {
        dprintfx(D_ALWAYS, 0, "RES_SYNC: Error sending end of reservations marker to schedd on %s.\n", host);
        return status_ = 0;
    }
    // Only the arrival of the acknowledgement counts; its value is not examined.
    int ack = 0;
    stream_->decode();
    status_ = stream_->route(ack) && stream_->skiprecord() ? 1 : 0;
    if (!status_)
        dprintfx(D_ALWAYS, 0, "RES_SYNC: Error Receiving acknowldegement from schedd on %s.\n", host);
    dprintfx(D_NEGOTIATE | kRes, 0, "RES_SYNC: Received %d reservations from schedd on %s, sent %d.\n",
             static_cast<int>(got), host, sent);
    return status_;
}

namespace {
bool isActive(const Reservation &r) {
    return r.reservation_state_code == Reservation::ACTIVE ||
           r.reservation_state_code == Reservation::ACTIVE_SHARED;
}
// Both ends are inclusive: with a shared host, a start of 1000 and duration of 600 overlaps a
// reservation starting at 1600, but not one starting at 1601.
bool overlaps(const Reservation &a, const Reservation &b) {
    return endOf(b) >= a.start_time && b.start_time <= endOf(a) && sharesHost(a, b);
}
bool listed(const std::vector<cmReservation *> &l, const cmReservation *e) {
    return std::any_of(l.begin(), l.end(),
                       [&](cmReservation *r) { return r->reservation_id == e->reservation_id; });
}
}  // namespace

// Works in three steps under the queue lock: settle each received reservation, collect this
// daemon's reservations that it did not send, then cancel those displaced. Every entry put in
// to_send carries one reference, which do_command or the destructor releases.
void ReservationSyncInboundTransaction::process_reservations() {
    const char *who = "void ReservationSyncInboundTransaction::process_reservations()";
    cm *c = cm::thecm;
    const char *host = machine_->name().c_str();
    long long now = ZvClock::seconds();
    std::vector<cmReservation *> to_remove;
    c->lockQueues(who);
    for (Reservation *r : received) {
        // The reference from find passes to to_send when the negotiator's copy is newer, and is
        // released otherwise. With count 3 at the daemon and 5 here, ours is sent; with 5 and 3
        // the difference is only logged; equal counts need nothing.
        if (cmReservation *e = cmReservation::find(r->reservation_id)) {
            if (r->update_count < e->update_count) {
                to_send.push_back(e);
                continue;
            }
            // The negotiator's copy stays in force; a newer one at the daemon means a change was lost.
            if (r->update_count > e->update_count)
                dprintfx(D_ALWAYS, 0,
                         "RES_SYNC: Reservation %s from schedd on %s has update count %d, the negotiator's "
                         "%d; the schedd's copy is ignored.\n",
                         r->reservation_id.c_str(), host, r->update_count, e->update_count);
            e->rel_ref(who);
            continue;
        }
        dprintfx(kRes, 0, "RES_SYNC: New reservation %s has start time %d, end time %lld.\n",
                 r->reservation_id.c_str(), r->start_time, endOf(*r));
        // Only a state in the known range, neither cancelled nor complete, with an end still ahead
        // is a candidate; one that ends exactly now counts as over.
        bool accepted =
            !(r->reservation_state_code == Reservation::CANCEL ||
              r->reservation_state_code == Reservation::COMPLETE || r->reservation_state_code < 0 ||
              r->reservation_state_code > Reservation::COMPLETE || endOf(*r) <= now);
        bool conflict = false;
        std::vector<cmReservation *> pending;
        // Each entry comes with a reference that is released at the foot of the loop, so the loop
        // runs to its end even after a refusal. Reservations already displaced by an earlier
        // received one no longer stand in the way.
        for (cmReservation *e : cmReservation::all()) {
            // One that has ended or was cancelled holds no machines: it is in nobody's way.
            if (accepted && !e->isFinal() && !listed(to_remove, e) && overlaps(*r, *e)) {
                dprintfx(kRes, 0, "RES_SYNC: New reservation %s overlaps existing reservation %s.\n",
                         r->reservation_id.c_str(), e->reservation_id.c_str());
                if (isActive(*e)) {
                    dprintfx(D_ALWAYS, 0,
                             "RES_SYNC: Existing reservation %s is already active; discarding newly received "
                             "reservation.\n",
                             e->reservation_id.c_str());
                    accepted = false;
                    // An active existing reservation wins even over an active received one.
                    // Otherwise the received one wins if it is active or strictly older: created
                    // at 100 against 200 it displaces the existing one, while at equal times the
                    // existing one stays.
                    conflict = true;
                } else if (isActive(*r) || r->creation_time < e->creation_time) {
                    dprintfx(
                        D_ALWAYS, 0,
                        "RES_SYNC: Removing existing reservation %s due to a conflict with reservation %s "
                        "received from Schedd.\n",
                        e->reservation_id.c_str(), r->reservation_id.c_str());
                    // Kept in pending with a reference of its own, not yet condemned: a later
                    // entry in this loop may still refuse the received reservation, and then the
                    // pending ones are released unharmed.
                    e->get_ref(who);
                    pending.push_back(e);
                } else {
                    dprintfx(D_ALWAYS, 0,
                             "RES_SYNC: Existing reservation %s created earlier than newly received "
                             "reservation; discarding newly received reservation.\n",
                             e->reservation_id.c_str());
                    accepted = false;
                    conflict = true;
                }
            }
            e->rel_ref(__PRETTY_FUNCTION__);
        }
        if (!accepted) {
            // Over, or in the way of one kept here: its daemon is told to drop it.
            cmReservation *gone = new cmReservation(*r);
            gone->get_ref(who);
            gone->incrementReservationUpdateCount();
            gone->setActualReservationEndTime(now);
            sendReservationRemoveOrder(gone);
            // Mail goes out only for a conflict; one refused because it is over or has an unusable
            // state is dropped without it.
            if (conflict) gone->reservationRemoveMail();
            gone->rel_ref(who);
            for (cmReservation *e : pending) e->rel_ref(who);
            continue;
        }
        cmReservation *n = new cmReservation(*r);
        n->get_ref(__PRETTY_FUNCTION__);
        n->initializeCM(nullptr, nullptr);
        // Copied first because the list is emptied next, and addMachines is given the names from
        // this copy.
        Vector<string> names = n->reserved_nodes;
        {
            ContextLockGuard hold(n, ContextLockGuard::WRITE);
            n->reserved_nodes.clear();
        }
        n->addMachines(names);
        // Only a successful enqueue raises the count and queues the copy for the daemon, which
        // thus receives the raised count. The extra reference belongs to to_send; the local one is
        // released below.
        if (enqueue_reservation(n, true)) {
            n->incrementReservationUpdateCount();
            n->get_ref(kFn);
            to_send.push_back(n);
        }
        if (dprintf_flag_is_set(kRes)) {
            string text;
            dprintfx(D_ALWAYS, 0, "RES_SYNC: Adding reservation:\n%s", n->to_string(text).c_str());
        }
        n->rel_ref(__PRETTY_FUNCTION__);
        // The received reservation is now adopted, so those it displaces move over together with
        // their references.
        to_remove.insert(to_remove.end(), pending.begin(), pending.end());
    }
    // Finds what this daemon should hold but did not list. Adopted reservations have their id in
    // received and so are not queued a second time.
    for (cmReservation *e : cmReservation::all()) {
        bool sent_by_daemon = std::any_of(received.begin(), received.end(), [&](Reservation *r) {
            return r->reservation_id == e->reservation_id;
        });
        if (e->schedd_host == machine_->name() && !sent_by_daemon) {
            dprintfx(
                D_ALWAYS, 0,
                "RES_SYNC: Updating Schedd on %s with reservation %s, which was not received from schedd.\n",
                host, e->reservation_id.c_str());
            to_send.push_back(e);
        } else {
            e->rel_ref(__PRETTY_FUNCTION__);
        }
    }
    // The ones in the way of an adopted one: cancelled here, removed at their daemons through the
    // remove queue.
    for (cmReservation *e : to_remove) {
        // The reference taken when the conflict was found is released last, since the mail still
        // needs the reservation after the cancel.
        ReservationQueues::the().cancel(e, who);
        e->reservationRemoveMail();
        e->rel_ref(who);
    }
    c->unlockQueues(who);
}
