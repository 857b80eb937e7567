// A purge of machines from the job queue daemons' records.
#ifndef ZV_MODEL_PURGEPARMS_H
#define ZV_MODEL_PURGEPARMS_H

#include "model/request/CmdParms.h"
#include "stream/Vector.h"

class PurgeParms : public CmdParms {
public:
    PurgeParms();
    ~PurgeParms() override;

    int sub_type() const override { return ZV_PURGEPARMS_TYPE; }
    const ContextAttrTable *attrTable() const override { return &attr_table; }
    static const ContextAttrTable attr_table;

    // The program's own subclass for every decoded or created PurgeParms.
    static PurgeParms *(*_allocFcn)();
    static void registerAlloc(PurgeParms *(*fn)()) { _allocFcn = fn; }
    static PurgeParms *allocate();

    Vector<string> hosts;
};

#endif
