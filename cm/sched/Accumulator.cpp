/*
 * Keeps the CPU and adapter usages reserved for a candidate machine under one owner at a time
 * while a placement is tried. Raw pointers enter through addUsages, travel with the move
 * assignment, and leave through assignUsages, scrubUsages or the take methods. Usages enter and
 * are consumed at the front but trimmed at the back, so list order decides which instance gets
 * which.
 */
#include "Accumulator.h"

#include <algorithm>

#include "cmMachine.h"
#include "log/dprintf.h"
#include "model/job/NodeMachineUsage.h"
#include "model/machine/RSetReq.h"
#include "model/machine/ZvAdapterUsage.h"
#include "model/machine/ZvSwitchAdapter.h"

void Machine_Allocation::scrubUsages() {
    // A negative num_tasks counts as zero and empties both lists. With num_tasks 2 and five usages
    // the last three are freed, so those addUsages put in most recently survive.
    size_t keep = num_tasks > 0 ? static_cast<size_t>(num_tasks) : 0;
    while (cpu_usages.size() > keep) cpu_usages.pop_back();
    while (adapter_usages.size() > keep) adapter_usages.pop_back();
}

std::vector<std::unique_ptr<CpuUsage>> Machine_Allocation::takeCpuUsages() {
    // Swapping with an empty local leaves the member empty, so later trimming or destruction
    // cannot free what the caller now owns.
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
    // A negative n would turn into a huge size_t, so the lists get zero entries then, while
    // max_nodes keeps n as given.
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

Machine_Allocation &Machine_Allocation::operator=(Machine_Allocation &&src) {
    // Without this check a self-assignment would reach the clear calls below and lose the usages.
    if (this == &src) return *this;
    machine = src.machine;
    num_tasks = src.num_tasks;
    rset_tasks = src.rset_tasks;
    cpu_usages = std::move(src.cpu_usages);
    adapter_usages = std::move(src.adapter_usages);
    src.cpu_usages.clear();
    src.adapter_usages.clear();
    pref_level = src.pref_level;
    return *this;
}

void Machine_Allocation::addUsages(std::vector<CpuUsage *>::iterator cpu_first,
                                   std::vector<CpuUsage *>::iterator cpu_last,
                                   std::vector<ZvAdapterUsage *>::iterator adp_first,
                                   std::vector<ZvAdapterUsage *>::iterator adp_last,
                                   const int &rset_instances, const int &pref) {
    // Holding C and given A and B, the list becomes A, B, C. Each raw pointer gets its owner here,
    // so the caller must not delete it or pass it twice.
    std::vector<std::unique_ptr<CpuUsage>> cpus;
    for (auto i = cpu_first; i != cpu_last; ++i) cpus.emplace_back(*i);
    for (std::unique_ptr<CpuUsage> &u : cpu_usages) cpus.push_back(std::move(u));
    cpu_usages = std::move(cpus);
    std::vector<std::unique_ptr<ZvAdapterUsage>> adps;
    for (auto i = adp_first; i != adp_last; ++i) adps.emplace_back(*i);
    for (std::unique_ptr<ZvAdapterUsage> &u : adapter_usages) adps.push_back(std::move(u));
    adapter_usages = std::move(adps);
    rset_tasks = rset_instances;
    pref_level = pref;
}

void Machine_Allocation::assignUsages(NodeMachineUsage *usage, int count) {
    if (!usage || count <= 0) return;
    size_t n = static_cast<size_t>(count);
    if (!cpu_usages.empty()) {
        // The node's use lists each instance's CPUs, instances apart by -1.
        usage->cpu_usages.clear();
        // Instances on CPUs 0, 1 and on CPU 4 give 0, 1, -1, 4, -1: the last one is closed by -1
        // too.
        for (size_t k = 0; k < n && k < cpu_usages.size(); k++) {
            const BitArray &b = cpu_usages[k]->cpuBArray();
            for (int i = b.next_one(0); i >= 0; i = b.next_one(i + 1)) usage->cpu_usages.insert(i);
            usage->cpu_usages.insert(-1);
        }
        // Only CPU numbers were copied, so the objects are freed here; min keeps the range inside
        // the list when count exceeds what is held.
        cpu_usages.erase(cpu_usages.begin(),
                         cpu_usages.begin() + static_cast<long>(std::min(n, cpu_usages.size())));
    }
    if (adapter_usages.empty()) return;
    for (size_t k = 0; k < n && k < adapter_usages.size(); k++) {
        ZvAdapterUsage *old = adapter_usages[k].get();
        ZvSwitchAdapter *found = nullptr;
        // The machine lists its switch adapters themselves: the one of the usage's name.
        for (int i = 0; machine && i < machine->adapters().size() && !found; i++) {
            ZvAdapter *a = machine->adapters()[i];
            if (a->sub_type() == ZV_SWITCHADAPTER_TYPE && a->adapterName() == old->adapterName())
                found = dynamic_cast<ZvSwitchAdapter *>(a);
        }
        if (!found) continue;
        // The old usage stays owned by this allocation and is freed by the erase below, so the
        // node gets a fresh reference-counted copy.
        ZvAdapterUsage *u = new ZvAdapterUsage();
        u->adapterName(old->adapterName());
        u->protocol(old->protocol());
        u->interfaceAddress(old->interfaceAddress());
        u->exclusive(old->exclusive());
        u->instance(old->instance());
        u->window(old->window());
        u->memory(old->memory());
        u->rcxtBlocks(old->rcxtBlocks());
        usage->addAdapter(found, u);
        u->rel_ref(nullptr);
        dprintfx(D_FULLDEBUG, 0, "AFNT :#Machine_Alocation# added AU to machine usage of machine %s AU=%s \n",
                 machine->name().c_str(), u->protocol().c_str());
    }
    adapter_usages.erase(adapter_usages.begin(),
                         adapter_usages.begin() + static_cast<long>(std::min(n, adapter_usages.size())));
}
