// How a node uses one machine: the instances it puts there, its adapter and CPU uses.
#ifndef ZV_MODEL_NODEMACHINEUSAGE_H
#define ZV_MODEL_NODEMACHINEUSAGE_H

#include "model/core/Context.h"
#include "stream/Vector.h"
#include "text/zvstring.h"

class NodeMachineUsage : public Context {
public:
    NodeMachineUsage();
    ~NodeMachineUsage() override;

    int sub_type() const override { return ZV_NODEMACHINEUSAGE_TYPE; }
    const ContextAttrTable *attrTable() const override { return &attr_table; }
    static const ContextAttrTable attr_table;

    // The program's own subclass for every decoded or created NodeMachineUsage.
    static NodeMachineUsage *(*_allocFcn)();
    static void registerAlloc(NodeMachineUsage *(*fn)()) { _allocFcn = fn; }
    static NodeMachineUsage *allocate();

    // In lists the object is held through its reference count.
    void incr_ref() override { get_ref(nullptr); }
    void decr_ref() override { rel_ref(nullptr); }

    Element *key() override { return Element::allocate_string(machine_name); }
    bool matches(Element *k) override;

    string machine_name;
    int count;
    Vector<string> adapter_usages;
    Vector<int> cpu_usages;
};

#endif
