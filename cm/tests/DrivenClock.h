// Waiting on the driven process clock in the in-process negotiator tests.
#ifndef ZV_CM_TESTS_DRIVENCLOCK_H
#define ZV_CM_TESTS_DRIVENCLOCK_H

#include <functional>

#include "DrivenThreads.h"
#include "TestLog.h"
#include "thread/ZvClock.h"

// Waits for cond; a timed queue handed an entry just as it came due runs it a second later on the
// process clock, so the driven clock is moved on by a second at a time, at most max_seconds. Each
// move waits until the negotiator's threads are idle: what the last one made due has run, however
// slowly they run, before the clock moves again.
inline bool advanceUntil(const std::function<bool()> &cond, int max_seconds) {
    int moved = 0;
    return zvtest::eventually([&] {
        if (cond()) return true;
        if (moved < max_seconds && zvtest::driven_threads_idle()) {
            moved++;
            ZvClock::advance_ms(1000);
        }
        return false;
    });
}

#endif
