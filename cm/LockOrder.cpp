/*
 * Keeps, for each thread, a count of its marks per lock, and compares a lock about to be marked
 * with those counts. A breach is logged and added to a counter shared by all threads, and the
 * caller goes on. With NDEBUG defined, checking() is false and the counts stay untouched.
 */
#include "LockOrder.h"

#include "log/dprintf.h"

std::atomic<int> LockOrder::violations_{0};

namespace {
thread_local int held[LockOrder::COUNT];
// Indexed by Lock, so the names must stand in the enum's order.
const char *const kNames[] = {"Configuration", "serverpath",  "Update Queues", "jobpath/global_steppath",
                              "classpath",     "MachineSync", "a machine",     "a step"};

void report(LockOrder::Lock taken, LockOrder::Lock holding, const char *where, std::atomic<int> &count) {
    count++;
    dprintfx(D_ALWAYS, 0, "Lock order: %s taken in %s while %s is held\n", kNames[taken], where ? where : "",
             kNames[holding]);
}
}  // namespace

bool LockOrder::checking() {
#ifdef NDEBUG
    return false;
#else
    return true;
#endif
}

void LockOrder::acquire(Lock l, const char *where) {
    if (!checking()) return;
    bool queues = held[QUEUES] > 0;
    if ((l == MACHINE && held[STEP] && !queues) || (l == STEP && held[MACHINE] && !queues))
        report(l, l == MACHINE ? STEP : MACHINE, where, violations_);
    if (l == MACHINE && held[CLASSPATH]) report(l, CLASSPATH, where, violations_);
    if (l == CLASSPATH && held[MACHINE]) report(l, MACHINE, where, violations_);
    if ((l == QUEUES || l == SERVERPATH || l == MACHINESYNC) && held[MACHINE])
        report(l, MACHINE, where, violations_);
    // Otherwise the rank order (the cases above are reported once).
    for (int h = l + 1; h < COUNT; h++) {
        if (!held[h] || (l == MACHINE && h == STEP)) continue;
        if (h == MACHINE && (l == QUEUES || l == SERVERPATH || l == MACHINESYNC || l == CLASSPATH)) continue;
        report(l, static_cast<Lock>(h), where, violations_);
        break;
    }
    // Counted even after a report, so that the matching release balances.
    held[l]++;
}

void LockOrder::unheld(const char *what, const char *name) {
    if (!checking()) return;
    violations_++;
    dprintfx(D_ALWAYS, 0, "Lock order: %s of %s written without its lock\n", what, name ? name : "");
}

void LockOrder::release(Lock l) {
    if (!checking()) return;
    if (held[l] > 0) held[l]--;
}
