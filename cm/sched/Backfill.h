// Planning records of the backfill and gang cycles: the top dog's reservation (Backfill), future
// machine slots (Slot), running steps as future sources of initiators (Step_Task) and candidate
// machines by free task slots (Machine_Tasks). They live within one cycle on the negotiate thread,
// under the cycle's locks; none is sent or stored.
#ifndef ZV_CM_SCHED_BACKFILL_H
#define ZV_CM_SCHED_BACKFILL_H

#include <cstddef>
#include <memory>
#include <vector>

#include "sched/Recycled.h"
#include "util/BitArray.h"

class ClassRec;
class GroupRec;
class UserRec;
class cmMachine;
class cmStep;

// The machines reserved for the top dog, per node position, and what later steps are tested
// against (its records and job queue daemon machine).
class Backfill {
public:
    // max_nodes from the top dog's total task count; bits: the negotiator's machine indexes.
    Backfill(int max_nodes, int bits);
    ~Backfill();
    Backfill(const Backfill &) = delete;
    Backfill &operator=(const Backfill &) = delete;
    // New, all-clear maps for another top dog of the cycle.
    void reallocate_vector_map_to_run(int max_nodes, int bits);

    std::vector<BitVector *> vector_map;  // owned
    UserRec *user_rec = nullptr;
    cmStep *step = nullptr;
    cmMachine *schedd_machine = nullptr;
    GroupRec *group_rec = nullptr;
    ClassRec *class_rec = nullptr;
    int delay_time = 0;
    int mpl = -1;
    int max_nodes = 0;

private:
    void allocate(int max_nodes, int bits);
    void release();
};

// A machine that can take one more instance of the step at a time (0: now). Lists are singly
// linked, kept in ascending time by order_insert, owned by whoever holds the head.
class Slot {
public:
    Slot() = default;
    Slot(int index, cmMachine *m, int t) : machine_index(index), machine(m), time(t) {}
    // One per busy machine of every top dog's attempt: recycled (Recycled.h).
    static void *operator new(std::size_t n) {
        return n == sizeof(Slot) ? Recycled<sizeof(Slot)>::take() : ::operator new(n);
    }
    static void operator delete(void *p, std::size_t n) {
        if (n == sizeof(Slot))
            Recycled<sizeof(Slot)>::give(p);
        else
            ::operator delete(p);
    }
    // Links this slot before the first one with a later time (equal times keep insertion order).
    void order_insert(Slot **head);
    // The chain order_insert of each slot in turn makes, in one pass over the chain.
    static void order_insert_all(Slot **head, std::vector<Slot *> &slots);
    // Deletes this slot and every slot after it.
    void delete_list();
    // Unlinks and deletes the first slot of that machine; nothing when there is none.
    static void find_delete(Slot **head, cmMachine *machine);
    // Keeps the slots at positions 0..bound (one at least), deletes the rest and answers how many
    // it deleted. The list must not be empty.
    static int within_bound(Slot **head, int bound);

    int machine_index = -1;
    cmMachine *machine = nullptr;
    int time = 0;
    int prefer = 0;
    Slot *next = nullptr;
};

// A step running on a machine: when it ends its initiators come free. Ascending end_time.
class Step_Task {
public:
    void order_insert(Step_Task **head);
    void delete_list();

    int initiators = 0;
    int end_time = 0;
    int same_class = 0;
    cmStep *step = nullptr;
    Step_Task *next = nullptr;
    int all_resolved = 0;
};

class Machine_Allocation;

// A candidate machine with its free task slots. Descending free_task_slots; delete_list leaves the
// allocation to the caller.
class Machine_Tasks {
public:
    void order_insert(Machine_Tasks **head);
    void delete_list();

    int free_task_slots = 0;
    cmMachine *machine = nullptr;
    Machine_Allocation *allocation = nullptr;
    Machine_Tasks *next = nullptr;
};

#endif
