/*
 * Builds a reservation change that changes nothing until its fields are set, and lists the members
 * that travel as attributes. allocate() yields the registered subclass if there is one, and
 * attrTable() hands out the table defined at the end. That table points to the CmdParms table, so
 * the base attributes are reached through it.
 */
#include "model/request/ZvChangeReservationParms.h"

#include "model/core/ContextAttrAccess.h"

ZvChangeReservationParms *(*ZvChangeReservationParms::_allocFcn)() = nullptr;

ZvChangeReservationParms *ZvChangeReservationParms::allocate() {
    return _allocFcn ? _allocFcn() : new ZvChangeReservationParms();
}

// Every operation word starts at -1, so the zeros and empty lists beside them carry no meaning
// yet: duration 0 with duration_op -1 is no change, not a zero length.
ZvChangeReservationParms::ZvChangeReservationParms()
    : start_time_op(-1),
      start_time(0),
      duration_op(-1),
      duration(0),
      node_op(-1),
      number_of_nodes(0),
      node_list_input(0, 5),
      shared_change(-1),
      remove_on_idle_change(-1),
      user_list_op(-1),
      user_list(0, 5),
      group_list_op(-1),
      group_list(0, 5),
      group_op(-1),
      owner_op(-1) {}

ZvChangeReservationParms::~ZvChangeReservationParms() {}

namespace {
// A member without a row here is not part of the table; some numbers differ in name from their
// member, such as ZV_CMD_MACHINES for node_list_input.
const ContextAttr kZvChangeReservationParmsAttrs[] = {
    ZV_ATTR(ZV_CMD_START_OP, &ZvChangeReservationParms::start_time_op),
    ZV_ATTR(ZV_CMD_START_TIME, &ZvChangeReservationParms::start_time),
    ZV_ATTR(ZV_CMD_DURATION_OP, &ZvChangeReservationParms::duration_op),
    ZV_ATTR(ZV_CMD_DURATION, &ZvChangeReservationParms::duration),
    ZV_ATTR(ZV_CMD_NODE_OP, &ZvChangeReservationParms::node_op),
    ZV_ATTR(ZV_CMD_NUMBER_OF_NODES, &ZvChangeReservationParms::number_of_nodes),
    ZV_ATTR(ZV_CMD_MACHINES, &ZvChangeReservationParms::node_list_input),
    ZV_ATTR(ZV_CMD_STEP_ID, &ZvChangeReservationParms::job_step),
    ZV_ATTR(ZV_CMD_SHARED_CHANGE, &ZvChangeReservationParms::shared_change),
    ZV_ATTR(ZV_CMD_ROI_CHANGE, &ZvChangeReservationParms::remove_on_idle_change),
    ZV_ATTR(ZV_CMD_USER_LIST_OP, &ZvChangeReservationParms::user_list_op),
    ZV_ATTR(ZV_CMD_USERS, &ZvChangeReservationParms::user_list),
    ZV_ATTR(ZV_CMD_GROUP_LIST_OP, &ZvChangeReservationParms::group_list_op),
    ZV_ATTR(ZV_CMD_GROUPS, &ZvChangeReservationParms::group_list),
    ZV_ATTR(ZV_CMD_GROUP_OP, &ZvChangeReservationParms::group_op),
    ZV_ATTR(ZV_CMD_NEW_GROUP, &ZvChangeReservationParms::new_group),
    ZV_ATTR(ZV_CMD_OWNER_OP, &ZvChangeReservationParms::owner_op),
    ZV_ATTR(ZV_CMD_NEW_OWNER, &ZvChangeReservationParms::new_owner),
    ZV_ATTR(ZV_CMD_RES_ID, &ZvChangeReservationParms::reservation_id),
};
}  // namespace

// The count comes from the array, 19 rows here, so a new row needs no other edit.
const ContextAttrTable ZvChangeReservationParms::attr_table = {
    kZvChangeReservationParmsAttrs,
    sizeof(kZvChangeReservationParmsAttrs) / sizeof(kZvChangeReservationParmsAttrs[0]),
    &CmdParms::attr_table};
