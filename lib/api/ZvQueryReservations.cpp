/*
 * Runs the reservation query and hands out the fields of its results. setRequest checks the
 * selection, exchange reads a count record and then a record of reservations, and
 * zvReservationData copies one attribute into the caller's variable.
 */
#include "api/ZvQueryReservations.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "ApiData.h"
#include "ClientExchange.h"
#include "model/core/spec_numbers.h"
#include "model/job/Reservation.h"
#include "model/request/QueryParms.h"
#include "stream/ZvStream.h"

int ZvQueryReservations::setRequest(unsigned int flags, char **list, int filter, int cmd_type) {
    const unsigned int lists = QueryParms::QUERY_USER | QueryParms::QUERY_GROUP | QueryParms::QUERY_HOST;
    // "All" and ids must stand alone, while users, groups and hosts may be combined: 0x18 (users
    // and groups) passes, but 9 (all and users) leaves bit 1 outside the lists and gives -1, as 0
    // does.
    if (flags != QueryParms::QUERY_ALL && flags != QueryParms::QUERY_RESERVATIONID &&
        (!flags || (flags & ~lists)))
        return -1;
    return ZvQuery::setRequest(flags, list, filter, cmd_type);
}

bool ZvQueryReservations::accepts(Element *e) const { return dynamic_cast<Reservation *>(e) != nullptr; }

int ZvQueryReservations::exchange(ClientExchange &x, const std::string &host, int port,
                                  std::vector<Element *> &got, int &ending) {
    ending = 0;
    int rc = x.ask(host, port, parms_);
    if (rc) return rc;
    // First record: how many follow. A count past the element cap is refused before anything of
    // the second record is read, so a peer cannot make the reader allocate on its word alone.
    int n = -1;
    bool ok = x.stream()->route(n);
    rc = x.endAnswer(ok);
    if (!rc && n < 0)
        rc = x.refuse(ClientExchange::EX_READ, "the answer's count " + std::to_string(n) + " is not a count");
    // A cap of 0 or less means no limit, and a count equal to the cap still passes.
    if (!rc && x.elementCap() > 0 && n > x.elementCap())
        rc = x.refuse(ClientExchange::EX_TOO_LARGE,
                      "the answer holds more than " + std::to_string(x.elementCap()) + " elements");
    if (!rc) rc = x.beginAnswer();
    for (int i = 0; !rc && i < n; i++) {
        Element *e = nullptr;
        // A failed decode ends the loop, but the reservations read before it stay in got.
        if (!Element::route_decode(*x.stream(), e) || !e) {
            rc = x.endAnswer(false);
            break;
        }
        // Stored before its class is checked, so that an object of the wrong class still reaches
        // the caller through got and is not lost.
        got.push_back(e);
        if (!dynamic_cast<Reservation *>(e))
            rc = x.refuse(ClientExchange::EX_READ, "the answer holds an object that is no reservation");
    }
    if (!rc) {
        // The readiness is read while the second record is still open, so this must come before
        // endAnswer. Its code takes the place of the ending integer.
        x.readReadiness();
        ending = x.readinessCode();
        rc = x.endAnswer(true);
    }
    x.close();
    return rc;
}

namespace {

using apidata::putInt;
using apidata::putList;
using apidata::putText;

int putTime(void *value, long long v) {
    *static_cast<time_t *>(value) = static_cast<time_t>(v);
    return 0;
}

}  // namespace

// value must point to the type that belongs to spec, a time_t for the three times. An unknown spec
// gives -1 and leaves value alone.
int zvReservationData(Reservation *r, int spec, void *value) {
    switch (spec) {
        case ZV_DATA_RES_ID:
            return putText(value, r->reservation_id);
        case ZV_DATA_RES_START_TIME:
            return putTime(value, r->start_time);
        case ZV_DATA_RES_DURATION:
            // Whole division drops the remainder: a stored 5430 is reported as 90.
            return putInt(value, r->duration / 60);
        case ZV_DATA_RES_NODES:
            return putList(value, r->reserved_nodes);
        case ZV_DATA_RES_BOUND_STEPS:
            return putList(value, r->bound_steps);
        case ZV_DATA_RES_SHARED:
            // The comparison turns the mode bit into 0 or 1, whatever the bit's own value.
            return putInt(value, (r->mode & Reservation::SHARED) != 0);
        case ZV_DATA_RES_REMOVE_ON_IDLE:
            return putInt(value, (r->mode & Reservation::REMOVE_ON_IDLE) != 0);
        case ZV_DATA_RES_STATE:
            return putInt(value, r->reservation_state_code);
        case ZV_DATA_RES_OWNER:
            return putText(value, r->owner);
        case ZV_DATA_RES_GROUP:
            return putText(value, r->zv_group);
        case ZV_DATA_RES_CREATION_TIME:
            return putTime(value, r->creation_time);
        case ZV_DATA_RES_MODIFIED_BY:
            return putText(value, r->modified_by);
        case ZV_DATA_RES_MODIFY_TIME:
            return putTime(value, r->modify_time);
        case ZV_DATA_RES_USERS:
            return putList(value, r->users);
        case ZV_DATA_RES_GROUPS:
            return putList(value, r->groups);
        default:
            return -1;
    }
}
