// Gives the process's run lock up for a scope and takes it back at its end (nothing for a thread
// that does not hold it), so that a wait for the disk does not stop every other thread.
#ifndef ZV_THREAD_WITHOUTRUNLOCK_H
#define ZV_THREAD_WITHOUTRUNLOCK_H

#include "thread/Thread.h"

class WithoutRunLock {
public:
    WithoutRunLock() : had_(Thread::hasControl()) {
        if (had_) Thread::loseControl();
    }
    ~WithoutRunLock() {
        if (had_) Thread::gainControl();
    }
    WithoutRunLock(const WithoutRunLock &) = delete;
    WithoutRunLock &operator=(const WithoutRunLock &) = delete;

private:
    bool had_;
};

#endif
