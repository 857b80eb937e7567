// The negotiator's lock order, checked in debug builds: each thread notes the locks it holds, and
// taking one against the order is reported (logged and counted), never fatal.
//   - the order: configuration, serverpath, "Update Queues", the trees, classpath, MachineSync,
//     a machine, a step;
//   - a step lock and a machine lock are held together only under "Update Queues";
//   - no machine lock while classpath is held;
//   - a machine lock is given up before "Update Queues", serverpath or MachineSync is taken.
#ifndef ZV_CM_LOCKORDER_H
#define ZV_CM_LOCKORDER_H

#include <atomic>

class LockOrder {
public:
    enum Lock { CONFIG, SERVERPATH, QUEUES, TREES, CLASSPATH, MACHINESYNC, MACHINE, STEP, COUNT };
    static void acquire(Lock l, const char *where);
    static void release(Lock l);
    static bool checking();
    // A record's field written without the lock that guards it (debug builds).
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
