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
    void p() override;
    void pr() override;
    void v() override;
    void v(Thread *t) override;
};

#endif
