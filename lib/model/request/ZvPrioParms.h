// A change of user priority, absolute or relative, for the steps and jobs named.
#ifndef ZV_MODEL_ZVPRIOPARMS_H
#define ZV_MODEL_ZVPRIOPARMS_H

#include "model/request/CmdParms.h"
#include "stream/Vector.h"

class ZvPrioParms : public CmdParms {
public:
    ZvPrioParms();
    ~ZvPrioParms() override;

    int sub_type() const override { return ZV_PRIOPARMS_TYPE; }
    const ContextAttrTable *attrTable() const override { return &attr_table; }
    static const ContextAttrTable attr_table;

    // The program's own subclass for every decoded or created ZvPrioParms.
    static ZvPrioParms *(*_allocFcn)();
    static void registerAlloc(ZvPrioParms *(*fn)()) { _allocFcn = fn; }
    static ZvPrioParms *allocate();

    enum PrioType { ABSOLUTE = 0, RELATIVE = 1 };

    int prio_type;
    int prio_value;
    Vector<string> steps;
    Vector<string> jobs;
};

#endif
