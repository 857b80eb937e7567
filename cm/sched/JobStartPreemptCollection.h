// The backfill scheduler's steps that start once other steps have left their machines: each
// starting step with the steps it preempts (direct) and the steps others preempt that it waits for
// too (indirect). The collection sends the preempt orders, hears the reports of steps preempted,
// ended and started, and sends the start (or resume) of a starting step once nothing is left in
// its way. While a starting step waits its resources, less what its direct dependencies give back,
// stay booked in the current virtual space.
//
// Lock order: "Update Queues", the collection, step locks (the handled step before the steps it
// preempts), machine locks. Whoever holds a step lock and needs the collection gives the step lock
// up first.
#ifndef ZV_CM_SCHED_JOBSTARTPREEMPTCOLLECTION_H
#define ZV_CM_SCHED_JOBSTARTPREEMPTCOLLECTION_H

#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "PreemptResourcesTracker.h"
#include "thread/Semaphore.h"

class Hard;
class cmStep;
class PreemptPendingCMStepContainer;
class StartingCMStepContainer;

// The preempt-pending set orders its containers by their step's identity.
struct lt_pp_container_p {
    bool operator()(const PreemptPendingCMStepContainer *a, const PreemptPendingCMStepContainer *b) const;
};

// Positions in the two containers stay valid while other entries are erased.
using StartingList = std::list<StartingCMStepContainer *>;
using StartingPos = StartingList::iterator;
using PreemptPendingSet = std::set<PreemptPendingCMStepContainer *, lt_pp_container_p>;
using PreemptPendingPos = PreemptPendingSet::iterator;

class PreemptPendingCMStepContainer final {
public:
    explicit PreemptPendingCMStepContainer(cmStep *s);
    virtual PreemptResourcesTracker::_backfill_preempt_method getPreemptMethod() const;
    virtual bool isPreempted() const;
    virtual bool isPreemptable() const;

    // Sends the step its preempt order by the rule method (or queues it until the step has
    // started); reason null names the direct preemptor's step.
    void preempt(const char *reason);
    // Direct preemptor := none.
    void removeDirectDependency();
    void removeIndirectDependency(StartingPos q);
    void removeIndirectDependency(StartingCMStepContainer *w);
    bool hasDirectPreemptor() const;
    std::string toString() const;

    cmStep *step;
    StartingPos direct_preemptor;
    std::list<StartingPos> indirect_preemptors;
    bool preempted = false;
    int rule_method = 0;
    bool queued = false;
};

class StartingCMStepContainer {
public:
    StartingCMStepContainer(cmStep *s, PreemptResourcesTracker::_backfill_preempt_method m, int when)
        : step(s), method(m), created(when) {}
    // Every dependency, direct and indirect, preempted.
    bool isIndependent() const;
    void removePreemptSuccessDirectDependencies();
    void removeIndirectDependency(PreemptPendingPos p);
    // Each remaining direct dependency forgets its direct preemptor, each indirect one forgets
    // this container.
    void removeAllDependencies();
    // The write locks of the direct dependencies' steps but except.
    void lock_p_steps(cmStep *except);
    void unlock_p_steps(cmStep *except);
    bool hasPreemptedDirectDependency() const;

    cmStep *step;
    std::list<PreemptPendingPos> direct;
    std::list<PreemptPendingPos> indirect;
    PreemptResourcesTracker::_backfill_preempt_method method;
    int created;

    // The counts the last take booked, so that its give-back returns the same whatever its
    // victims have become since (a vacated victim no longer holds the machine it freed).
    // Amounts are named, not pointed at: a re-read configuration may replace their records.
    struct Kept {
        struct OnMachine {
            std::string machine;
            int steps = 0, tasks = 0, exclusive = 0;
            bool run_class = false;  // the machine had a current run class (the step's)
            int run_count = 0;
            std::vector<std::pair<std::string, long long>> resources;
        };
        bool valid = false;
        std::vector<OnMachine> machines;
        std::vector<std::pair<std::string, long long>> cluster;
        int user_steps = 0, user_tasks = 0, group_steps = 0, group_tasks = 0, class_steps = 0,
            class_tasks = 0, schedd_steps = 0;
    };
    Kept kept;
};

class JobStartPreemptCollection {
public:
    // The one collection (made on first use, never deleted); me names it once made.
    static JobStartPreemptCollection *me;
    static JobStartPreemptCollection *instance();
    // A starting step that waits longer than this (seconds) is dropped.
    static const int kMaxStartingAge = 1800;

    JobStartPreemptCollection() = default;
    ~JobStartPreemptCollection();

    void lock(const char *fn);
    void readLock(const char *fn);
    void unlock(const char *fn);

    // --- under the collection's write lock, the step locked by the caller ---
    void addStartingCMStep(cmStep *s);
    void addStartingCMStep(cmStep *s, std::vector<cmStep *> &direct, std::vector<cmStep *> &indirect);
    PreemptPendingPos getPreemptPendingCMStepContainer(cmStep *s);
    void addToBePreemptedStep(PreemptPendingCMStepContainer *p);
    void removeToBePreemptedStep(PreemptPendingCMStepContainer *p);
    void dispatchStartCMStepTransaction(cmStep *s);
    void dispatchStartCMStepTransactionWithLocking(cmStep *s);
    void dispatchStartableCMStep(StartingPos q);
    void startStartableCMStep(StartingPos q, cmStep *alreadyLocked);
    void pullOutStartableCMStep(StartingCMStepContainer *w, cmStep *alreadyLocked);
    StartingPos terminateSuccessEventHandler(cmStep *s);
    void postTerminateSuccessEventHandler(cmStep *s, StartingPos q);
    void preemptSuccessEventHandler(cmStep *s);
    void preemptStartingCMStep(StartingCMStepContainer *w);

    // --- these take the collection's lock themselves ---
    void startSuccessEventHandler(cmStep *s);
    void startStartableCMSteps();
    void removePreemptSuccessCMSteps();
    void removeStuckStartingCMSteps();

    // --- positions and removal ---
    StartingPos findStartingStep(cmStep *s);
    PreemptPendingPos findPreemptPendingStep(cmStep *s);
    std::vector<PreemptPendingCMStepContainer *>::iterator findToBePreemptedStep(cmStep *s);
    std::vector<PreemptPendingCMStepContainer *>::iterator findToBePreemptedStep(
        PreemptPendingCMStepContainer *p);
    StartingPos insertStartingCMStepContainer(StartingCMStepContainer *w);
    void removeStartingCMStep(StartingCMStepContainer *w, StartingPos q);
    void removeStartingCMStep(StartingCMStepContainer *w);
    // Erases and deletes a preempt-pending container that nothing names any more.
    void erasePreemptPending(PreemptPendingPos p);

    StartingList &startingList() { return starting_; }
    PreemptPendingSet &preemptPendingSet() { return pending_; }
    std::vector<PreemptPendingCMStepContainer *> &toBePreempted() { return to_be_preempted_; }
    StartingPos startingEnd() { return starting_.end(); }

    // What the held starting steps' takes still book on each machine in space 0 (tasks and steps,
    // by machine name): the only space-0 use a cycle starts with. Under the collection's lock.
    struct Booked {
        int tasks = 0;
        int steps = 0;
    };
    std::map<std::string, Booked> bookedByHeldSteps();

    // The collection for the daemon information: one line per entry.
    std::string print();

    Hard *scheduler = nullptr;

private:
    // The indirect preemptors of p lose it; each that becomes independent starts.
    void releaseIndirectPreemptors(PreemptPendingCMStepContainer *p, cmStep *alreadyLocked);
    void notInPreemptPending(cmStep *s);

    Semaphore lock_{1, 0};
    StartingList starting_;
    PreemptPendingSet pending_;
    std::vector<PreemptPendingCMStepContainer *> to_be_preempted_;
};

#endif
