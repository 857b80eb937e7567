/*
 * Answers with two records: the number of reservations selected, then the reservations themselves
 * with the readiness behind them. The count goes first, so the whole selection is made before
 * anything is sent. Each entry of cmReservation::all() comes with a reference to give back: at
 * once for those passed over, after the sending for those taken.
 */
#include "QueryReservations.h"

#include <algorithm>

#include "log/dprintf.h"
#include "model/request/QueryParms.h"
#include "reservation/ReservationQueues.h"
#include "reservation/cmReservation.h"
#include "stream/ZvStream.h"
#include "thread/Thread.h"

namespace {
void copyList(std::vector<string> &to, const Vector<string> &from) {
    for (int i = 0; i < from.size(); i++) to.push_back(from[i]);
}
}  // namespace

void QueryReservationsInboundTransaction::set_thread_control() { Thread::loseControl(); }

int QueryReservationsInboundTransaction::do_command() {
    const unsigned long long kRes = D_RESERVATION;
    dprintfx(D_FULLDEBUG | kRes, 0, "RES: Got QueryReservationsCmd\n");
    QueryParms *q = readRequest<QueryParms>("QueryReservations");
    stream_->skiprecord();
    if (q) {
        copyList(reservationlist, q->reservations);
        copyList(hostlist, q->hosts);
        copyList(grouplist, q->groups);
        copyList(userlist, q->users);
        request_kind = static_cast<int>(q->query_flags);
        zv_release_element(q);
    }
    // Ids win over QUERY_ALL: with both bits set, by_id is true, all is false, and only the listed
    // reservations are taken.
    const bool by_id = request_kind & QueryParms::QUERY_RESERVATIONID;
    const bool all = !by_id && (request_kind & QueryParms::QUERY_ALL);
    if (all) {
        dprintfx(kRes, 0, "RES: QueryReservationsCmd: QUERY_ALL\n");
    } else if (by_id) {
        dprintfx(kRes, 0, "RES: QueryReservationsCmd: %d reservations are on the list\n",
                 static_cast<int>(reservationlist.size()));
    } else {
        // The host, user and group bits only choose what is logged here; the selection below
        // passes all three lists to selectReservation whatever these bits say.
        if (request_kind & QueryParms::QUERY_HOST)
            dprintfx(kRes, 0, "RES: QueryReservationsCmd: QUERY_HOST: %d hosts are on the list\n",
                     static_cast<int>(hostlist.size()));
        if (request_kind & QueryParms::QUERY_USER)
            dprintfx(kRes, 0, "RES: QueryReservationsCmd: QUERY_USER: %d users are on the list\n",
                     static_cast<int>(userlist.size()));
        if (request_kind & QueryParms::QUERY_GROUP)
            dprintfx(kRes, 0, "RES: QueryReservationsCmd: QUERY_GROUP: %d groups are on the list\n",
                     static_cast<int>(grouplist.size()));
    }
    // A request that did not read selects nothing: it is still answered in its framing.
    std::vector<cmReservation *> selected;
    for (cmReservation *r : cmReservation::all()) {
        bool take = false;
        if (!q)
            take = false;
        else if (by_id)
            take = std::find(reservationlist.begin(), reservationlist.end(), r->reservation_id) !=
                   reservationlist.end();
        else if (!all)
            take = r->selectReservation(userlist, grouplist, hostlist);
        else
            take = true;
        if (take) {
            selected.push_back(r);
        } else {
            dprintfx(D_ALWAYS, 0, "RES: QueryReservationsCmd: Reservation %s is not on the specified list.\n",
                     r->reservation_id.c_str());
            r->rel_ref(__PRETTY_FUNCTION__);
        }
    }
    stream_->encode();
    // With nothing selected the count is 0, and the second record still follows.
    int n = static_cast<int>(selected.size());
    if (stream_->route(n)) stream_->endofrecord(true);
    // The low 24 bits, 0x7F, are 127, the number of this query.
    stream_->setRouteFlag(0x3800007F);
    status_ = 1;
    for (cmReservation *r : selected) {
        dprintfx(kRes, 0, "RES: QueryReservationsCmd: send reservation %s to API.\n",
                 r->reservation_id.c_str());
        // A failure sets status 0 but does not end the loop: the remaining reservations are still
        // tried, and every reference is given back.
        if (!routeReservation(*stream_, r)) {
            status_ = 0;
            dprintfx(D_ALWAYS, 0, "RES: QueryReservationsCmd: Failed to send reservation %s to API.\n",
                     r->reservation_id.c_str());
        }
        r->rel_ref(__PRETTY_FUNCTION__);
    }
    // The job queue daemons send their reservations again with their jobs: while some have not,
    // the list says whose may be missing.
    std::vector<std::string> missing;
    // An unreadable request gets no readiness, and as it selected nothing either, its second
    // record is closed with nothing routed into it here.
    if (q) route_readiness(readiness(missing), missing);
    if (!stream_->endofrecord(true))
        dprintfx(D_ALWAYS, 0, "RES: QueryReservationsCmd: Failed to send endofrecord to API.\n");
    stream_->setRouteFlag(0);
    return status_;
}
