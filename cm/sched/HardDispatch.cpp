// The backfill cycle's bookkeeping that needs no placement: which waiting steps a step further on
// in the cycle's order may preempt.
#include <map>

#include "ClassRec.h"
#include "Hard.h"
#include "cm.h"
#include "cmStep.h"
#include "log/dprintf.h"
#include "thread/LockOrder.h"

namespace {
void lockStep(cmStep *s, const char *who) {
    LockOrder::acquire(LockOrder::STEP, who);
    dprintfx(D_LOCKING, 0, "%s: Attempting to lock Step %s for write, value = %d\n", who, s->id().c_str(),
             s->objectLock().value());
    s->objectLock().p();
    dprintfx(D_LOCKING, 0, "%s: Got Step write lock, value = %d\n", who, s->objectLock().value());
}
void unlockStep(cmStep *s, const char *who) {
    dprintfx(D_LOCKING, 0, "%s: Releasing lock on Step %s , value = %d\n", who, s->id().c_str(),
             s->objectLock().value());
    s->objectLock().v();
    LockOrder::release(LockOrder::STEP);
}
}  // namespace

void Hard::computeStepPreemptDependencies() {
    const char *who = "void Hard::computeStepPreemptDependencies()";
    cm *c = cm::thecm;
    // The cycle's order: the system-preempted steps, then the global wait queue.
    std::vector<cmStep *> order = c->systemPreempted();
    std::vector<cmStep *> waiting = c->globalWaiting();
    order.insert(order.end(), waiting.begin(), waiting.end());
    std::map<const ClassRec *, size_t> last_preemptor;
    size_t all = 0;
    for (size_t k = 1; k <= order.size(); k++) {
        cmStep *s = order[k - 1];
        lockStep(s, who);
        if (s->class_rec)
            for (const ClassRec::PreemptClassRec &r : s->class_rec->preempt_rules) {
                if (r.name == "allclasses")
                    all = k;
                else if (!r.cls)
                    dprintfx(D_ALWAYS, 0, "BF PR: computeStepPreemptDependencies() ERROR %s *pclass==NULL for %s!\n",
                             s->id().c_str(), r.name.c_str());
                else
                    last_preemptor[r.cls] = k;
            }
        unlockStep(s, who);
    }
    for (size_t k = 1; k <= order.size(); k++) {
        cmStep *s = order[k - 1];
        lockStep(s, who);
        auto it = last_preemptor.find(s->class_rec);
        size_t pos = it == last_preemptor.end() ? 0 : it->second;
        s->preempt_dependency = k < pos || k < all;
        unlockStep(s, who);
    }
}
