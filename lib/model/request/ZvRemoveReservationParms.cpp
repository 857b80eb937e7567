/*
 * Sets up the request to remove reservations, with four empty selection lists and the table that
 * exposes them as attributes.
 */
#include "model/request/ZvRemoveReservationParms.h"

#include "model/core/ContextAttrAccess.h"

ZvRemoveReservationParms *(*ZvRemoveReservationParms::_allocFcn)() = nullptr;

// The hook is consulted on each call, so a subclass registered later affects only requests
// allocated from then on.
ZvRemoveReservationParms *ZvRemoveReservationParms::allocate() {
    return _allocFcn ? _allocFcn() : new ZvRemoveReservationParms();
}

ZvRemoveReservationParms::ZvRemoveReservationParms()
    : reservation_ids(0, 5), users(0, 5), hosts(0, 5), groups(0, 5) {}

ZvRemoveReservationParms::~ZvRemoveReservationParms() {}

namespace {
const ContextAttr kZvRemoveReservationParmsAttrs[] = {
    ZV_ATTR(ZV_CMD_RESERVATIONS, &ZvRemoveReservationParms::reservation_ids),
    ZV_ATTR(ZV_CMD_USERS, &ZvRemoveReservationParms::users),
    ZV_ATTR(ZV_CMD_HOSTS, &ZvRemoveReservationParms::hosts),
    ZV_ATTR(ZV_CMD_GROUPS, &ZvRemoveReservationParms::groups),
};
}  // namespace

// Only the address of the CmdParms table is taken, so that table need not be initialised first.
const ContextAttrTable ZvRemoveReservationParms::attr_table = {
    kZvRemoveReservationParmsAttrs,
    sizeof(kZvRemoveReservationParmsAttrs) / sizeof(kZvRemoveReservationParmsAttrs[0]),
    &CmdParms::attr_table};
