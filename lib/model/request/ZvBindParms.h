// Binding of steps and jobs to a reservation, or their unbinding.
#ifndef ZV_MODEL_ZVBINDPARMS_H
#define ZV_MODEL_ZVBINDPARMS_H

#include "model/request/CmdParms.h"
#include "stream/Vector.h"
#include "text/zvstring.h"

class ZvBindParms : public CmdParms {
public:
    ZvBindParms();
    ~ZvBindParms() override;

    int sub_type() const override { return ZV_BINDPARMS_TYPE; }
    const ContextAttrTable *attrTable() const override { return &attr_table; }
    static const ContextAttrTable attr_table;

    // The program's own subclass for every decoded or created ZvBindParms.
    static ZvBindParms *(*_allocFcn)();
    static void registerAlloc(ZvBindParms *(*fn)()) { _allocFcn = fn; }
    static ZvBindParms *allocate();

    Vector<string> jobs;
    Vector<string> steps;
    string reservation_id;
    int unbind;
};

#endif
