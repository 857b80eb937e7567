#include "fwork/SemaphoreConfig.h"

#include "config/ConfigHold.h"

SemaphoreConfig &SemaphoreConfig::theLock() {
    static SemaphoreConfig lock;
    return lock;
}

bool SemaphoreConfig::heldExclusive() const { return value() < 1 && sharedLocks() == 0; }

namespace {
thread_local int tl_shared = 0;
thread_local int tl_exclusive = 0;

// The write hold is taken last (the trade), so it is given back first.
void released() {
    if (tl_exclusive > 0)
        tl_exclusive--;
    else if (tl_shared > 0)
        tl_shared--;
}
}  // namespace

void SemaphoreConfig::p() {
    Semaphore::p();
    ConfigHold::noteLock(1);
    tl_exclusive++;
}

void SemaphoreConfig::pr() {
    Semaphore::pr();
    ConfigHold::noteLock(1);
    tl_shared++;
}

void SemaphoreConfig::v() {
    ConfigHold::noteLock(-1);
    released();
    Semaphore::v();
}

void SemaphoreConfig::v(Thread *t) {
    ConfigHold::noteLock(-1);
    released();
    Semaphore::v(t);
}

int SemaphoreConfig::sharedHeldHere() { return tl_shared; }
