/*
 * Takes the semaphore on construction and gives it back on destruction. The held_ flag makes a
 * repeated lock or unlock do nothing, so a scope may unlock early.
 */
#include "master/TracedLock.h"

#include "thread/LockTrace.h"

TracedLock::TracedLock(Semaphore &s, const char *name, Mode mode, const char *fn)
    : sem_(s), name_(name), mode_(mode), fn_(fn) {
    lock();
}

TracedLock::~TracedLock() { unlock(); }

void TracedLock::lock() {
    if (held_) return;
    if (mode_ == WRITE)
        LockTrace::write_lock(fn_, name_.c_str(), sem_);
    else
        LockTrace::read_lock(fn_, name_.c_str(), sem_);
    held_ = true;
}

void TracedLock::unlock() {
    if (!held_) return;
    LockTrace::release(fn_, name_.c_str(), sem_);
    held_ = false;
}
