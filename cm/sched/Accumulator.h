// One placement attempt of one step (Accumulator) and the machines it chose per node
// (Machine_Allocation). Per-node arrays are sized by the step's total task count, so none grows
// while an attempt is filled.
#ifndef ZV_CM_SCHED_ACCUMULATOR_H
#define ZV_CM_SCHED_ACCUMULATOR_H

#include <cstddef>
#include <memory>
#include <vector>

#include "sched/Recycled.h"

class CpuUsage;
class NodeMachineUsage;
class Slot;
class ZvAdapterUsage;
class cmMachine;
class cmStep;

// One machine chosen for one node. It owns the usages reserved for the instances until they go to
// the step's node (takeCpuUsages/takeAdapterUsages); whatever is left when it is destroyed, as after
// a failed attempt, is freed with it.
class Machine_Allocation {
public:
    Machine_Allocation() = default;
    Machine_Allocation(const Machine_Allocation &) = delete;
    Machine_Allocation &operator=(const Machine_Allocation &) = delete;
    // The copy a placement keeps of a candidate: machine, tasks, resource-set instances and
    // preference level; the usages move (one owner), max_tasks stays.
    Machine_Allocation &operator=(Machine_Allocation &&src);
    // One per candidate machine of every placement attempt: recycled (Recycled.h).
    static void *operator new(std::size_t n) {
        return n == sizeof(Machine_Allocation) ? Recycled<sizeof(Machine_Allocation)>::take()
                                               : ::operator new(n);
    }
    static void operator delete(void *p, std::size_t n) {
        if (n == sizeof(Machine_Allocation))
            Recycled<sizeof(Machine_Allocation)>::give(p);
        else
            ::operator delete(p);
    }

    // Takes the usages of the ranges (owning them from now on) before those already held, in the
    // ranges' order; then the resource-set instances and the preference level.
    void addUsages(std::vector<CpuUsage *>::iterator cpu_first, std::vector<CpuUsage *>::iterator cpu_last,
                   std::vector<ZvAdapterUsage *>::iterator adp_first,
                   std::vector<ZvAdapterUsage *>::iterator adp_last, const int &rset_instances,
                   const int &pref);
    // Hands the usages of count instances to the node's use of the machine: the CPUs replace
    // what it lists, each adapter usage goes to the adapter of its name. The rest stay here for
    // the node's next use of the machine.
    void assignUsages(NodeMachineUsage *usage, int count);

    // Drops the usages beyond num_tasks, the CPU usages first.
    void scrubUsages();
    // Hands the usages over (the allocation keeps none).
    std::vector<std::unique_ptr<CpuUsage>> takeCpuUsages();
    std::vector<std::unique_ptr<ZvAdapterUsage>> takeAdapterUsages();

    cmMachine *machine = nullptr;
    int max_tasks = 0;
    int num_tasks = 1;
    int rset_tasks = 0;  // instances the machine's resource sets have room for
    int pref_level = 0;  // below -1: only as a non-preferred machine
    std::vector<std::unique_ptr<CpuUsage>> cpu_usages;
    std::vector<std::unique_ptr<ZvAdapterUsage>> adapter_usages;
    int mcm_value = 0;
};

class Accumulator {
public:
    explicit Accumulator(int max_nodes);
    ~Accumulator();
    Accumulator(const Accumulator &) = delete;
    Accumulator &operator=(const Accumulator &) = delete;

    // Applies the member operation to every allocation of the run lists (not the non-preferred
    // ones); 0 always.
    template <class F>
    int traverseMachineAllocations(F &f) {
        for (int i = 0; i < max_nodes && i < static_cast<int>(run_list.size()); i++)
            for (std::unique_ptr<Machine_Allocation> &a : run_list[static_cast<size_t>(i)]) f(a.get());
        return 0;
    }

    void incrementTaskCount(int n) { task_count += n; }
    int taskCount() const { return task_count; }
    void setTaskCount(int n) { task_count = n; }

    // Per node position (max_nodes entries each).
    std::vector<std::vector<std::unique_ptr<Machine_Allocation>>> run_list;
    std::vector<std::vector<std::unique_ptr<Machine_Allocation>>> non_pref_list;
    std::vector<Slot *> slot_list;  // not owned: the filler deletes its lists
    std::vector<std::vector<int>> cpu_list;
    std::vector<int> num_slot;
    std::vector<int> additional_needed;
    std::vector<int> non_pref_seq;  // by machine index
    int master = 0;
    int worker = 0;
    int top_row = 0;
    int mpl_id = 0;
    std::vector<cmStep *> preempt_steps;  // not owned
    int fabric = 0;
    int task_count = 0;
    int max_nodes = 0;
};

// A member operation of an allocation taking no argument, as traverseMachineAllocations applies it.
template <class T, class R, class M>
struct GenericFunctor {
    M op;
    explicit GenericFunctor(M m) : op(m) {}
    R operator()(T *t) { return (t->*op)(); }
};
using AllocationOp = GenericFunctor<Machine_Allocation, void, void (Machine_Allocation::*)()>;

#endif
