// The execute-node daemon's figures: steps running, starting, suspended and counted, the job counts
// by status and its transaction counts.
#ifndef ZV_MODEL_STARTDPERFDATA_H
#define ZV_MODEL_STARTDPERFDATA_H

#include "model/answer/PerfData.h"
#include "stream/Vector.h"

class StartdPerfData : public PerfData {
public:
    StartdPerfData();
    ~StartdPerfData() override;

    int sub_type() const override { return ZV_STARTDPERFDATA_TYPE; }
    const ContextAttrTable *attrTable() const override { return &attr_table; }
    static const ContextAttrTable attr_table;

    // The program's own subclass for every decoded or created StartdPerfData.
    static StartdPerfData *(*_allocFcn)();
    static void registerAlloc(StartdPerfData *(*fn)()) { _allocFcn = fn; }
    static StartdPerfData *allocate();

    enum { COUNT_FIGURES = 16 };
    Element *fetch(ZV_Specification spec) override { return Context::fetch(spec); }
    using Context::fetch;

    Vector<int> counts;
};

#endif
