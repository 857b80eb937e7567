// The what-if tracker of the backfill planner: moves one step's whole use of every counted amount
// into or out of the current virtual space, in two phases: the step's use is written into the
// requirement parts of the amounts it touches (prepare), then applied (take or give back).
//
// Everything here runs under "Update Queues" (the cycle, or a status handler); the per-machine
// parts also under the machines' locks (lockMachinesOf).
#ifndef ZV_CM_SCHED_PREEMPTRESOURCESTRACKER_H
#define ZV_CM_SCHED_PREEMPTRESOURCESTRACKER_H

#include <vector>

class Node;
class NodeMachineUsage;
class StartingCMStepContainer;
class cmMachine;
class cmStep;

class PreemptResourcesTracker {
public:
    enum _backfill_preempt_method { SUSPEND = 0, TERMINATE = 1, ASSIGN_STEP = 2, ASSIGN_SUSPENDED_STEP = 3 };
    static const char *toString(int method);

    // The step's machine associations in traversal order: its nodes in list order, within a node
    // its machines in list order (a machine under two nodes comes twice).
    struct Visit {
        Node *node;
        NodeMachineUsage *usage;
        cmMachine *machine;
    };
    static std::vector<Visit> visits(cmStep *s);
    // The step's machines, each once, in the order first visited.
    static std::vector<cmMachine *> machinesOf(cmStep *s);
    // While one is alive (on this thread), visits and machinesOf of its step answer from what it
    // found at its making: for one replay under the step's lock, whose associations stay put.
    class VisitsHeld {
    public:
        explicit VisitsHeld(cmStep *s);
        ~VisitsHeld();
        VisitsHeld(const VisitsHeld &) = delete;
        VisitsHeld &operator=(const VisitsHeld &) = delete;

    private:
        void *prev;
        void *mine;
    };

    // A machine under two node associations is locked and marked once (a second lock of one
    // machine by its holder would wait for itself).
    static void lockMachinesOf(cmStep *s);
    static void unlockMachinesOf(cmStep *s);
    static void markMachinesOf(cmStep *s);
    static void unmarkMachinesOf(cmStep *s);

    // Prepare: every requirement part the step touches to 0 (and each machine's current run class
    // to the step's class), then the step's use added by the method.
    static void initializeRequirementsOnResources(cmStep *s, _backfill_preempt_method method);
    static void increaseRequirementsOnResourcesBy(cmStep *s, _backfill_preempt_method method);
    // What preempted frees under its own method, off starting's requirements: machine amounts
    // only on marked machines, records whenever the two steps share them.
    static void decreaseRequirementsOnResourcesBy(cmStep *preempted, cmStep *starting,
                                                  _backfill_preempt_method method);

    // Apply: take (decrease) or give back (increase) in the current virtual space; count moves
    // each machine's virtuallyPreemptedStepCount per association.
    static void decreaseVirtualResourcesByRequirements(cmStep *s, _backfill_preempt_method method, int count);
    static void increaseVirtualResourcesByRequirements(cmStep *s, _backfill_preempt_method method, int count);
    // Forgets every change recorded in the spaces from `from` on, in every record and machine.
    static void initializeVirtualResourcesFromVirtualSpace(const int &from);

    // Prepare and apply in one (count 1 in space 0, else 0), and the same under the step's lock
    // and its machines' locks.
    static void decreaseVirtualResourcesBy(cmStep *s, _backfill_preempt_method method);
    static void increaseVirtualResourcesBy(cmStep *s, _backfill_preempt_method method);
    static void decreaseVirtualResourcesWithLockingBy(cmStep *s, _backfill_preempt_method method);
    static void increaseVirtualResourcesWithLockingBy(cmStep *s, _backfill_preempt_method method);

    // A waiting starting step's use, less what its direct dependencies give back (each under its
    // own preempt method), in the current virtual space; the one-argument forms use the
    // container's method. The WithLocking forms take the step's lock (unless it is alreadyLocked),
    // its dependencies' and its machines'.
    static void decreaseVirtualResourcesByExtra(StartingCMStepContainer *w, _backfill_preempt_method method);
    static void increaseVirtualResourcesByExtra(StartingCMStepContainer *w, _backfill_preempt_method method);
    static void decreaseVirtualResourcesByExtra(StartingCMStepContainer *w);
    static void increaseVirtualResourcesByExtra(StartingCMStepContainer *w);
    static void decreaseVirtualResourcesWithLockingByExtra(StartingCMStepContainer *w, cmStep *alreadyLocked);
    static void increaseVirtualResourcesWithLockingByExtra(StartingCMStepContainer *w, cmStep *alreadyLocked);
    static void decreaseVirtualResourcesWithLockingByExtra(StartingCMStepContainer *w,
                                                           _backfill_preempt_method method,
                                                           cmStep *alreadyLocked);
    static void increaseVirtualResourcesWithLockingByExtra(StartingCMStepContainer *w,
                                                           _backfill_preempt_method method,
                                                           cmStep *alreadyLocked);
    // The real charge of a step that starts (ASSIGN_STEP: the one charge its accounting gives
    // back) or resumes (ASSIGN_SUSPENDED_STEP). Takes each machine's lock itself.
    static void decreaseRealResourcesBy(cmStep *s, _backfill_preempt_method method);

    // The planner's bookkeeping written to the log (the daemon-information request): the
    // machines' step and task counts computed from the steps against the recorded ones (true on
    // a mismatch, each logged with "ERROR!!!"), every step with its place in the collection, every
    // counted amount (base, space 0, space 1).
    static bool printAnalysis(const std::vector<cmStep *> &steps);
    static void printGlobalStepPath(const std::vector<cmStep *> &steps);
    static void printMachineList(cmStep *s);
    static void printInventory();
    static void printVirtuallyPreemptedStepCounts();

    // Whether adapters take part in a preemption (the cluster's adapter preemption setting).
    static bool isAdptPmpt();

private:
    static std::vector<Visit> findVisits(cmStep *s);
    static void extra(StartingCMStepContainer *w, _backfill_preempt_method method, bool take);
    static void extraWithLocking(StartingCMStepContainer *w, _backfill_preempt_method method,
                                 cmStep *alreadyLocked, bool take);
    static void applyVirtual(cmStep *s, _backfill_preempt_method method, int count, bool take);
    static void nodeRequirements(cmStep *s, Node *node, cmMachine *m, int instances, bool must_change,
                                 int sign, const char *who);
};

#endif
