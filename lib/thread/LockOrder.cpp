/*
 * Keeps a per-thread count of held locks and compares each newly taken lock with them. acquire()
 * passes the lock to the rules of its daemon's block, then counts it whether or not a rule was
 * broken; release() takes the count back. Breaches go to the log and to the shared violations_
 * counter, and the caller carries on.
 */
#include "thread/LockOrder.h"

#include <cstdlib>
#include <cstring>

#include "log/dprintf.h"
#include "thread/Thread.h"

std::atomic<int> LockOrder::violations_{0};

namespace {
// Counts rather than flags, since a thread may take the same lock again and must release it as
// often.
thread_local int held[LockOrder::COUNT];
const char *const kNames[] = {"Configuration",
                              "serverpath",
                              "Update Queues",
                              "jobpath/global_steppath",
                              "JobStartPreemptCollection",
                              "Gdisjsetpath",
                              "classpath",
                              "MachineSync",
                              "a machine",
                              "a step",
                              "a step's status",
                              "the starter table",
                              "a step",
                              "the machine"};
static_assert(sizeof kNames / sizeof kNames[0] == LockOrder::COUNT, "a name for every lock");

// The counter comes in by reference because violations_ is private to LockOrder and these helpers
// are not members.
void report(LockOrder::Lock taken, LockOrder::Lock holding, const char *where, std::atomic<int> &count) {
    count++;
    dprintfx(D_ALWAYS, 0, "LOCK ORDER: %s taken in %s while %s is held\n", kNames[taken], where ? where : "",
             kNames[holding]);
}

// The negotiator's rules (the header says them).
void negotiator(LockOrder::Lock l, const char *where, std::atomic<int> &count) {
    using L = LockOrder;
    bool queues = held[L::QUEUES] > 0;
    // Under QUEUES a machine and a step may be taken in either order, so the loop below also
    // passes over STEP when MACHINE is taken.
    if ((l == L::MACHINE && held[L::STEP] && !queues) || (l == L::STEP && held[L::MACHINE] && !queues))
        report(l, l == L::MACHINE ? L::STEP : L::MACHINE, where, count);
    if (l == L::MACHINE && held[L::CLASSPATH]) report(l, L::CLASSPATH, where, count);
    if (l == L::CLASSPATH && held[L::MACHINE]) report(l, L::MACHINE, where, count);
    if ((l == L::QUEUES || l == L::SERVERPATH || l == L::MACHINESYNC) && held[L::MACHINE])
        report(l, L::MACHINE, where, count);
    // Otherwise the rank order (the cases above are reported once).
    for (int h = l + 1; h <= L::STEP; h++) {
        if (!held[h] || (l == L::MACHINE && h == L::STEP)) continue;
        if (h == L::MACHINE &&
            (l == L::QUEUES || l == L::SERVERPATH || l == L::MACHINESYNC || l == L::CLASSPATH))
            continue;
        // Only the lowest offending rank is reported: taking TREES with MACHINE and STEP held
        // reports MACHINE and stops. The loop starts above l, so a second lock of the same rank
        // passes.
        report(l, static_cast<L::Lock>(h), where, count);
        break;
    }
}

// The execute-node daemon's rules.
void startd(LockOrder::Lock l, const char *where, std::atomic<int> &count) {
    using L = LockOrder;
    // Taking the machine after the table follows the rank order, yet the two may never be held
    // together, so both directions are tested before the ranks.
    if (l == L::STARTD_MACHINE && held[L::STARTD_TABLE]) {
        report(l, L::STARTD_TABLE, where, count);
        return;
    }
    if (l == L::STARTD_TABLE && held[L::STARTD_MACHINE]) {
        report(l, L::STARTD_MACHINE, where, count);
        return;
    }
    for (int h = l + 1; h <= L::STARTD_MACHINE; h++)
        if (held[h]) {
            report(l, static_cast<L::Lock>(h), where, count);
            break;
        }
}

}  // namespace

bool LockOrder::checking() {
#if !defined(NDEBUG) || defined(ZV_SANITIZE_BUILD)
    return true;
#else
    // The environment is read once, at the first call; changing the variable later has no effect
    // in this process.
    static const bool on = [] {
        const char *e = getenv("ZV_LOCK_ORDER");
        return e && strcmp(e, "1") == 0;
    }();
    return on;
#endif
}

void LockOrder::acquire(Lock l, const char *where, bool again) {
    if (!checking()) return;
    if (!again) {
        // The enum's order picks the rule set: values up to STEP are the negotiator's, so a new
        // lock has to go inside its own block.
        if (l <= STEP)
            negotiator(l, where, violations_);
        else
            startd(l, where, violations_);
    }
    held[l]++;
}

bool LockOrder::holds(Lock l) { return !checking() || held[l] > 0; }

void LockOrder::unheld(const char *what, const char *name) {
    if (!checking()) return;
    violations_++;
    dprintfx(D_ALWAYS, 0, "LOCK ORDER: %s of %s written without its lock\n", what, name ? name : "");
}

// The counts belong to the calling thread, so a release must be noted on the thread that noted the
// taking.
void LockOrder::release(Lock l) {
    if (!checking()) return;
    if (held[l] > 0) held[l]--;
}

// If the lock's holder needs the run lock to go on, a waiter that keeps the run lock would block
// both.
void LockOrder::blockingWait(const char *lock, const char *where) {
    if (!checking() || !Thread::hasControl()) return;
    violations_++;
    dprintfx(D_ALWAYS, 0, "LOCK ORDER: %s waited for in %s with the run lock held\n", lock ? lock : "",
             where ? where : "");
}
