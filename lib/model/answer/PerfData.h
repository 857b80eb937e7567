// Performance figures of a daemon; the base carries none.
#ifndef ZV_MODEL_PERFDATA_H
#define ZV_MODEL_PERFDATA_H

#include "model/core/Context.h"

class PerfData : public Context {
public:
    PerfData();
    ~PerfData() override;

    int sub_type() const override { return ZV_PERFDATA_TYPE; }
    const ContextAttrTable *attrTable() const override { return &attr_table; }
    static const ContextAttrTable attr_table;

    // The program's own subclass for every decoded or created PerfData.
    static PerfData *(*_allocFcn)();
    static void registerAlloc(PerfData *(*fn)()) { _allocFcn = fn; }
    static PerfData *allocate();

    // The base sends nothing but the end of the object.
    bool encode(ZvStream &s) override;
    Element *fetch(ZV_Specification) override { return nullptr; }
    using Context::fetch;
    bool insert(ZV_Specification, Element *e) override;
    bool directField(int) const override { return false; }
};

#endif
