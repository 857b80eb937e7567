/*
 * Collects the dispatch usages of one machine, taking a reference on each as it is added and
 * giving it back on destruction.
 */
#include "model/job/MachineUsage.h"

#include "log/dprintf.h"
#include "model/job/DispatchUsage.h"

MachineUsage::MachineUsage(const string &machine_name) : machine_name_(machine_name), usages_(0, 5) {}

MachineUsage::~MachineUsage() {
    for (int i = 0; i < usages_.size(); i++) usages_[i]->rel_ref(nullptr);
}

void MachineUsage::addDispatchUsage(DispatchUsage *usage) {
    if (!usage) return;
    int n = usage->get_ref(nullptr);
    dprintfx(D_LOCKING, 0, "%s: DispatchUsage reference count incremented to %d\n", __PRETTY_FUNCTION__, n);
    usages_.insert(usage);
}

// The pointer comes without a new reference; an index out of range gives null.
DispatchUsage *MachineUsage::dispatchUsageAt(int i) const {
    if (i < 0 || i >= usages_.size()) return nullptr;
    const SimpleVector<DispatchUsage *> &v = usages_;
    return v[i];
}
