#include "fwork/SemaphoreConfig.h"

SemaphoreConfig &SemaphoreConfig::theLock() {
    static SemaphoreConfig lock;
    return lock;
}

bool SemaphoreConfig::heldExclusive() const { return value() < 1 && sharedLocks() == 0; }

namespace {
thread_local int tl_shared = 0;
thread_local int tl_exclusive = 0;
}  // namespace

void SemaphoreConfig::p() {
    Semaphore::p();
    tl_exclusive++;
}

void SemaphoreConfig::pr() {
    Semaphore::pr();
    tl_shared++;
}

// The write hold is taken last (the trade), so it is given back first.
void SemaphoreConfig::v() {
    if (tl_exclusive > 0)
        tl_exclusive--;
    else if (tl_shared > 0)
        tl_shared--;
    Semaphore::v();
}

int SemaphoreConfig::sharedHeldHere() { return tl_shared; }
