// A hold of one of the master's named locks for a scope, traced at D_LOCKING with the holder's
// function in the system's usual lock lines.
#ifndef ZV_MASTER_TRACEDLOCK_H
#define ZV_MASTER_TRACEDLOCK_H

#include <string>

#include "thread/Semaphore.h"

class TracedLock {
public:
    enum Mode { READ, WRITE };
    TracedLock(Semaphore &s, const char *name, Mode mode, const char *fn);
    ~TracedLock();
    TracedLock(const TracedLock &) = delete;
    TracedLock &operator=(const TracedLock &) = delete;

    void lock();
    void unlock();

private:
    Semaphore &sem_;
    std::string name_;  // a copy: a daemon's name can be set again while its lock is held
    Mode mode_;
    const char *fn_;
    bool held_ = false;
};

#define ZV_MASTER_LOCK(var, sem, name, mode) \
    TracedLock var((sem), (name), TracedLock::mode, __PRETTY_FUNCTION__)

#endif
