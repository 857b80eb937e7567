// A request for a new reservation.
#ifndef ZV_MODEL_ZVMAKERESERVATIONPARMS_H
#define ZV_MODEL_ZVMAKERESERVATIONPARMS_H

#include "model/request/CmdParms.h"
#include "stream/Vector.h"
#include "text/zvstring.h"

// Holds the new reservation's values directly, without the operation words that a change request
// pairs with its values.
class ZvMakeReservationParms : public CmdParms {
public:
    ZvMakeReservationParms();
    ~ZvMakeReservationParms() override;

    int sub_type() const override { return ZV_MAKERESPARMS_TYPE; }
    const ContextAttrTable *attrTable() const override { return &attr_table; }
    static const ContextAttrTable attr_table;

    // The program's own subclass for every decoded or created ZvMakeReservationParms.
    static ZvMakeReservationParms *(*_allocFcn)();
    // Replaces any earlier registration; passing null makes allocate() build the plain class
    // again.
    static void registerAlloc(ZvMakeReservationParms *(*fn)()) { _allocFcn = fn; }
    static ZvMakeReservationParms *allocate();

    int start_time;
    int duration;
    int reserve_by;
    int number_of_nodes;
    Vector<string> node_list;
    string job_step;
    int mode;
    Vector<string> user_list;
    Vector<string> group_list;
    string zv_group;
    string owner;
    int requester_is_admin;
    string schedd_host;
    string submit_host;
    // Goes under ZV_CMD_RES_NUMBER as an int, unlike the string reservation_id that bind and
    // change requests carry under ZV_CMD_RES_ID.
    int rid;
};

#endif
