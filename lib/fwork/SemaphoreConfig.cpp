#include "fwork/SemaphoreConfig.h"

SemaphoreConfig &SemaphoreConfig::theLock() {
    static SemaphoreConfig lock;
    return lock;
}

bool SemaphoreConfig::heldExclusive() const { return value() < 1 && sharedLocks() == 0; }
