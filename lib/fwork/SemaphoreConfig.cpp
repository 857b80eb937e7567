/*
 * Adds per-thread bookkeeping to a semaphore, so that a thread holding the configuration shared
 * can trade those holds for the write hold. Each lock and unlock adjusts the calling thread's
 * counters and ConfigHold's note. A re-read calls takeWrite(), then releaseWrite(), then
 * retakeShared() with the number the first returned, all on the same thread.
 */
#include "fwork/SemaphoreConfig.h"

#include "config/ConfigHold.h"
#include "log/dprintf.h"

SemaphoreConfig &SemaphoreConfig::theLock() {
    static SemaphoreConfig lock;
    return lock;
}

bool SemaphoreConfig::heldExclusive() const { return value() < 1 && sharedLocks() == 0; }

namespace {
// One pair for each thread: a hold must be released on the thread that took it, or both threads'
// counts go wrong.
thread_local int tl_shared = 0;
thread_local int tl_exclusive = 0;

// The write hold is taken last (the trade), so it is given back first.
void released() {
    // v() is not told which kind of hold it ends, so the counters decide; with both at zero they
    // stay there.
    if (tl_exclusive > 0)
        tl_exclusive--;
    else if (tl_shared > 0)
        tl_shared--;
}
}  // namespace

void SemaphoreConfig::p() {
    // Counted only after the wait is over, so the counters never claim a hold the thread is still
    // waiting for.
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

int SemaphoreConfig::takeWrite(const char *who) {
    // Read once before the loop, since each v() lowers the count. The thread must not hold the
    // lock for write here, or the first v() would release that hold instead.
    int traded = sharedHeldHere();
    for (int i = 0; i < traded; i++) {
        v();
        dprintfx(D_LOCKING, 0,
                 "LOCK: %s: Unlocked Configuration, (Current state is %s, remaining shared locks = %d)\n",
                 who, state(), sharedLocks());
    }
    if (traded) {
        dprintfx(D_LOCKING, 0,
                 "LOCK: %s: Attempting to lock Configuration for write, (Current state is %s)\n", who,
                 state());
    } else {
        dprintfx(D_LOCKING, 0,
                 "LOCK: (%s) Attempting to lock %s for write.  Current state is %s, %d shared locks\n", who,
                 "Configuration", state(), sharedLocks());
    }
    // Between the last v() and this call the thread holds nothing, so another writer may get in
    // first; what the caller read from the configuration earlier may be out of date.
    p();
    if (traded)
        dprintfx(D_LOCKING, 0, "%s: Got Configuration write lock, (Current state is %s)\n", who, state());
    return traded;
}

void SemaphoreConfig::releaseWrite(const char *who) {
    dprintfx(D_LOCKING, 0, "LOCK: (%s) Releasing lock on %s.  state = %s, %d shared locks\n", who,
             "Configuration", state(), sharedLocks());
    v();
}

// Takes one shared hold for each one given up: 2 traded means two pr() calls, 0 means none.
void SemaphoreConfig::retakeShared(int traded, const char *who) {
    for (int i = 0; i < traded; i++) {
        dprintfx(D_LOCKING, 0, "LOCK: %s: Attempting to lock Configuration for read, (Current state is %s)\n",
                 who, state());
        pr();
        dprintfx(D_LOCKING, 0, "%s: Got Configuration read lock, (Current state is %s, shared locks = %d)\n",
                 who, state(), sharedLocks());
    }
}
