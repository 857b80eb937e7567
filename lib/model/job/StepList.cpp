/*
 * Keeps each step's job pointer in line with the list's owner and carries the list's order and
 * counter along with its items. Attribute codes it does not handle itself go to ContextList.
 */
#include "model/job/StepList.h"

#include "stream/ZvStream.h"

StepList *(*StepList::_allocFcn)() = nullptr;

StepList *StepList::allocate() { return _allocFcn ? _allocFcn() : new StepList(); }

// Reaches the steps already in the list; later ones get the job through actionOnInsert, so the
// owner may be set before or after filling.
void StepList::owner(Job *j) {
    owner_ = j;
    UiLink<Step> *cur = nullptr;
    for (Step *s = first(cur); s; s = next(cur)) s->job(j);
}

void StepList::actionOnInsert(Step *s) { s->job(owner_); }

bool StepList::encode(ZvStream &s) {
    return route_variable(s, ZV_STEPLIST_ORDER) && route_variable(s, ZV_STEPLIST_COUNTER) &&
           ContextList<Step>::encode(s);
}

Element *StepList::fetch(ZV_Specification spec) {
    if (spec == ZV_STEPLIST_ORDER) return Element::allocate_int(order);
    if (spec == ZV_STEPLIST_COUNTER) return Element::allocate_int(counter);
    if (spec == ZV_STEPLIST_COUNT) return Element::allocate_int(count());
    return ContextList<Step>::fetch(spec);
}

bool StepList::insert(ZV_Specification spec, Element *e) {
    if (spec == ZV_STEPLIST_ORDER || spec == ZV_STEPLIST_COUNTER) {
        int v = 0;
        // A null or non-integer element leaves the old value in place and still counts as handled.
        if (e && e->to_int(v)) (spec == ZV_STEPLIST_ORDER ? order : counter) = v;
        zv_release_element(e);
        return true;
    }
    return ContextList<Step>::insert(spec, e);
}
