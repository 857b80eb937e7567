// The central manager daemon's process object: its settings, its trees of jobs and steps, the step
// queues by state, the user, group and class records, the job keys, the scheduler and the
// negotiate thread.
//
// cm.cpp holds the process, the negotiation loop, the records and trees and the job queue daemons'
// coming and going; cmConfig.cpp the settings and their re-read; cmQueues.cpp the step queues;
// cmStepLifecycle.cpp a step's arrival, reported state and end; other parts are in files named
// for them.
//
// Lock order: the configuration lock, "Update Queues" (queues_lock), the trees' own locks
// ("jobpath", "global_steppath", "classpath"), the machine registry, a machine's lock. A machine
// lock is given up before "Update Queues" or the registry is taken; none is held with
// "classpath"; a step lock and a machine lock are held together only under "Update Queues".
// "job key lock" is taken alone.
#ifndef ZV_CM_CM_H
#define ZV_CM_CM_H

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "DeferredQueue.h"
#include "FavoredUsers.h"
#include "InactiveQueue.h"
#include "JobKeyPool.h"
#include "fwork/StartedSchedulerTypes.h"
#include "fwork/ZvNetProcess.h"
#include "thread/Event.h"
#include "thread/Semaphore.h"
#include "thread/Timer.h"

class AssignedQueue;
class ClassRec;
class GroupRec;
class RejectQueue;
class RunClassRec;
class LimitRec;
class Scheduler;
class ServerPath;
class WallClockQueue;
class MonitorMachines;
class Rebalance;
class ScanSteps;
class UserRec;
class ZvMachine;
class ZvStream;
class cmJob;
class cmMachine;
class cmStep;

class cm : public ZvNetProcess {
public:
    cm();
    ~cm() override;

    static cm *thecm;
    // A matrix push that gave up: cancelled on its nodes and sent again, or discarded after three.
    int failedToSendGangSchedulingMatrix(long id) override;

    // --- process hooks ---
    int initialize(int argc, char **argv) override;
    int config() override;
    int set_sigs() override;
    int startThreads() override;
    int init_params() override;
    const char *myName() override { return "Zelva_negotiator"; }
    const char *myDebugName() override { return "cm_debug"; }
    const char *myDCEName() override { return "Zelva_negotiator_DCE"; }
    const char *myLogKeyword() override { return "NEGOTIATOR"; }
    const char *netprocessService() override { return "zelva_negotiator"; }
    int netprocessStreamPort() override;
    const char *netprocessUnixPath() override;
    int transactionOrigin() override { return 3; }
    int default_timer_interval() { return 60; }
    void init_cm() {}
    void init_cm_recovery() {}
    void handleSigint() override;
    void handleSigterm() override;
    void do_reconfig() override;
    [[noreturn]] void shutdown() override;

    // --- the negotiation loop ---
    // Asks for a cycle when one was requested (cycle_requested) and the interval is positive.
    void tapNegotiatorThread();
    void requestCycle() { cycle_requested = 1; }
    static void negotiateThread(void *process);
    [[noreturn]] void startNegotiations();
    // One turn of the loop.
    void negotiationTurn();
    // Whether the loop's timer is counting down (a wait for the interval or the minimum delay).
    bool dispatchTimerArmed() const;

    // --- records ---
    // The users an administrator favoured, as stored for the next start.
    FavoredUsers favored_users;
    UserRec *getUser(const string &name);
    GroupRec *getGroup(const string &name);
    ClassRec *getClass(const string &name);
    // "classpath" and the class records it guards (by name).
    std::mutex &classRecordsLock() { return records_lock; }
    const std::map<std::string, ClassRec *> &classRecords() const { return classes; }
    // The user and group records (under "Update Queues").
    const std::map<std::string, UserRec *> &userRecords() const { return users; }
    const std::map<std::string, GroupRec *> &groupRecords() const { return groups; }

    // --- step queues; the caller holds "Update Queues" ---
    // Taking and giving up "Update Queues" files the arrivals kept while it was held first, so a
    // holder sees every job answered before it.
    void lockQueues(const char *who);
    void unlockQueues(const char *who);
    void enqueue_step(cmStep *s);
    void dequeue_step(cmStep *s);
    void add_step_queue(cmStep *s);
    void update_step_queue(cmStep *s, cmStep *reported);
    // Admission: counts a step against its user and group and files it in their per-class
    // queues, queued or set aside. The step stands in none of those queues on entry.
    void add_to_user(cmStep *s);
    // The step leaves every structure; its job goes inactive when no active step is left.
    void terminate_step(cmStep *s);
    // An admitted step enters its user's class queue; the system-order keys are exchanged along
    // that queue until the system order of the user's steps follows the user's own order.
    void reposition(cmStep *s);
    // Takes the step out of the two per-class queues that hold it (its user's and group's queued
    // ones when it is counted, else the not-queued ones, clearing its set-aside mark).
    void userQueueOut(cmStep *s);
    // userQueueOut, then admission again.
    void readmit(cmStep *s);
    // userQueueOut, and the step no longer counts (no let-in: the caller admits it again).
    void uncount(cmStep *s);
    // The step stops counting as queued; set-aside steps of its records may come in.
    void unqueue_step(cmStep *s);
    // Lets one step set aside at a limit in, as if queued now.
    void addmax_step(cmStep *s);
    // Lets a user's or group's set-aside steps in, best first, while its limits allow.
    void check_maxqueued(LimitRec *r);
    // check_maxqueued for a record flagged at its limit that is now under it.
    void letIn(LimitRec *r);
    // A step left the running counts: idle steps held back by the limits it counted against are
    // looked at again.
    void check_maxrunning(cmStep *s);
    // Exchanges the system-order keys of two steps (none when either has a fixed priority).
    void swap_key(cmStep *a, cmStep *b);
    // The preempted trees: systempreemptedpath in the preempted order (user-preempted steps, those
    // with an empty preemptingStepId, first, then the system order), userpreemptedpath by step id;
    // each with its user's and group's counter. A step's preemptingStepId changes only while it
    // stands in neither.
    void enqueue_step_preempted(cmStep *s);
    void enqueue_systempreempted(cmStep *s);
    int dequeue_systempreempted(cmStep *s);
    void enqueue_userpreempted(cmStep *s);
    int dequeue_userpreempted(cmStep *s);
    void enqueue_step_system_preempted(cmStep *s);
    void enqueue_step_user_preempted(cmStep *s);
    void dequeue_preempted(cmStep *s);
    // The preempted order: a user-preempted step (empty preemptingStepId) before a system-preempted
    // one, else the system order.
    static bool preemptedBefore(const cmStep *a, const cmStep *b);
    // The steps of systempreemptedpath, in its order (under "Update Queues").
    std::vector<cmStep *> systemPreempted() const;
    // 1 while a step of either preempted tree is still Preempt Pending, else 0 (under "Update
    // Queues"; each step's lock is taken in turn).
    int pendingPreempt();
    // The queues the backfill cycle walks, and their sizes (under "Update Queues").
    enum WalkQueue { SYSTEM_PREEMPTED_QUEUE, GLOBAL_WAIT_QUEUE };
    size_t countIn(WalkQueue q) const;
    // The two trees the backfill cycle walks, read in place (under "Update Queues").
    const auto &systemPreemptedTree() const { return systempreemptedpath; }
    const auto &globalWaitTree() const { return globalwaitpath; }
    bool userPreempted(cmStep *s) const { return userpreemptedpath.count(s) != 0; }
    // The waiting steps in priority order, and whether any step waits anywhere (under "Update Queues").
    std::vector<cmStep *> waitingSteps() const { return {globalwaitpath.begin(), globalwaitpath.end()}; }
    bool anyStepWaits() const {
        return !globalwaitpath.empty() || !systempreemptedpath.empty() || !userpreemptedpath.empty();
    }
    // The immediate steps this cycle did not place end Not Run, told to their job queue daemons.
    // keep_reasons: the general message only for a step without gathered reasons.
    void refuse_unplaced_immediate(const char *who, bool keep_reasons = false);
    // Hold-and-defer's resume pass, at the start of each cycle: a preempted step of
    // systempreemptedpath whose machines all have room for it again is charged on them again, goes
    // Resume Pending and its job queue daemon is ordered to resume it.
    void resume_preempted();
    // The debug check of the queues: every known step stands in exactly the queues its state,
    // flags and records call for, and every counter equals a recount. Run at each release of
    // "Update Queues" while queue_checks is set (on in debug builds), up to 2,000 steps.
    void check_queues();
    static bool queue_checks;
    // The queues that hold the step, at debug flag 0x4000000.
    void show_queues(cmStep *s);
    void show_queues_usergroup();

    // --- jobs from job queue daemons ---
    // Reads a job list ended by an integer element. 1 when the whole list was read; the jobs read
    // are in list (the caller's).
    int receive_steps(ZvStream &s, cmMachine *from, std::vector<cmJob *> &list);
    // Merges a received list under "Update Queues"; jobs it does not keep are deleted.
    void process_received_steps(std::vector<cmJob *> &list, cmMachine *from);
    // A job queue daemon's new jobs, read whole: filed at once when "Update Queues" is free, else
    // kept for its next holder, so that no arrival waits for a running cycle. Answers whether they
    // were kept. Arrivals kept in one cycle are filed together and share the next one.
    bool takeArrivals(std::vector<cmJob *> &list, cmMachine *from);
    // For a reader that takes no "Update Queues": the arrivals answered before now are filed.
    void settleArrivals(const char *who);
    // The configured job queue daemons (fenced ones aside) that have not sent all their jobs
    // since the start. JOBS_STARTING while the start is within the bound below (a job query then
    // answers "not ready", not a short list), JOBS_MISSING past it (an answer is short of their
    // jobs and says whose), JOBS_IN when none is missing.
    enum JobsReadiness { JOBS_IN = 0, JOBS_STARTING = 1, JOBS_MISSING = 2 };
    int jobsMissing(std::vector<std::string> &which);
    // How long after its start the negotiator waits for the daemons' jobs at most.
    static const int kJobsResentSeconds = 30;
    void check_new_steps(const std::vector<cmStep *> &steps);
    // Waiting steps that no configured machines of their class could ever hold, all of them empty
    // and up, are answered Not Run with the need and the capacity (under "Update Queues", at the
    // start of a cycle, before its walks).
    void refuse_never_fitting();
    // The refusal's text when the step can never fit, else empty.
    string neverFits(cmStep *s);
    // What every machine the negotiator knows gives a class: machines with its initiators, those
    // initiators within the starters, and whether any machine's classes are known at all.
    struct ClassCapacity {
        long long machines = 0, slots = 0;
        long long most = 0;  // the most initiators one machine has
        bool any_class = false;
    };
    ClassCapacity classCapacity(const string &cls);
    // neverFits with the classes' capacities already counted in this pass (filled as met).
    string neverFits(cmStep *s, std::map<std::string, ClassCapacity> &known);
    void backlevelPreemption(cmJob *j, cmMachine *from);
    // Steps of a job queue daemon it did not send back after a send-all are terminated.
    void verify_steps(cmMachine *m);
    void schedd_reset(cmMachine *m);
    void schedd_down(cmMachine *m);
    // The configured settings of every current machine (start-up), of one machine (its lock held).
    void machine_settings();
    bool take_machine_settings(cmMachine *m);
    void reconfig_machines(const char *who);
    // Charges a step found running or pending (one this negotiator did not place) on its
    // machines, and gives back all a step holds there; see cmStep.
    void increment_count(cmStep *s);
    void decrement_count(cmStep *s);
    void update_serverpath(cmMachine *m);

    // --- machines (execute-node side) ---
    ServerPath &serverPath() { return *server_path; }
    // Applies one report of m's execute-node daemon read from block (on m's report queue). 0 when
    // it was refused: it does not decode, names another machine or carries what its sender may not
    // write; the machine is then left as it was.
    int startdInfo(cmMachine *m, ZvStream &block);
    // The machine as a whole is down; the caller holds "Update Queues" and m's lock.
    void machine_down(cmMachine *m);
    // One pass of the machine monitor, with the update interval in seconds.
    void monitor_machines(int update);
    // A daemon of m has been heard from (machine queries list only such machines).
    void heardFrom(cmMachine *m);
    // An inbound transaction of m's unfenced job queue daemon: heard from; connected, and reset
    // when its schedd state is 0, when it was not marked connected.
    void schedd_up(cmMachine *m);
    // Applies a 120 block (the machine's adapters) read from block.
    int startdAdapters(cmMachine *m, ZvStream &block);
    // A report's corrections of the machine's ConsumableCpus and ConsumableMemory (under its lock).
    void rgmCorrections(cmMachine *m);
    // Writes off the named machines and reports their running steps (21).
    void clean_machines(const std::vector<string> &names);
    void reportDownSteps(std::vector<cmStep *> &steps, const char *line);
    // Posts the negotiation event at once, whatever the interval.
    void postNegotiation();
    // The wall-clock queues (under "Update Queues"): file a step by its end times, take it out.
    void wallclockFile(cmStep *s);
    void wallclockForget(cmStep *s);
    // A step that leaves: out of the wall-clock queues.
    void machinesForget(cmStep *s);
    WallClockQueue &wallclockHard() { return *wallclock_hard; }
    WallClockQueue &wallclockSoft() { return *wallclock_soft; }

    // Step scans: each collects, with a reference, the steps the visitor's check_step accepts:
    // all steps (its machines' running and pending ones, each class's waiting and not-queued
    // ones, the deferred, held and completed ones; it takes "Update Queues" itself), a user's
    // (the caller holds "Update Queues"), those a machine's job queue daemon owns, a job's.
    void scan_steps(std::vector<cmStep *> *list, ScanSteps *visitor);
    void scan_steps(std::vector<cmStep *> *list, UserRec *user, ScanSteps *visitor);
    void scan_steps(std::vector<cmStep *> *list, cmMachine *machine, ScanSteps *visitor);
    void scan_steps(std::vector<cmStep *> *list, const string &job_id, ScanSteps *visitor);
    // The user's record when there is one (none is made).
    UserRec *findUser(const string &name);

    // Look-ups that hand back references (the caller releases each).
    cmStep *findStepRef(const string &id);
    std::vector<cmStep *> jobStepRefs(const string &job_id);
    std::vector<cmStep *> stepRefs();
    // The steps that answer keep, a reference each (keep runs under the trees' lock, per step).
    std::vector<cmStep *> stepRefs(const std::function<bool(const cmStep *)> &keep);
    std::vector<cmStep *> scheddStepRefs(cmMachine *m);

    cmStep *findStep(const string &id);
    cmJob *findJob(const string &id);
    JobKeyPool &jobKeys() { return job_keys; }
    Scheduler *getScheduler() const { return scheduler; }
    // Whether the backfill scheduler runs; under it a step waiting for its preemption keeps its
    // running count until its node reports it preempted.
    bool backfillScheduling() const;
    bool preemptPendingCountsAsRunning(int state) const;
    // Under backfill a step still holds what it ran with: it has machines its first node names,
    // it was not preempted before, and its resources were not released.
    bool backfillHold(cmStep *s) const;
    // Whether the step counts among the running steps of its user, group, class and job queue
    // daemon in its present state (a step that entered Remove Pending under the backfill hold
    // still does).
    bool countsAsRunning(cmStep *s) const;
    // Puts a scheduler in place of the one init_params builds (taken over).
    void setScheduler(Scheduler *s);
    // The queue a step is filed in, for tests and dumps: "idle", "hold", "deferred", "notqueued",
    // "pending", "running", "completed", "preempted", or "" when in none.
    std::string queueOf(cmStep *s);
    size_t stepCount();
    size_t jobCount();

    // --- placement and a step's road to its end (sched/, trans/) ---
    // One hold-and-defer cycle: the preference pass, then the plain pass over the server list.
    void do_negotiations();
    int negotiate_machs(std::vector<cmMachine *> *assigned, int pass);
    int negotiate_steps(cmMachine *m, RunClassRec *rc, cmStep *&best, int pass);
    // 1 when the step now holds all the machines it gets and is to be started.
    int assign_step(cmMachine *m, cmStep *s, std::vector<cmMachine *> *committed);
    int check_adapter_usage(cmStep *s, cmMachine *m);
    // Whether the consumables the step's first node asks for are free on m and the cluster (a
    // refusal undoes the resolution); whether its resource sets fit m. The caller holds m's lock.
    bool resolveConsumables(cmMachine *m, cmStep *s);
    bool rsetFits(cmMachine *m, cmStep *s);
    // Machines given steps in a cycle count one more load unit and take their new place.
    // Each machine's load grows by its count of the step's tasks (1 each without counts) and it is
    // re-filed on the server list.
    void adjust_loadavg_machs(const std::vector<cmMachine *> &machines,
                              const std::vector<int> *counts = nullptr);
    // Makes a placed step pending, stamps its dispatch and end times and sends the start order.
    void start_step(cmStep *s);
    // Steps holding the machine without having started give all their machines back.
    void release_assigned(cmMachine *m);
    bool enqueue_minimum(cmStep *s);
    bool dequeue_minimum(cmStep *s);
    // Gives back what a step holds on its machines and forgets them.
    void releaseMachines(cmStep *s);
    // Renews the stamps of the idle steps of a user or group record whose limits changed.
    void rescan_steps_of(LimitRec *r);
    // Stamps s for a rescan when it is Idle, unless it is exclude (under "Update Queues").
    void set_rescan_on(cmStep *s, cmStep *exclude = nullptr);
    // A new machine's number: its place in the machine table ("Update MachineNumber").
    int addToMachineTable(cmMachine *m);
    cmMachine *machineAt(int index);
    // A destroyed machine's slot stays empty: numbers are never given again.
    void clearMachineSlot(int index, cmMachine *m);
    // A waiting step whose job queue daemon is down met by a scheduling check: set aside once
    // the cycle lets its machines go (under "Update Queues").
    void scheddDownMet(cmStep *s);
    // Machine records made so far (every index below it is taken).
    int machineCount();
    // The class records' part of a re-read.
    void reconfig_classes();
    // Takes the step (and the list's reference on it) out of immediate_steps_list.
    void dropImmediate(cmStep *s);
    // Microseconds since the negotiator started, the unit of the cycle's stamps.
    double stampNow();
    // Posts the negotiation event (when the interval is positive) so a cycle starts at once.
    void postCycle();
    RejectQueue *rejectQueue() { return reject_queue; }
    AssignedQueue *assignedQueue() { return assigned_queue; }
    size_t minimumCount() const { return minimum_list.size(); }
    double negotiation_time = 0;

    // Read by the negotiate thread with no lock while a re-read sets them.
    std::atomic<int> min_cycle_delay{0};
    std::atomic<int> max_cycle_delay{0};
    int rescan_interval = 0;
    int parallel_hold_interval = 0;
    int remove_completed_interval = 0;
    int reject_defer_interval = 0;
    double loadavg_increment = 0;
    int machine_update_interval = 0;
    int sysprio_interval = 0;
    int max_steps_running_per_machine = 0x7fffffff;
    int external_scheduler = 0;
    std::atomic<int> cycle_requested{0};
    long long start_time;
    Event negotiation_event;
    std::vector<cmStep *> immediate_steps_list;
    // The list's size for the negotiate thread, which reads it between cycles without the queues'
    // lock; every change of the list (under "Update Queues") renews it.
    std::atomic<int> immediate_count{0};
    void immediateChanged() { immediate_count.store(static_cast<int>(immediate_steps_list.size())); }
    // Machines found down while running steps, reported at the monitor's next pass.
    std::vector<cmMachine *> machine_down_list;

private:
    bool favored_read = false;
    friend class cmJob;  // its counts move it on the inactive queue and out of the job tree
    void dumpSteps();
    void fileIdle(cmStep *s);
    bool dependencyHolds(cmStep *s, bool &decided);
    void notRun(cmStep *s, const string &message);
    void raiseRunning(cmStep *s, int by);
    void bindClassRecs(cmStep *s);
    void notQueuedIn(cmStep *s);
    void notQueuedOut(cmStep *s);
    void clearMaxQueued(cmStep *s);
    void queuedOut(cmStep *s);
    int enqueue_step_running(cmStep *s);
    // 1 when the step was discarded (no machines).
    int enqueue_preempted(cmStep *s);
    int enqueue_step_completed(cmStep *s, int dependents_done);
    void discard_step(cmStep *s);
    // Files the kept arrivals in their order; the caller holds "Update Queues".
    void fileArrivals();
    struct Arrival {
        std::vector<cmJob *> jobs;
        cmMachine *from;
    };
    std::mutex arrivals_lock;  // taken alone
    std::vector<Arrival> arrivals;
    std::atomic<bool> arrivals_kept{false};

    Scheduler *scheduler = nullptr;
    // The types the scheduler was built for, and its "will be used" line, written again once the
    // log is open.
    StartedSchedulerTypes started_types;
    string scheduler_line;
    ServerPath *server_path = nullptr;
    WallClockQueue *wallclock_hard = nullptr;
    WallClockQueue *wallclock_soft = nullptr;
    MonitorMachines *monitor_timer = nullptr;
    Rebalance *rebalance = nullptr;  // the system-priority recalculation
    string unix_path;
    JobKeyPool job_keys;
    Semaphore queues_lock;
    std::mutex records_lock;         // "classpath" and the user and group trees
    std::mutex machine_number_lock;  // "Update MachineNumber": machine_count and machine_table
    int machine_count = 0;
    std::vector<cmMachine *> machine_table;
    std::map<std::string, UserRec *> users;
    std::map<std::string, GroupRec *> groups;
    std::map<std::string, ClassRec *> classes;
    std::mutex trees_lock;  // "jobpath" and "global_steppath", held around each look-up only
    std::map<std::string, cmStep *> global_steppath;
    std::map<std::string, cmJob *> jobpath;
    // The queues by state (under "Update Queues"); the wait tree in priority order.
    struct PrioOrder {
        bool operator()(const cmStep *a, const cmStep *b) const;
    };
    std::set<cmStep *, PrioOrder> globalwaitpath;
    std::set<cmStep *> holdlist, completedlist;
    struct PreemptedOrder {
        bool operator()(const cmStep *a, const cmStep *b) const;
    };
    struct IdOrder {
        bool operator()(cmStep *a, cmStep *b) const;
    };
    std::set<cmStep *, PreemptedOrder> systempreemptedpath;
    std::set<cmStep *, IdOrder> userpreemptedpath;
    // Job queue daemon down steps that a cycle met among the waiting ones, filed again after it.
    std::vector<cmStep *> schedd_down_met;
    // The timed queues stay with the process: their timer threads may be in process().
    DeferredQueue *deferred;
    InactiveQueue *inactive;
    RejectQueue *reject_queue;
    AssignedQueue *assigned_queue;
    std::set<cmStep *, IdOrder> minimum_list;  // steps holding their minimum of machines
    long long step_counter = 0;
    long long last_orphan_check = 0;
    Timer dispatch_timer;  // bound to negotiation_event; used by the negotiate thread only
};

#endif
