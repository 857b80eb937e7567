/*
 * Records what a node uses on one machine: the instance count, the adapters and the CPUs. The
 * machine, the adapters and their usages are held by reference, and the destructor gives them all
 * back. Adapters and their usages sit in two lists matched by index, with the adapter names kept
 * beside them as an attribute. CPUs of all instances share one flat list, which cpuUsageOf cuts
 * apart.
 */
#include "model/job/NodeMachineUsage.h"

#include "model/core/ContextAttrAccess.h"
#include "model/machine/RSetReq.h"
#include "model/machine/ZvAdapter.h"
#include "model/machine/ZvAdapterUsage.h"
#include "model/machine/ZvMachine.h"

NodeMachineUsage *(*NodeMachineUsage::_allocFcn)() = nullptr;

NodeMachineUsage *NodeMachineUsage::allocate() { return _allocFcn ? _allocFcn() : new NodeMachineUsage(); }

NodeMachineUsage::NodeMachineUsage() : count(0), adapter_usages(0, 5), cpu_usages(0, 5) {}

NodeMachineUsage::~NodeMachineUsage() {
    while (adapters_.size()) removeAdapter(adapters_[0]);
    machine(nullptr);
}

void NodeMachineUsage::machine(ZvMachine *m) {
    if (m == machine_) return;
    // The new machine is referenced before the old one is released, and passing null just
    // releases.
    if (m) m->get_ref(nullptr);
    if (machine_) machine_->rel_ref(nullptr);
    machine_ = m;
}

ZvAdapter *NodeMachineUsage::adapterAt(int i) const {
    if (i < 0 || i >= adapters_.size()) return nullptr;
    const SimpleVector<ZvAdapter *> &v = adapters_;
    return v[i];
}

ZvAdapterUsage *NodeMachineUsage::adapterUsageAt(int i) const {
    if (i < 0 || i >= usages_.size()) return nullptr;
    const SimpleVector<ZvAdapterUsage *> &v = usages_;
    return v[i];
}

void NodeMachineUsage::addAdapter(ZvAdapter *adapter, ZvAdapterUsage *usage) {
    // Refusing a pair with either half missing keeps the two lists in step.
    if (!adapter || !usage) return;
    adapter->get_ref(nullptr);
    usage->get_ref(nullptr);
    adapters_.insert(adapter);
    usages_.insert(usage);
    adapter_usages.insert(adapter->adapterName());
}

bool NodeMachineUsage::removeAdapter(ZvAdapter *adapter) {
    for (int i = 0; i < adapters_.size(); i++) {
        if (adapters_[i] != adapter) continue;
        // Read before the removals, which shift the later entries down.
        ZvAdapterUsage *u = usages_[i];
        adapters_.remove(i);
        usages_.remove(i);
        // The name is looked up by value, not by index i, and one entry is dropped per adapter.
        // The references go last because the adapter's name is still read here.
        for (int k = 0; k < adapter_usages.size(); k++)
            if (adapter_usages[k] == adapter->adapterName()) {
                adapter_usages.remove(k);
                break;
            }
        u->rel_ref(nullptr);
        adapter->rel_ref(nullptr);
        return true;
    }
    return false;
}

namespace {
const ContextAttr kNodeMachineUsageAttrs[] = {
    ZV_ATTR(ZV_NMU_MACHINE, &NodeMachineUsage::machine_name),
    ZV_ATTR(ZV_NMU_COUNT, &NodeMachineUsage::count),
    ZV_ATTR(ZV_NMU_ADAPTER_USAGES, &NodeMachineUsage::adapter_usages),
    ZV_ATTR(ZV_NMU_CPUS, &NodeMachineUsage::cpu_usages),
};
}  // namespace

const ContextAttrTable NodeMachineUsage::attr_table = {
    kNodeMachineUsageAttrs, sizeof(kNodeMachineUsageAttrs) / sizeof(kNodeMachineUsageAttrs[0]), nullptr};

// A key that is not a string matches no record.
bool NodeMachineUsage::matches(Element *k) {
    string s;
    return k && k->type() == ZV_STRING_TYPE && k->to_string(s) == machine_name;
}

// A negative entry ends one instance's CPUs. With 0, 2, -1, 5, -1 in the list, k = 0 gives CPUs 0
// and 2, k = 1 gives CPU 5, and k = 2 finds no numbers and gives null. The result is a new object
// with a reference already taken for the caller.
CpuUsage *NodeMachineUsage::cpuUsageOf(int k) const {
    const Vector<int> &v = cpu_usages;
    int at = 0;
    for (int skip = k; skip > 0 && at < v.size(); at++)
        if (v[at] < 0) skip--;
    int highest = -1, end = at;
    for (; end < v.size() && v[end] >= 0; end++)
        if (v[end] > highest) highest = v[end];
    // No machine has more CPUs than that: a bigger number is no CPU of this one.
    if (k < 0 || highest < 0 || highest >= 65536) return nullptr;
    CpuUsage *u = new CpuUsage;
    u->get_ref(nullptr);
    // One bit more than the highest number, so CPU 5 needs six bits, 0 to 5.
    u->cpuBArray() = BitArray(highest + 1);
    for (int i = at; i < end; i++) u->cpuBArray().set(v[i]);
    return u;
}
