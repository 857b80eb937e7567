// A change of a reservation: each part has an operation word (-1: no change) and its value.
#ifndef ZV_MODEL_ZVCHANGERESERVATIONPARMS_H
#define ZV_MODEL_ZVCHANGERESERVATIONPARMS_H

#include "model/request/CmdParms.h"
#include "stream/Vector.h"
#include "text/zvstring.h"

class ZvChangeReservationParms : public CmdParms {
public:
    ZvChangeReservationParms();
    ~ZvChangeReservationParms() override;

    int sub_type() const override { return ZV_CHANGERESPARMS_TYPE; }
    const ContextAttrTable *attrTable() const override { return &attr_table; }
    static const ContextAttrTable attr_table;

    // The program's own subclass for every decoded or created ZvChangeReservationParms.
    static ZvChangeReservationParms *(*_allocFcn)();
    static void registerAlloc(ZvChangeReservationParms *(*fn)()) { _allocFcn = fn; }
    static ZvChangeReservationParms *allocate();

    int start_time_op;
    int start_time;
    int duration_op;
    int duration;
    int node_op;
    int number_of_nodes;
    Vector<string> node_list_input;
    string job_step;
    int shared_change;
    int remove_on_idle_change;
    int user_list_op;
    Vector<string> user_list;
    int group_list_op;
    Vector<string> group_list;
    int group_op;
    string new_group;
    int owner_op;
    string new_owner;
    string reservation_id;
};

#endif
