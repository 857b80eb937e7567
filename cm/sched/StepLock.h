// A step's write lock taken and given up by the planners, traced with the taker's signature and
// noted for the lock-order check.
#ifndef ZV_CM_SCHED_STEPLOCK_H
#define ZV_CM_SCHED_STEPLOCK_H

#include "cmStep.h"
#include "log/dprintf.h"
#include "thread/LockOrder.h"

namespace steplock {

inline void lock(cmStep *s, const char *who) {
    LockOrder::acquire(LockOrder::STEP, who);
    // The traces are off in a normal run; the cycle locks every waiting step, so no id is built.
    if (!dprintf_flag_is_set(D_LOCKING)) {
        s->objectLock().p();
        return;
    }
    dprintfx(D_LOCKING, 0, "%s: Attempting to lock Step %s for write, value = %d\n", who, s->id().c_str(),
             s->objectLock().value());
    s->objectLock().p();
    dprintfx(D_LOCKING, 0, "%s: Got Step write lock, value = %d\n", who, s->objectLock().value());
}

inline void unlock(cmStep *s, const char *who) {
    if (!dprintf_flag_is_set(D_LOCKING)) {
        s->objectLock().v();
        LockOrder::release(LockOrder::STEP);
        return;
    }
    dprintfx(D_LOCKING, 0, "%s: Releasing lock on Step %s , value = %d\n", who, s->id().c_str(),
             s->objectLock().value());
    s->objectLock().v();
    LockOrder::release(LockOrder::STEP);
}

}  // namespace steplock

#endif
