// How a node uses one machine: the instances it puts there, its adapter and CPU uses.
#ifndef ZV_MODEL_NODEMACHINEUSAGE_H
#define ZV_MODEL_NODEMACHINEUSAGE_H

#include "model/core/Context.h"
#include "stream/Vector.h"
#include "text/zvstring.h"
#include "util/SimpleVector.h"

class CpuUsage;
class ZvAdapter;
class ZvAdapterUsage;
class ZvMachine;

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

    // The machine itself; the usage holds a reference on it. Set by Node::addMachine, or left
    // null in a usage decoded by name alone.
    ZvMachine *machine() const { return machine_; }
    void machine(ZvMachine *m);

    // Adapter uses on the machine: pairs of adapter and usage, both held by reference. The names
    // of the adapters (adapter_usages) are what travels.
    int adapterCount() const { return adapters_.size(); }
    ZvAdapter *adapterAt(int i) const;
    ZvAdapterUsage *adapterUsageAt(int i) const;
    void addAdapter(ZvAdapter *adapter, ZvAdapterUsage *usage);
    // Drops the first pair of that adapter; false when there is none.
    bool removeAdapter(ZvAdapter *adapter);

    // The CPUs of the k-th instance on the machine (from 0), a new usage the caller holds (a
    // reference taken on it), or none when the usage names no CPUs for it.
    CpuUsage *cpuUsageOf(int k) const;

    string machine_name;
    int count;
    Vector<string> adapter_usages;
    // The CPUs of each instance in turn, each instance's list closed by -1.
    Vector<int> cpu_usages;

private:
    ZvMachine *machine_ = nullptr;
    SimpleVector<ZvAdapter *> adapters_;
    SimpleVector<ZvAdapterUsage *> usages_;
};

#endif
