// One placement attempt of one step (Accumulator) and the machines it chose per node
// (Machine_Allocation). Per-node arrays are sized by the step's total task count, so none grows
// while an attempt is filled.
#ifndef ZV_CM_SCHED_ACCUMULATOR_H
#define ZV_CM_SCHED_ACCUMULATOR_H

#include <memory>
#include <vector>

class CpuUsage;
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

    // Drops the usages beyond num_tasks, the CPU usages first.
    void scrubUsages();
    // Hands the usages over (the allocation keeps none).
    std::vector<std::unique_ptr<CpuUsage>> takeCpuUsages();
    std::vector<std::unique_ptr<ZvAdapterUsage>> takeAdapterUsages();

    cmMachine *machine = nullptr;
    int max_tasks = 0;
    int num_tasks = 1;
    int rset_tasks = 0;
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

#endif
