// Applying a prepared requirement to an amount in the current virtual space: the change holds in
// the spaces from the current through the last interfering one and is undone at the one after.
#ifndef ZV_CM_SCHED_WHATIF_H
#define ZV_CM_SCHED_WHATIF_H

#include "model/machine/ResourceAmount.h"
#include "model/machine/ResourceAmountTime.h"

namespace whatif {

// Adds d to the change of space s (spaces past the end grow on use).
template <class T, class P>
void addChange(ResourceAmount<T, P> &a, int s, T d) {
    if (s >= 0) a.setChange(s, a.change(s) + d);
}

// take: a use count grows by r (an availability count shrinks); give back: the mirror image.
template <class T, class P>
void apply(ResourceAmount<T, P> &a, T r, bool take) {
    int cur = ResourceAmountTime::currentVirtualSpace;
    int last = ResourceAmountTime::lastInterferingVirtualSpace;
    int n = ResourceAmountTime::numberVirtualSpaces;
    T d = r;
    if (take != (a.maximumBound() != 0)) d = T() - r;
    addChange(a, cur, d);
    if (last + 1 < n) addChange(a, last + 1, T() - d);
}

// A count's requirement; a negative one (preempted steps subtracted) moves nothing.
inline void applyCount(ResourceAmount<int> &a, bool take) {
    int r = a.requirement();
    apply(a, r > 0 ? r : 0, take);
}

// A consumable's requirement, with its sign.
template <class U, class S>
void applySigned(ResourceAmount<U, S> &a, bool take) {
    apply(a, static_cast<U>(a.requirement()), take);
}

}  // namespace whatif

#endif
