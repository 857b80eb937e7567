// 119: the job classes as the machines' run policies give them: for each class its slots in all
// and free, summed over the machines heard from, and which limit held each down; four vectors
// (names, maximum, free, constraints) and the ending integer.
#ifndef ZV_CM_QUERYCLASSES_H
#define ZV_CM_QUERYCLASSES_H

#include <string>
#include <vector>

#include "UserCommand.h"
#include "stream/Vector.h"

class cmMachine;

// The sums of the class query: four vectors parallel by index, a class's entry made when a machine
// first names it.
struct ClassSlotSums {
    // Constraint bits of a class.
    enum { FREE_BY_MAX_STARTERS = 0x1, MAX_BY_MAX_STARTERS = 0x2, FREE_BY_MAXJOBS = 0x4 };

    // One run class of one machine as read under the machine's lock.
    struct MachineClass {
        std::string name;
        int slots;   // K: configured on the machine
        int in_use;  // U: initiators of the class in use there
        bool drained;
    };
    struct MachineView {
        bool counted = false;  // false: down or without run policy
        bool blocked = false;
        int max_starters = 0x7fffffff;  // S
        int in_use = 0;                 // R
        std::vector<MachineClass> classes;
    };

    // Adds one machine's classes; the class limits come from the negotiator's class records (the
    // caller holds "Update Queues" and no machine lock).
    void add(const MachineView &v);

    Vector<string> class_names;
    Vector<int> free_slots;
    Vector<int> maximum_slots;
    Vector<int> constraints;
    bool class_query = false;
    std::vector<std::string> classlist;
};

class QueryClassesInboundTransaction : public UserCommand {
public:
    QueryClassesInboundTransaction(ZvStream &s, ZvMachine *m) : UserCommand(s, m) {}
    void set_thread_control() override;
    int do_command() override;

    // What one machine adds, read under its shared lock.
    static ClassSlotSums::MachineView readMachine(cmMachine *m);
    void AddMachineClasses(const ClassSlotSums::MachineView &v) { sums.add(v); }

    ClassSlotSums sums;
};

#endif
