// The negotiator's record of one class: its stanza's limits (maxjobs: steps running at once), its
// step counts and its START_CLASS and PREEMPT_CLASS rules.
#ifndef ZV_CM_CLASSREC_H
#define ZV_CM_CLASSREC_H

#include <set>
#include <string>
#include <vector>

#include "AuxClassRec.h"
#include "LimitRec.h"

// The step priority order: higher q_sysprio first, then the earlier order date, then arrival.
struct StepPrioOrder {
    bool operator()(const cmStep *a, const cmStep *b) const;
};

class ClassRec : public LimitRec {
public:
    explicit ClassRec(const string &name) : LimitRec(name) { readLimits(); }
    void readLimits() override;

    struct StartClassRec {
        std::string name;  // a class, or "allclasses"
        int limit;         // the rule holds while fewer than limit such tasks run
    };
    struct PreemptClassRec {
        std::string name;
        int type;    // 0 ALL, 1 ENOUGH
        int method;  // 0 suspend ... 4 vacate with user hold
    };
    std::vector<StartClassRec> start_rules;
    std::vector<PreemptClassRec> preempt_rules;

    // The class's waiting steps in priority order, and whether they changed since the last cycle
    // (both under "Update Queues").
    std::set<cmStep *, StepPrioOrder> idle_steps;
    bool scan = false;
    // The class's steps in the not-queued state, in the system order.
    StepQueue not_queued{StepQueue::SYSTEM_ORDER};
};

#endif
