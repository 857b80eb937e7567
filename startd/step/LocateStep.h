// The step of an id in a set kept in ascending id order (the steps of one node, a time slice's).
#ifndef ZV_STARTD_STEP_LOCATESTEP_H
#define ZV_STARTD_STEP_LOCATESTEP_H

#include "util/Set.h"
#include "util/zvtext.h"

// The element whose id is id, or none; cursor stays where the walk stopped, so that the caller
// may insert before it. The walk stops at the first id not below the one sought.
template <class T, class K>
T *locate(Set<T> &set, const K &id, typename Set<T>::cursor_t &cursor) {
    cursor = nullptr;
    for (T *e = set.next(cursor); e; e = set.next(cursor)) {
        int c = strcmpx(e->id().c_str(), id.c_str());
        if (c < 0) continue;
        return c == 0 ? e : nullptr;
    }
    return nullptr;
}

#endif
