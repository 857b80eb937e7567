// Small helpers the gang sources share: machine locks, a step's node list, freeing an
// attempt's slot chains.
#ifndef ZV_CM_GANG_GANGHELPERS_H
#define ZV_CM_GANG_GANGHELPERS_H

#include <algorithm>
#include <vector>

#include "ClassRec.h"
#include "cmMachine.h"
#include "cmStep.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "log/dprintf.h"
#include "model/job/Node.h"
#include "model/job/StepVars.h"
#include "model/job/Task.h"
#include "sched/Accumulator.h"
#include "sched/Backfill.h"
#include "thread/LockOrder.h"

namespace gang {

// The machine's lock traces its own requests and releases: the gang code adds no second line.
inline void lockMachine(cmMachine *m, const char *who) { m->machineLock(who); }

inline void unlockMachine(cmMachine *m, const char *who) { m->machineUnlock(who); }

// A step's write lock, traced; again: the thread holds another step's lock already.
inline void lockStep(cmStep *s, const char *who, bool again = false) {
    dprintfx(D_LOCKING, 0, "%s: Attempting to lock Step %s for write, value = %d\n", who, s->id().c_str(), 1);
    LockOrder::acquire(LockOrder::STEP, who, again);
    s->contextLock();
    dprintfx(D_LOCKING, 0, "%s: Got Step write lock, value = %d\n", who, 0);
}
inline void unlockStep(cmStep *s, const char *who) {
    dprintfx(D_LOCKING, 0, "%s: Releasing lock on Step %s , value = %d\n", who, s->id().c_str(), 0);
    s->contextUnLock();
    LockOrder::release(LockOrder::STEP);
}

inline int blockingKind(cmStep *s) {
    StepVars *sv = s->stepVars();
    return sv ? sv->blocking : 0;
}
inline int blockingFactor(cmStep *s) {
    StepVars *sv = s->stepVars();
    return sv ? sv->blocking_factor : 0;
}

inline std::vector<Node *> nodesOf(cmStep *s) {
    std::vector<Node *> v;
    if (!s->nodes) return v;
    UiLink<Node> *nc = nullptr;
    for (Node *n = s->getFirstNode(nc); n; n = s->nodes->next(nc)) v.push_back(n);
    return v;
}

// The machine's consumables can serve one instance of the node at the level.
inline bool resourcesFit(Node *node, cmMachine *m, int level) {
    if (!node) return true;
    // A node that names no consumable sets none aside anywhere: nothing to resolve or undo.
    bool names = false;
    UiLink<Task> *tc = nullptr;
    for (Task *t = node->getFirstTask(tc); t && !names; t = node->tasks->next(tc))
        names = t->resource_names.size() > 0;
    if (!names) return true;
    ZvCluster *cl = ZvConfig::this_cluster;
    if (!cl) return true;
    cl->initializeResourceReqState(node, 0);
    int r = cl->resolveResources(node, 0, m, level, 0);
    cl->undoResolveResources(node, m, level, 0);
    return r >= 0;
}

// How many instances of the node the consumables allow at the level: the floating ones first
// (unless not asked) and, when they allow any, the machine's (INT_MAX: no bound). Nothing stays
// set aside.
inline int resourcesHowMany(Node *node, cmMachine *m, int level, bool floating = true) {
    const int unbounded = 2147483647;
    if (!node) return unbounded;
    bool names = false;
    UiLink<Task> *tc = nullptr;
    for (Task *t = node->getFirstTask(tc); t && !names; t = node->tasks->next(tc))
        names = t->resource_names.size() > 0;
    if (!names) return unbounded;
    ZvCluster *cl = ZvConfig::this_cluster;
    if (!cl) return unbounded;
    cl->initializeResourceReqState(node, 0);
    auto count = [&](Context *ctx) {
        int n = 0;
        // A count past the bound is as good as none.
        for (; n < 4096; n++) {
            int r = cl->resolveResources(node, 0, ctx, level, 0);
            if (r < 0) break;
            if (r == 0) {
                n = unbounded;
                break;
            }
        }
        cl->undoResolveResources(node, ctx, level, 0);
        return n;
    };
    int n = floating ? count(nullptr) : unbounded;
    if (n > 0) n = std::min(n, count(m));
    return n;
}

// The class asks for its steps' master on a master-only machine (the configured flag backfill
// reads too).
inline bool masterRequired(cmStep *s) {
    return s->class_rec && (s->class_rec->flags & ClassRec::MASTER_REQUIRED);
}
inline bool masterOnly(cmMachine *m) { return m->has(cmMachine::MASTER_EXCLUSIVE); }
// Whether the machine may serve node j of the step: a master-only machine serves only node 0 of a
// step that needs a master, and a step whose master group (node 0 of a geometry) needs one gives it
// no other machine.
inline bool serves(cmStep *s, cmMachine *m, int j) {
    const bool master = masterRequired(s);
    if (masterOnly(m)) return master && j == 0;
    return !(master && j == 0 && s->hasTaskGeometry());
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
