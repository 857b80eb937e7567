// The machine's side of the what-if tracker: its counts take or give back their requirements in
// the current virtual space, and a change of its free task slots reaches every class on it, since
// a machine limits each of its classes by its own free slots.
#include <algorithm>

#include "ClassRec.h"
#include "cmMachine.h"
#include "machine/RunClassRec.h"
#include "sched/WhatIf.h"

namespace {

struct Spaces {
    int cur = ResourceAmountTime::currentVirtualSpace;
    int last = ResourceAmountTime::lastInterferingVirtualSpace;
    int n = ResourceAmountTime::numberVirtualSpaces;
    bool both() const { return cur == 0 && last > 0; }
};

// a/b: effective free slots of the class before/after in the current space; c/d the same in the
// last interfering space (when the current is 0 and a later one interferes).
void classUpdate(ClassRec *k, const Spaces &sp, int a, int b, int c, int d, bool take) {
    if (!k) return;
    using whatif::addChange;
    // The sign of a take; a give back is the mirror image.
    int sg = take ? 1 : -1;
    int moved = take ? std::max(0, a - b) : std::max(0, b - a);
    int movedL = take ? std::max(0, c - d) : std::max(0, d - c);
    bool flips = take ? (a >= 1 && b < 1) : (a < 1 && b >= 1);
    if (flips) {
        addChange(k->free_nodes, sp.cur, -sg);
        if (sp.cur + 1 < sp.n) addChange(k->free_nodes, sp.cur + 1, sg);
    }
    addChange(k->free_inits, sp.cur, -sg * moved);
    if (sp.last + 1 < sp.n) addChange(k->free_inits, sp.last + 1, sg * moved);
    if (sp.both()) {
        bool flipsL = take ? (c >= 1 && d < 1) : (c < 1 && d >= 1);
        if (flipsL) {
            addChange(k->free_nodes, sp.last, -sg);
            if (sp.last + 1 < sp.n) addChange(k->free_nodes, sp.last + 1, sg);
        }
        addChange(k->free_inits, sp.last, -sg * (movedL - moved));
        if (sp.last + 1 < sp.n) addChange(k->free_inits, sp.last + 1, sg * (movedL - moved));
    }
}

void moveVirtual(cmMachine *m, cmMachine::_cm_machine_type type, bool take) {
    ResourceAmountTime::touched(
        take ? "void cmMachine::decreaseVirtualResourcesByRequirements(_cm_machine_type)"
             : "void cmMachine::increaseVirtualResourcesByRequirements(_cm_machine_type)");
    if (type == cmMachine::SCHEDD_MACHINE) {
        whatif::applyCount(m->steps_scheduled, take);
        return;
    }
    if (type != cmMachine::EXEC_MACHINE) return;
    whatif::applyCount(m->steps_running, take);
    whatif::applyCount(m->exclusive_use, take);
    Spaces sp;
    auto freeAt = [m](int s) { return m->max_starters - m->tasks_running.valueAt(s); };
    int fb = freeAt(sp.cur), fbL = sp.both() ? freeAt(sp.last) : 0;
    whatif::applyCount(m->tasks_running, take);
    int fa = freeAt(sp.cur), faL = sp.both() ? freeAt(sp.last) : 0;
    auto classFree = [](RunClassRec *r, int s) { return r->max_count - r->count.valueAt(s); };
    auto update = [&](RunClassRec *r) {
        int cb = classFree(r, sp.cur), cbL = sp.both() ? classFree(r, sp.last) : 0;
        whatif::applyCount(r->count, take);
        int ca = classFree(r, sp.cur), caL = sp.both() ? classFree(r, sp.last) : 0;
        classUpdate(r->class_rec, sp, std::min(cb, fb), std::min(ca, fa), std::min(cbL, fbL),
                    std::min(caL, faL), take);
    };
    if (m->cur_run_class) update(m->cur_run_class);
    if (fb == fa && fbL == faL) return;
    for (auto &e : m->runclasspath) {
        RunClassRec *q = e.second;
        if (q == m->cur_run_class) continue;
        q->count.setRequirement(0);
        update(q);
    }
}

}  // namespace

void cmMachine::decreaseVirtualResourcesByRequirements(_cm_machine_type type) {
    moveVirtual(this, type, true);
}

void cmMachine::increaseVirtualResourcesByRequirements(_cm_machine_type type) {
    moveVirtual(this, type, false);
}

void cmMachine::resetTopDogStartClassConstraints() {
    top_dog_start_class_constraint = 0x7fffffff;
    for (auto &e : runclasspath) e.second->top_dog_limit = 0x7fffffff;
}
