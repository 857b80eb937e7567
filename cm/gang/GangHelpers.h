// Small helpers the gang sources share: machine locks, a step's node list, freeing an
// attempt's slot chains.
#ifndef ZV_CM_GANG_GANGHELPERS_H
#define ZV_CM_GANG_GANGHELPERS_H

#include <algorithm>
#include <vector>

#include "cmMachine.h"
#include "cmStep.h"
#include "log/dprintf.h"
#include "model/job/Node.h"
#include "sched/Accumulator.h"
#include "sched/Backfill.h"

namespace gang {

// The machine's lock traces its own requests and releases: the gang code adds no second line.
inline void lockMachine(cmMachine *m, const char *who) { m->machineLock(who); }

inline void unlockMachine(cmMachine *m, const char *who) { m->machineUnlock(who); }

inline std::vector<Node *> nodesOf(cmStep *s) {
    std::vector<Node *> v;
    if (!s->nodes) return v;
    UiLink<Node> *nc = nullptr;
    for (Node *n = s->getFirstNode(nc); n; n = s->nodes->next(nc)) v.push_back(n);
    return v;
}

inline void freeSlots(Accumulator *a) {
    for (Slot *&s : a->slot_list) {
        if (s) s->delete_list();
        s = nullptr;
    }
    std::fill(a->num_slot.begin(), a->num_slot.end(), 0);
}

}  // namespace gang

#endif
