// An external scheduler's start of a step on the machines it names.
#ifndef ZV_MODEL_STARTPARMS_H
#define ZV_MODEL_STARTPARMS_H

#include "model/request/CmdParms.h"
#include "stream/Vector.h"
#include "text/zvstring.h"

class StartParms : public CmdParms {
public:
    StartParms();
    ~StartParms() override;

    int sub_type() const override { return ZV_STARTPARMS_TYPE; }
    const ContextAttrTable *attrTable() const override { return &attr_table; }
    static const ContextAttrTable attr_table;

    // The program's own subclass for every decoded or created StartParms.
    static StartParms *(*_allocFcn)();
    static void registerAlloc(StartParms *(*fn)()) { _allocFcn = fn; }
    static StartParms *allocate();

    string step_id;
    Vector<string> machines;
    Vector<string> adapters;
    Vector<string> protocols;
    Vector<string> subsystems;
    Vector<int> windows;
    Vector<unsigned long long> memory;
};

#endif
