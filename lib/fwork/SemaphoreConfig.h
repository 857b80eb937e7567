// The configuration lock: every thread that uses the configuration in force holds it shared; a
// re-read of the configuration holds it exclusively.
#ifndef ZV_FWORK_SEMAPHORECONFIG_H
#define ZV_FWORK_SEMAPHORECONFIG_H

#include "thread/Semaphore.h"

class SemaphoreConfig : public Semaphore {
public:
    SemaphoreConfig() : Semaphore(1, 0) {}
    // The process's configuration lock.
    static SemaphoreConfig &theLock();
    // Whether some thread holds it exclusively.
    bool heldExclusive() const;

    // The holds are noted for the thread that takes them (the configuration calls check them).
    // Each thread's shared holds are counted too, so that a re-read on a thread that holds the
    // lock shared (a transaction's handler) can trade them for the write hold instead of waiting
    // on itself.
    void p() override;
    void pr() override;
    void v() override;
    void v(Thread *t) override;
    // The shared holds of the calling thread.
    static int sharedHeldHere();

    // A re-read's write hold, taken on a thread that may hold the lock shared (a transaction's
    // handler): those holds are given up first, or the write hold would wait on this very thread.
    // Returns how many were given up, for retakeShared once the write hold is let go.
    int takeWrite(const char *who);
    void releaseWrite(const char *who);
    void retakeShared(int traded, const char *who);
};

#endif
