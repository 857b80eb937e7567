#include "fwork/SemaphoreConfig.h"

#include "config/ConfigHold.h"

SemaphoreConfig &SemaphoreConfig::theLock() {
    static SemaphoreConfig lock;
    return lock;
}

bool SemaphoreConfig::heldExclusive() const { return value() < 1 && sharedLocks() == 0; }

void SemaphoreConfig::p() {
    Semaphore::p();
    ConfigHold::noteLock(1);
}

void SemaphoreConfig::pr() {
    Semaphore::pr();
    ConfigHold::noteLock(1);
}

void SemaphoreConfig::v() {
    ConfigHold::noteLock(-1);
    Semaphore::v();
}

void SemaphoreConfig::v(Thread *t) {
    ConfigHold::noteLock(-1);
    Semaphore::v(t);
}
