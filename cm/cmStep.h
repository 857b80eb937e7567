// The negotiator's step: the received step bound to its job, records and job queue daemon, with
// the state it was last filed in.
#ifndef ZV_CM_CMSTEP_H
#define ZV_CM_CMSTEP_H

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "model/job/JobStep.h"
#include "util/BitArray.h"

class AuxClassRec;
class CpuUsage;
class Node;
class NodeMachineUsage;
class ClassRec;
class GroupRec;
class UserRec;
class cmJob;
class cmMachine;
class RejectedStepMach;
class StepOrders;

class cmStep : public JobStep {
public:
    // COLLECT_MESSAGES: the refusing checks of the planners append their explanations to
    // negotiator_messages (the negotiator's own bit: never sent).
    enum CmFlag : unsigned int {
        VERIFY = 0x1,
        RENEW_STAMP = 0x2,
        QUEUED_STEP = 0x8,
        ACTIVE_IN_JOB = 0x10,
        COLLECT_MESSAGES = 0x20
    };
    // The state the negotiator files a received state code in; -1 for a code it refuses.
    static int receivedState(int code);
    // The last key of the timed queues' orders: the step ids, byte by byte (two entries of one
    // step are equal; two steps never are).
    static int id_compare(cmStep *a, cmStep *b);

    cmStep();
    ~cmStep() override;

    // Binds the step to its job, its job queue daemon and its records and maps the received
    // state. False (logged) when the state code is refused.
    bool initialize(cmJob *job, cmMachine *schedd);

    // --- system priority ---
    // The configured system priority of the step, over the step and a fresh copy of its user's and
    // group's counts; a fixed priority is answered as it is. Not stored: see storeSysprio.
    int calculate_sysprio();
    // The expression alone, over the counts last copied; 0 when it cannot be evaluated.
    int evaluateSysprio();
    // Stores a computed priority as sysprio and as the ordering priority (keeping the former one).
    void storeSysprio(int value);
    // The negotiator's own expression variables (the counts and the queue date), then the step's.
    Element *fetch(const char *name) override;
    // 40003 the dispatch time as the negotiator keeps it, 40078 an empty string list; the others
    // as the step answers them. insert takes a non-zero 40003 as the dispatch time.
    Element *fetch(ZV_Specification spec) override;
    bool insert(ZV_Specification spec, Element *e) override;
    bool directField(int spec) const override {
        return spec != ZV_STEP_DISPATCH_TIME && spec != ZV_STEP_SPEC_STRINGS && JobStep::directField(spec);
    }
    int user_queued = 0, user_running = 0, user_total = 0;
    int group_queued = 0, group_running = 0, group_total = 0;
    int qdate = 0;  // queue date counted from the negotiator's start

    bool held() const { return (step_flags & (MOVE_JOB_HOLD | SYSTEM_HOLD | USER_HOLD)) != 0; }
    // The step's first machine, whose pending or running queue holds it; none when unknown.
    cmMachine *firstMachine() const { return run_mach.empty() ? nullptr : run_mach[0]; }
    // Changes the state, logging the change.
    void changeState(int code);

    // --- accounting on machines; the caller holds "Update Queues" ---
    // Charges a step this negotiator did not place (found pending, running or preempted): fills
    // run_mach from the step's machines and raises what decrement_count lowers.
    void increment_count();
    // Charges the step on one more machine it is placed on (as increment_count charges an active
    // step: the class's initiators there, the machine's tasks and steps, exclusive use), so that
    // decrement_count gives back exactly that. The caller holds "Update Queues", not m's lock.
    void charge(cmMachine *m);
    // Gives back all the step holds on its machines and empties run_mach.
    void decrement_count();
    // Gives back what a preempted step no longer holds on its machines (initiators, tasks, its
    // step slot, exclusive use; its memory stays taken); sets resources_released.
    void preempt_used_resources();
    // The reverse, for a step that resumes: charged again on its machines.
    void resume_used_resources();
    // Whether each of the step's machines has room for it again (initiators of its class, a step
    // slot, exclusive use) and what it lent is free again. The caller holds "Update Queues".
    bool fitsAgain();
    // Whether what the suspended step lent (its CPUs, adapter uses, preemptable resources of its
    // machines and of the cluster) can be taken again; when not, what is missing goes to why.
    // The caller holds m's lock for the machine, none for the cluster (m null).
    bool lentIsFree(cmMachine *m, string &why);
    // Whether every machine's and the cluster's lent part is free; the machines are locked here.
    bool lentIsFree();
    // Orders the job queue daemon to preempt the step (95), asks for a cycle and, but under
    // backfill, gives its machine resources back. by_administrator: the step then waits for an
    // administrator's resume, and the daemon stores that with the step.
    void preempt(bool by_administrator = false);
    // preempt, then Preempt Pending (21): hold for an administrator, nohold for the system.
    void preempt_hold();
    void preempt_nohold();
    // A step found preempted (a job queue daemon's list after a restart) goes to the preempted
    // tree its stored mark says: an administrator's waits for a resume, the system's is resumed
    // by the scheduler.
    void restorePreemptedBy();
    // An administrator's resume: out of the user-preempted tree into the system-preempted one, from
    // which the scheduler resumes it.
    void preempt_unhold();
    // The PREEMPT_CLASS entry of this step's class under which it may preempt other: the first
    // entry naming other's class or "allclasses"; 1 with its type (0 ALL, 1 ENOUGH) and method,
    // 0 when there is none (a class never preempts itself).
    int getPreemptRuleForStep(cmStep *other, int &type, int &method);
    int getPreemptRuleForStep(cmStep *other, int &type);
    int canPreemptStep(cmStep *other);
    // Whether each machine of each node runs an operating system that can stop a step's processes.
    void update_step_suspendability();
    // Pushes an end time later by secs, clamped at 2147483647.
    void adj_expected_end_time(long long secs);
    void adj_soft_limit_end_time(long long secs);
    // Initiators of the step on m: those of its nodes' usages there, one at least.
    int initiatorsOn(cmMachine *m);
    // Removes (mode 0) or vacates (1; 2 with user hold, 3 with system hold) the step and orders
    // its job queue daemon to do so.
    void terminate(const string &reason, int mode);
    // Lanes of a job queue daemon's queue that removals spread over: the daemon stores the
    // removals of several jobs at once and they share their syncs.
    static constexpr int kRemovalLanes = 8;
    // The lane of the removal order: one per job, so that a job's removals keep their order. A step
    // that has another order out, or runs (later orders about its machines come on the daemon's
    // first lane), keeps to that first lane, in order with the rest.
    int removalLane(bool orders_out);
    // --- consumables, CPUs and adapters; the caller holds m's lock ---
    // Charges instances of the node on m: the machine's and the floating consumables, the CPU
    // usages (taken over: the step holds them until released) and the adapter uses.
    void chargeResources(cmMachine *m, Node *node, NodeMachineUsage *usage, int instances,
                         std::vector<CpuUsage *> *cpus,
                         const char *who = "int cm::assign_step(cmMachine*, cmStep*, Vector<cmMachine*>*)");
    // Takes the adapter uses of the node's instances on m: one per requirement an adapter serves,
    // or for a parallel step without requirements one IP use per task. False when one failed.
    bool takeAdapters(cmMachine *m, Node *node, NodeMachineUsage *usage, int instances);
    // Gives back what chargeResources took on m (consumables, CPUs, adapter uses).
    void releaseResources(cmMachine *m);
    // The most initiators the step can hold: per node its most instances times one instance's.
    int get_maximum_initiators();
    // Whether the step asks for ConsumableCpus (its CPUs are then counted on the CPU manager).
    bool consumesCpus();
    // Whether the step's resource set asks for module affinity.
    bool needsAffinity() const;
    // The CPU usages the step holds on m (none when it holds none).
    const std::vector<CpuUsage *> *cpuUsagesOn(cmMachine *m) const;

    // Whether run_mach names the step's machines (charged).
    bool holdsMachines() const { return !run_mach.empty() && run_mach[0]; }

    unsigned int cm_flags = 0;
    int queued_state = -1;
    long long state_time_us = 0;
    double step_stamp = 0;
    UserRec *user_rec = nullptr;
    GroupRec *group_rec = nullptr;
    ClassRec *class_rec = nullptr;
    AuxClassRec *user_class_rec = nullptr;   // its user's record of its class
    AuxClassRec *group_class_rec = nullptr;  // its group's record of its class
    cmMachine *schedd_machine = nullptr;
    cmJob *cm_job = nullptr;
    std::vector<cmMachine *> run_mach;
    long long step_cnt = 0;  // arrival order, the last key of the priority order

    // End times in clock seconds, clamped to 2147483647 (no end).
    long long expected_end_time = 0x7fffffff;
    long long backfill_end_time = 0x7fffffff;
    long long soft_limit_end_time = 0x7fffffff;
    int soft_limit_reached = 0;
    // The reason the dispatching walk last wrote for passing this step over (0: none since it was
    // last looked at): a step passed over again for the same reason is only counted.
    int skip_told = 0;
    int num_cpus = 0;
    int in_recovery_path = 0;
    bool resources_released = false;
    // Raised among the running steps when it entered Remove Pending under the backfill hold.
    bool removing_counted = false;
    int preempt_count = 0;
    int last_preempt_time = 0;
    int state_before_preempt = -1;
    long long preempt_time = 0;  // when the step was last reported preempted
    int suspendable = 0;
    // Backfill: held by the start/preempt collection (the cycle skips it); a later waiting step
    // may preempt its class (the collection holds it to the cycle's end instead of starting it).
    bool on_collection = false;
    // Measured once against what the configured machines of its class can ever hold.
    bool fit_checked = false;
    // Its owner was mailed that every execute machine rejected it (once a step).
    bool rejections_mailed = false;
    bool preempt_dependency = false;
    int gang_preempt_type = 0;  // 0 ALL, other ENOUGH
    int bias = 0;
    int use_pre = 0;
    int preempts = 0;
    // What a suspended step lent, by machine (null: the cluster's): the preemptable amounts by
    // resource name, and whether its CPUs and adapter uses went back.
    struct Lent {
        std::map<std::string, unsigned long long> amounts;
        bool cpus = false;
        bool adapters = false;
    };
    // What a step holds once placed, charged or preempting; empty while it waits, so made on the
    // first change only.
    struct Running {
        // Counted by increment_count on these machines (the same ones decrement_count gives back).
        std::vector<cmMachine *> counted_mach;
        // The CPU usages charged on each machine (owned).
        std::map<cmMachine *, std::vector<CpuUsage *>> cpu_held;
        std::map<cmMachine *, Lent> lent;
        // Names of the machines found down under the step in one monitor pass or clean-up.
        std::vector<string> down_machine_names;
        // Gang: the steps preempted to make room for this one, each with a reference; its start or
        // resume order waits for them (emptied by the order's thread).
        std::vector<cmStep *> preempt_wait_steps;
    };
    // Readers see an unmade part as empty; a change makes it, under the lock that change takes.
    const Running &run() const { return running_ ? *running_ : noRunning(); }
    Running &runEdit() {
        if (!running_) running_ = std::make_unique<Running>();
        return *running_;
    }
    bool counted_active = false;  // charged in an active state (initiators, tasks, steps)

    // --- placement, the start order and the step reports ---
    // Stamps the dispatch time; a dispatched step holds a fresh job key, 0 gives the key back and
    // keeps the last dispatch time.
    void dispatched(long long when);
    // A job key for a dispatch, and the accounting key (the job's queue date high, the job key
    // low) at the first one; a re-dispatch without a user-space adapter gets no new key.
    void createJobKey();
    void createAcctKey();
    // Puts the step back as it was before its dispatch (a vacated step returning to Idle).
    void transformStep();
    // Lowers the step's oldest protocol version to that of any of its machines.
    void updateOldestZVVersion();
    // Whether the machine refused the step recently (a record of the reject queue names it).
    bool rejectedBy(const cmMachine *m) const;
    long long hard_end_time = 0x7fffffff;
    int transform_pending = 0;  // vacated: its node needs come back on its next return to Idle
    int assigned_until = 0;     // when the hold of the machines it has ends (assigned queue)
    int start_count = 0;
    std::vector<RejectedStepMach *> rejected_machines;  // newest first; the reject queue owns them

    // --- machines of the step, for the planners ---
    // Whether the step, started at the current virtual space's time, ends by t under its hard
    // limit (64-bit sums, clamped); a step without a hard limit ends by no time.
    bool willEndBy(long t);
    // Whether any node of the step uses the machine; any of the named machines (looked up in the
    // registry, a name not found is logged); any machine of the set.
    bool usesMachine(cmMachine *m) const;
    bool usesMachine(const Vector<string> &names) const;
    bool usesMachine(const std::set<cmMachine *> &machines) const;
    // Whether the two steps have a machine in common (through the planners' machine marks).
    bool sharesMachinesWithStep(cmStep *other);

    // --- the planners' machine maps of the step (under "serverpath") ---
    // With a task geometry: the nodes in decreasing order of tasks per node (ties to the lower
    // position), built by initialize.
    std::vector<int> node_order;
    // One map per node (one for a task geometry): bit i for the machine of index i.
    std::vector<std::unique_ptr<BitVector>> step_vector;
    std::vector<int> node_qualified;     // task geometry: the node_order position per machine, or -1
    std::vector<int> max_machine_tasks;  // by machine index
    int max_cluster_tasks = 0;
    long long map_time = 0;         // 0: rebuild at the next call
    long long map_generation = -1;  // the scheduler's domain generation the maps saw
    int map_machines = 0;
    int recreate_step_vector = 0;
    int total_tasks = 0;  // the planning records' size, computed on first use
    // The switch fabrics the step may use (empty: the cluster's low fabric only).
    std::vector<int> requires_fabric;
    bool hasTaskGeometry() const { return !task_geometry.empty(); }
    void buildNodeOrder();

    // The step's orders still waiting on machine queues (shared with the orders).
    std::shared_ptr<StepOrders> orders;
    // Takes the step's waiting orders off their queues: the step is removed or gone. ended: its
    // job queue daemon holds it no more or reported its end, which settles the orders whose
    // change that makes hold.
    void purgeTransActions(bool ended = false);

private:
    static const Running &noRunning();
    std::unique_ptr<Running> running_;
    void chargeOn(cmMachine *m);
    void chargeHeld(cmMachine *m);
    void preemptableOn(cmMachine *m, int by);
    void preemptableOfCluster(int by);
    void reconstructEndTimes();
};

// The groups of step states the negotiator keeps its lists by.
inline bool completedState(int st) {
    return st == Step::STATE_REMOVE_PENDING || st == Step::STATE_COMPLETED || st == Step::STATE_REMOVED ||
           st == Step::STATE_CANCELED || st == Step::STATE_NOTRUN;
}
inline bool pendingState(int st) {
    return st == Step::STATE_PENDING || st == Step::STATE_STARTING || st == Step::STATE_RESUME_PENDING;
}
inline bool runningState(int st) { return st == Step::STATE_RUNNING || st == Step::STATE_VACATE_PENDING; }

#endif
