// The daemons' lock order, checked in debug and sanitizer builds (and wherever ZV_LOCK_ORDER=1 is
// in the environment): each thread notes the locks it holds, and taking one against its daemon's
// order, or waiting for a lock that keeps the run lock, is reported as a "LOCK ORDER:" line and
// counted, never fatal. Each daemon has its own block of ranks; ranks of different blocks are
// never compared.
//
// The negotiator:
//   - the order: configuration, serverpath, "Update Queues", the trees, the start/preempt
//     collection, classpath, MachineSync, a machine, a step;
//   - a step lock and a machine lock are held together only under "Update Queues";
//   - no machine lock while classpath is held;
//   - a machine lock is given up before "Update Queues", serverpath or MachineSync is taken.
// The execute-node daemon:
//   - the order: a step's status lock, the starter table, a step's write lock, the machine;
//   - the starter table lock is never held with the machine lock.
#ifndef ZV_THREAD_LOCKORDER_H
#define ZV_THREAD_LOCKORDER_H

#include <atomic>

class LockOrder {
public:
    enum Lock {
        // the negotiator
        CONFIG,
        SERVERPATH,
        QUEUES,
        TREES,
        COLLECTION,
        CLASSPATH,
        MACHINESYNC,
        MACHINE,
        STEP,
        // the execute-node daemon
        STARTD_STATUS,
        STARTD_TABLE,
        STARTD_STEP,
        STARTD_MACHINE,
        COUNT
    };
    // Notes that the calling thread takes l (checked against what it holds unless it takes the
    // same lock again), and that it gives it up.
    static void acquire(Lock l, const char *where, bool again = false);
    static void release(Lock l);
    // A blocking wait for a lock that keeps the run lock: reported when the caller holds it.
    static void blockingWait(const char *lock, const char *where);
    static bool checking();
    // Whether the calling thread holds l (always true while nothing is checked).
    static bool holds(Lock l);
    // A record's field written without the lock that guards it.
    static void unheld(const char *what, const char *name);
    // Reports so far.
    static int violations() { return violations_.load(); }

    // Holds a lock's mark for a scope.
    class Mark {
    public:
        Mark(Lock l, const char *where) : l_(l) { acquire(l, where); }
        ~Mark() { release(l_); }
        Mark(const Mark &) = delete;
        Mark &operator=(const Mark &) = delete;

    private:
        Lock l_;
    };

private:
    static std::atomic<int> violations_;
};

#endif
