// Removal of reservations by id, owner, host or group ("all": every reservation).
#ifndef ZV_MODEL_ZVREMOVERESERVATIONPARMS_H
#define ZV_MODEL_ZVREMOVERESERVATIONPARMS_H

#include "model/request/CmdParms.h"
#include "stream/Vector.h"

class ZvRemoveReservationParms : public CmdParms {
public:
    ZvRemoveReservationParms();
    ~ZvRemoveReservationParms() override;

    int sub_type() const override { return ZV_REMOVERESPARMS_TYPE; }
    const ContextAttrTable *attrTable() const override { return &attr_table; }
    static const ContextAttrTable attr_table;

    // The program's own subclass for every decoded or created ZvRemoveReservationParms.
    static ZvRemoveReservationParms *(*_allocFcn)();
    static void registerAlloc(ZvRemoveReservationParms *(*fn)()) { _allocFcn = fn; }
    static ZvRemoveReservationParms *allocate();

    Vector<string> reservation_ids;
    Vector<string> users;
    Vector<string> hosts;
    Vector<string> groups;
};

#endif
