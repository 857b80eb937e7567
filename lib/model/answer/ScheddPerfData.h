// The job queue daemon's figures: step counts by state and its transaction counts.
#ifndef ZV_MODEL_SCHEDDPERFDATA_H
#define ZV_MODEL_SCHEDDPERFDATA_H

#include "model/answer/PerfData.h"
#include "stream/Vector.h"

class ScheddPerfData : public PerfData {
public:
    ScheddPerfData();
    ~ScheddPerfData() override;

    int sub_type() const override { return ZV_SCHEDDPERFDATA_TYPE; }
    const ContextAttrTable *attrTable() const override { return &attr_table; }
    static const ContextAttrTable attr_table;

    // The program's own subclass for every decoded or created ScheddPerfData.
    static ScheddPerfData *(*_allocFcn)();
    static void registerAlloc(ScheddPerfData *(*fn)()) { _allocFcn = fn; }
    static ScheddPerfData *allocate();

    // Order: idle (with unexpanded), pending, starting, running, steps in the tree, submitted,
    // completed, removed, vacated, rejected, then six transaction counts (types 0, 1, 4, 5, 2, 3).
    enum { COUNT_FIGURES = 16 };
    Element *fetch(ZV_Specification spec) override { return Context::fetch(spec); }
    using Context::fetch;

    Vector<int> counts;
};

#endif
