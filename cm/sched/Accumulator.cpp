#include "Accumulator.h"

#include "log/dprintf.h"
#include "model/machine/RSetReq.h"
#include "model/machine/ZvAdapterUsage.h"

void Machine_Allocation::scrubUsages() {
    size_t keep = num_tasks > 0 ? static_cast<size_t>(num_tasks) : 0;
    while (cpu_usages.size() > keep) cpu_usages.pop_back();
    while (adapter_usages.size() > keep) adapter_usages.pop_back();
}

std::vector<std::unique_ptr<CpuUsage>> Machine_Allocation::takeCpuUsages() {
    std::vector<std::unique_ptr<CpuUsage>> u;
    u.swap(cpu_usages);
    return u;
}

std::vector<std::unique_ptr<ZvAdapterUsage>> Machine_Allocation::takeAdapterUsages() {
    std::vector<std::unique_ptr<ZvAdapterUsage>> u;
    u.swap(adapter_usages);
    return u;
}

Accumulator::Accumulator(int n) : max_nodes(n) {
    dprintfx(D_FULLDEBUG, 0, "max_nodes from totalTasks requested %d \n", n);
    size_t k = n > 0 ? static_cast<size_t>(n) : 0;
    run_list.resize(k);
    non_pref_list.resize(k);
    slot_list.assign(k, nullptr);
    cpu_list.resize(k);
    num_slot.assign(k, 0);
    additional_needed.assign(k, 0);
}

// The allocations of both lists go with the attempt; the steps to preempt and the slots do not.
Accumulator::~Accumulator() = default;
