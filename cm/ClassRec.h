// The negotiator's record of one class: its stanza's limits (maxjobs: steps running at once), its
// step counts and its START_CLASS and PREEMPT_CLASS rules.
#ifndef ZV_CM_CLASSREC_H
#define ZV_CM_CLASSREC_H

#include <map>
#include <set>
#include <string>
#include <vector>

#include "AuxClassRec.h"
#include "LimitRec.h"

// The step priority order: higher q_sysprio first, then the earlier order date, then arrival.
struct StepPrioOrder {
    bool operator()(const cmStep *a, const cmStep *b) const;
};

class cm;

class ClassRec : public LimitRec {
public:
    enum : unsigned int { MASTER_REQUIRED = 1 };

    explicit ClassRec(const string &name);
    void readLimits() override;
    // The START_CLASS entries take the records the class tree holds for their names; a name
    // without one (or "allclasses") takes none, and no record is made for it. The caller holds
    // the tree's lock.
    void resolveStartClass(const std::map<std::string, ClassRec *> &tree);
    // The names of the PREEMPT_CLASS entries of each record of work take the records the tree
    // holds for them; a name without one gets a record, whose own names are then looked up in
    // turn (a worklist, not a recursion: rules may name each other or their own class). Only the
    // exact word "allclasses" names no class. The caller holds the tree's lock.
    static void resolvePreemptClass(std::vector<ClassRec *> work, std::map<std::string, ClassRec *> &tree);
    // A re-read: the limits and rules again; a changed master-node requirement stamps the waiting
    // steps. The caller holds "Update Queues".
    void reconfig(cm &c);
    // Stamps the class and each of its waiting steps for a rescan (under "Update Queues").
    void rescan_class(cm &c);
    void set_scan_off() { scan = false; }

    struct StartClassRec {
        std::string name;         // a class, or "allclasses"
        int limit;                // the rule holds while fewer than limit such tasks run
        ClassRec *cls = nullptr;  // the record of name, when it had one at the read
    };
    unsigned int flags = 0;
    // The machine domain of the class: classes that share machines (numbered at start-up).
    int domain = 0;
    // Machines with a free initiator of the class and its free initiators (the backfill cycle
    // counts them; the inventory log prints them).
    // Availability counts: a later space bounds them by its minimum.
    ResourceAmount<int> free_nodes{0, 0};
    ResourceAmount<int> free_inits{0, 0};
    // Set at each backfill cycle's start: the domain is open to the gang scheduler, and the
    // position of the last waiting step that may preempt the class (filled later in the cycle).
    int domain_open = 1;
    int last_preemptor_position = 0;
    struct PreemptClassRec {
        std::string name;
        int type;                 // 0 ALL, 1 ENOUGH
        int method;               // 0 suspend ... 4 vacate with user hold
        int position = 0;         // its place in the rule, 0 first ("preemption_priority")
        ClassRec *cls = nullptr;  // the record of name; none for "allclasses"
    };
    std::vector<StartClassRec> start_rules;
    std::vector<PreemptClassRec> preempt_rules;

    // The class's waiting steps in priority order, and whether they changed since the last cycle
    // (both under "Update Queues").
    std::set<cmStep *, StepPrioOrder> idle_steps;
    bool scan = false;
    // The class's steps in the not-queued state, in the system order.
    StepQueue not_queued{StepQueue::SYSTEM_ORDER};

private:
    bool masterRequired() const;
};

// Lists the start rule of the step's class in the log.
void PrintStartExprList(cmStep *step);

#endif
