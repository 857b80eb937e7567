#include "model/job/NodeMachineUsage.h"

#include "model/core/ContextAttrAccess.h"

NodeMachineUsage *(*NodeMachineUsage::_allocFcn)() = nullptr;

NodeMachineUsage *NodeMachineUsage::allocate() { return _allocFcn ? _allocFcn() : new NodeMachineUsage(); }

NodeMachineUsage::NodeMachineUsage()
    : count(0), adapter_usages(0, 5), cpu_usages(0, 5) {
}

NodeMachineUsage::~NodeMachineUsage() {
}

namespace {
const ContextAttr kNodeMachineUsageAttrs[] = {
    ZV_ATTR(ZV_NMU_MACHINE, &NodeMachineUsage::machine_name),
    ZV_ATTR(ZV_NMU_COUNT, &NodeMachineUsage::count),
    ZV_ATTR(ZV_NMU_ADAPTER_USAGES, &NodeMachineUsage::adapter_usages),
    ZV_ATTR(ZV_NMU_CPUS, &NodeMachineUsage::cpu_usages),
};
}  // namespace

const ContextAttrTable NodeMachineUsage::attr_table = {kNodeMachineUsageAttrs, sizeof(kNodeMachineUsageAttrs) / sizeof(kNodeMachineUsageAttrs[0]), nullptr};

bool NodeMachineUsage::matches(Element *k) {
    string s;
    return k && k->type() == ZV_STRING_TYPE && k->to_string(s) == machine_name;
}
