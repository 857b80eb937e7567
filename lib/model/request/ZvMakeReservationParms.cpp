/*
 * Sets up a request for a new reservation and the table through which its members are reached by
 * attribute number. Creation goes through allocate(), which prefers a registered subclass; the
 * constructor then gives each number and list a defined start. The table's last field leads on to
 * the attributes of CmdParms.
 */
#include "model/request/ZvMakeReservationParms.h"

#include "model/core/ContextAttrAccess.h"

ZvMakeReservationParms *(*ZvMakeReservationParms::_allocFcn)() = nullptr;

ZvMakeReservationParms *ZvMakeReservationParms::allocate() {
    return _allocFcn ? _allocFcn() : new ZvMakeReservationParms();
}

// The ints need these zeros, as they have no default of their own; the strings are not listed
// because they construct themselves empty. requester_is_admin thus starts out as false.
ZvMakeReservationParms::ZvMakeReservationParms()
    : start_time(0),
      duration(0),
      reserve_by(0),
      number_of_nodes(0),
      node_list(0, 5),
      mode(0),
      user_list(0, 5),
      group_list(0, 5),
      requester_is_admin(0),
      rid(0) {}

ZvMakeReservationParms::~ZvMakeReservationParms() {}

namespace {
// Each row pairs a number with one member, so a new field needs a row as well as its declaration.
const ContextAttr kZvMakeReservationParmsAttrs[] = {
    ZV_ATTR(ZV_CMD_START_TIME, &ZvMakeReservationParms::start_time),
    ZV_ATTR(ZV_CMD_DURATION, &ZvMakeReservationParms::duration),
    ZV_ATTR(ZV_CMD_RESERVE_BY, &ZvMakeReservationParms::reserve_by),
    ZV_ATTR(ZV_CMD_NUMBER_OF_NODES, &ZvMakeReservationParms::number_of_nodes),
    ZV_ATTR(ZV_CMD_MACHINES, &ZvMakeReservationParms::node_list),
    ZV_ATTR(ZV_CMD_STEP_ID, &ZvMakeReservationParms::job_step),
    ZV_ATTR(ZV_CMD_MODE, &ZvMakeReservationParms::mode),
    ZV_ATTR(ZV_CMD_USERS, &ZvMakeReservationParms::user_list),
    ZV_ATTR(ZV_CMD_GROUPS, &ZvMakeReservationParms::group_list),
    ZV_ATTR(ZV_CMD_ZV_GROUP, &ZvMakeReservationParms::zv_group),
    ZV_ATTR(ZV_CMD_OWNER, &ZvMakeReservationParms::owner),
    ZV_ATTR(ZV_CMD_IS_ADMIN, &ZvMakeReservationParms::requester_is_admin),
    ZV_ATTR(ZV_CMD_SCHEDD_HOST, &ZvMakeReservationParms::schedd_host),
    ZV_ATTR(ZV_CMD_SUBMIT_HOST, &ZvMakeReservationParms::submit_host),
    ZV_ATTR(ZV_CMD_RES_NUMBER, &ZvMakeReservationParms::rid),
};
}  // namespace

const ContextAttrTable ZvMakeReservationParms::attr_table = {
    kZvMakeReservationParmsAttrs,
    sizeof(kZvMakeReservationParmsAttrs) / sizeof(kZvMakeReservationParmsAttrs[0]), &CmdParms::attr_table};
