// The negotiator's machine: its job queue daemon's state, the send-all exchange under way, what its
// execute-node daemon reports (run classes, state, load) with the initiators counted against it,
// its place on the server list, and the steps of that daemon and on this machine.
//
// The execute-node fields, the counters and the run-class records are guarded by the machine's
// lock (machineLock); the step sets by "Update Queues".
#ifndef ZV_CM_CMMACHINE_H
#define ZV_CM_CMMACHINE_H

#include <pthread.h>

#include <atomic>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "model/machine/RSetReq.h"
#include "model/machine/ResourceAmount.h"
#include "model/machine/ZvMachine.h"
#include "thread/Semaphore.h"

class ClassRec;
class cmCpuManager;
class cmMcmManager;
class MachineQueue;
class NodeSchedule;
class RunClassRec;
class cmReservation;
class cmStep;

class cmMachine : public ZvMachine {
public:
    enum Flag : unsigned int {
        CONNECTED = 0x1,
        SCHEDD_UP = 0x2,
        STARTD_UP = 0x4,
        SERVERPATH_CHANGE = 0x8,
        MONITOR_DOWN = 0x10,
        SENDALL_ACTIVE = 0x20,
        ON_SERVERPATH = 0x40,
        ASSIGNED_IN_CYCLE = 0x80,
        NOT_VERIFIED = 0x100,
        HEARD_FROM = 0x200,
        MASTER_EXCLUSIVE = 0x400,
        MATRIX_CHANGED = 0x800,
        STARTD_SEEN = 0x1000,
        VERIFY_AFTER_DOWN = 0x2000,
        INITIATORS_UNACCOUNTED = 0x4000,
        VERIFY_DUE = 0x8000,
        MONITOR_PENDING = 0x10000,
        // The job queue daemon has sent all its jobs since this negotiator started.
        JOBS_RESENT = 0x20000,
        // The node's adapters have come since this negotiator started; it was asked for them.
        ADAPTERS_HEARD = 0x40000,
        ADAPTERS_ASKED = 0x80000,
    };
    // A MACHPRIO that cannot be evaluated.
    static constexpr float NO_MACHPRIO = -1.0e9f;

    cmMachine();
    // A machine of the configuration at start-up: the scheduler learns of it (under the lock).
    void cmInit(const string &name);
    ~cmMachine() override;
    // Takes the next machine number when the record enters the registry.
    void registered() override;

    // The registered negotiator machine of that name, or none.
    static cmMachine *find(const char *name);
    // The registered negotiator machines that are in the configuration now.
    static std::vector<cmMachine *> currentList();

    bool scheddUp() const { return (cm_flags & SCHEDD_UP) != 0; }
    bool startdUp() const { return (cm_flags & STARTD_UP) != 0; }
    bool onServerPath() const { return (cm_flags & ON_SERVERPATH) != 0; }
    bool has(unsigned int f) const { return (cm_flags & f) != 0; }
    // Every write of cm_flags holds the machine's lock for writing (debug builds check it).
    void set(unsigned int f, bool on);
    void set_connected(int on) { set(CONNECTED, on != 0); }
    // Whether this thread holds the machine's lock for writing (debug builds; true otherwise).
    bool lockedByMe() const;
    // Under the machine's lock: whether the job queue daemon is up; when it is not, the send-all
    // exchange is over and its steps' verify marks are cleared. Asked before an order to the daemon
    // is resent.
    int check_schedd();

    // The machine's lock (write; read for queries), traced with the machine's name.
    void machineLock(const char *who);
    void machineReadLock(const char *who);
    void machineUnlock(const char *who);

    // The machine's own local queue: its execute-node reports are applied on it, one at a time in
    // the order read, apart from other machines'.
    MachineQueue *reportQueue();

    // --- initiators; the caller holds the machine's lock ---
    // The machine's record of class c, made (all counts 0) when it has none. Never null.
    RunClassRec *get_runclass(ClassRec *c);
    // The record of a class by name, or none.
    RunClassRec *find_runclass(const std::string &name);
    // Rebuilds the run-class records and max_starters from the reported run policy.
    void set_initiators();
    // Checks the starters in use against the counted steps; sets or clears NOT_VERIFIED,
    // INITIATORS_UNACCOUNTED, VERIFY_DUE and VERIFY_AFTER_DOWN.
    void check_initiators();
    // Marks each step here suspendable or not by its machines' operating systems.
    void update_step_suspendability();
    // Free initiators of a class: its max_count less its counted use (may be negative).
    int freeInitiators(const std::string &class_name);

    // --- resource sets; the caller holds the machine's lock ---
    // Instances of the request that fit (0 when fewer than min_instances, or when the request
    // does not suit the machine; 2147483647 when the type is not counted). In the present it
    // appends one usage per instance (the caller's, with their CPU usages).
    int checkRSetUsage(const RSetReq &req, int min_instances, int max_instances,
                       std::vector<RSetUsage *> &usages, int when, int &pref_level) const;
    // The managers every negotiator machine has (the library makes them of the negotiator's kinds).
    cmCpuManager *cmCpus() const;
    cmMcmManager *cmMcms() const;
    // Whether the adapter is one of the machine's.
    bool hasAdapter(const ZvAdapter *a) const;
    // The CPU set of a node that reports none: its cpus, numbered from 0.
    void ensureCpuSet();

    // --- server list and load; the caller holds the machine's lock ---
    // Whether an applied report matters for scheduling (load, swap, disk).
    int update_from_context(int changed);
    bool check_state_avail();
    bool check_server_avail();
    // Re-decides the machine's place on the server list, starting the update thread when needed.
    void update_serverpath();
    // Raises the working load average for steps started here in a cycle.
    void adjust_loadavg(int steps);
    // Evaluates MACHPRIO with the working load average; NO_MACHPRIO when it cannot be evaluated.
    float evaluateMachprio();
    // The update thread's work: takes serverpath, then the machine's lock.
    void do_update_serverpath();

    // --- the planners' what-if spaces; the caller holds the machine's lock and "Update Queues" ---
    // Which of the machine's roles a step's requirements are applied for.
    enum _cm_machine_type { EXEC_MACHINE = 0, SCHEDD_MACHINE = 1 };
    // Takes (decrease) or gives back (increase) the requirements of the machine's counts in the
    // current virtual space, and carries a change of its free task slots into the free initiators
    // and free nodes of every class on it.
    void decreaseVirtualResourcesByRequirements(_cm_machine_type type);
    void increaseVirtualResourcesByRequirements(_cm_machine_type type);
    // Whether the step's run (from the current virtual space's time, extended by extra seconds)
    // runs into a reservation of the machine other than its own; an active SHARED one is passed.
    // The planner's clock is the cycle's own: a caller outside a cycle passes the time it judges at.
    bool overlapWithReservation(cmStep *s, int extra) const;
    bool overlapWithReservationAt(cmStep *s, int extra, int now) const;
    // The top dog's START_CLASS limits here: at its start at most this many tasks of all classes
    // (and, in each run-class record's top_dog_limit, of that class) besides it; 2147483647 none.
    int top_dog_start_class_constraint = 0x7fffffff;
    void resetTopDogStartClassConstraints();
    int preempt_mark = 0;
    int virtuallyPreemptedStepCount = 0;
    // The run-class record of the class of the step last prepared here (owned by runclasspath;
    // cleared when records are dropped or the virtual spaces are discarded).
    RunClassRec *cur_run_class = nullptr;
    // Clock seconds of the last change that invalidates the steps' machine maps (0: none yet);
    // read without the machine's lock by the maps' freshness test.
    std::atomic<long long> last_change{0};

    // Written under the machine's lock, read by queries without it.
    std::atomic<unsigned int> cm_flags{NOT_VERIFIED};
    int max_jobs_scheduled = -1;

    // Execute-node side (under the machine's lock).
    int index = -1;
    bool cpu_set_reported = false;  // the node names its CPU set (else its cpus count from 0)
    int last_startd_configtime = 0;
    int last_startd_microsec_time = 0;
    float old_loadavg = 0;
    int loadavg_adjustments = 0;
    float serverpath_machprio = 0;
    float machprio = 0;
    int down_count = 0;
    long long last_startd_report = 0;  // clock seconds of the last accepted report
    int max_starters = 0;
    int preempted_initiators = 0;
    int recovery_initiators = 0;
    int unpreemptable_running = 0;  // unpreemptable steps running here
    bool backlevel_mailed = false;  // the administrators were told its steps run unpreemptable
    long long old_swap_space = 0;
    long long old_disk = 0;
    ResourceAmount<int> jobs_scheduled;
    ResourceAmount<int> steps_scheduled;  // running steps this machine's job queue daemon owns
    ResourceAmount<int> tasks_running;    // initiators in use
    ResourceAmount<int> steps_running;    // steps on the machine
    ResourceAmount<int> exclusive_use;    // 1 while a step uses the machine exclusively
    // The run-class records by class name.
    std::map<std::string, RunClassRec *> runclasspath;
    // The class records of the reported run classes, looked up before the machine's lock is
    // taken ("classpath" is never taken under a machine lock).
    std::map<std::string, ClassRec *> report_classes;

    // The steps of this machine's job queue daemon, and those pending or running here; held
    // under "Update Queues". assigned_steps: every step with this machine among its machines.
    std::set<cmStep *> schedd_steps;
    std::set<cmStep *> pending_steps;
    std::set<cmStep *> running_steps;
    std::set<cmStep *> assigned_steps;

    // --- the gang row: one column per CPU, one time slice per level; the caller holds the lock ---
    // The row (a reference held), made at the first use.
    NodeSchedule *nodeSchedule();
    // The cell (cpu, level) taken by the step, or freed; the row grows to hold it.
    void consumeGangMatrixSlot(int cpu, int level, cmStep *s);
    void releaseGangMatrixSlot(int cpu, int level);
    // The step in the cell (looked up among the machine's steps: cells hold step ids), none for a
    // free cell or one the row does not have.
    cmStep *queryGangMatrixSlot(int cpu, int level);
    // The lowest level with a free column, else the current level count.
    int getLowestAvailableMPL();
    // The highest level count over the columns (0 without columns).
    int currentMPL();
    // Raises every column to mpl levels; never lowers.
    void setCurrentMPL(int mpl);
    // Columns whose cell at level is free (a level a column lacks is free).
    int freeGangColumns(int level);
    // The step's cells at level: counted; freed (how many); taken from the free ones, up to want
    // (how many).
    int gangCellsOf(cmStep *s, int level);
    int releaseGangCellsOf(cmStep *s, int level);
    int takeFreeGangCells(cmStep *s, int level, int want);
    // Columns and levels from the reported CPUs and starters (gang only): ceil(starters / CPUs).
    void set_gang_row();
    // Initiators the cycle's reserved top dogs take here at their delay time.
    int top_dog_inits_at_delay_time = 0;
    // Starters and initiators of the top dog's class free here at the delay time of the top dog
    // this machine is reserved for (this cycle only), less what steps placed since will still use.
    int backfill_starters = 0;
    int backfill_class_inits = 0;
    int max_smp_tasks = 0;  // columns
    int max_mpl_cnt = 0;    // levels the row may have
    // Classes over their START_CLASS limits on this machine: name, excess, second count.
    struct StartExpr {
        std::string class_name;
        int excess = 0;
        int second = 0;
    };
    std::vector<StartExpr> start_expr_list;

    // --- advance reservations (under "Update Queues"; the add, remove and availability calls take
    // the machine's lock, the others rely on their caller holding it) ---
    // The reservations that hold the machine, by start time, a reference each.
    std::vector<cmReservation *> reservation_path;
    int RESprio = 0;
    int latest_end_time = 0;
    int already_reserved = 0;
    string _active_reservation;
    int _next_reservation_setup_begin_time = 0x7fffffff;
    void addReservation(cmReservation *r);
    void removeReservation(cmReservation *r);
    void resetReservationValues();
    // The first reservation other than except whose period overlaps [begin, end); none.
    cmReservation *overlapWithReservation(long long begin, long long end, cmReservation *except) const;
    // A RESPrio: how free the machine is for a reservation over [begin, end).
    int availableForReservation(long long begin, long long end, cmReservation *existing, int who_can_reserve);
    // The latest expected end of the steps here (subset 1: the unpreemptable ones only), leaving
    // out those bound to res; 0 when none runs.
    int runningStepsEndtime(int subset, cmReservation *res);
    bool runningBoundSteps(const string &id);
    // A RESAvailability: the machine's readiness when a reservation that holds it sets up.
    int prepareForReservationUse();
    Vector<string> *get_reservation_list() override;

    // Server-list update threads started and not yet ended.
    static inline std::atomic<int> update_threads{0};

private:
    NodeSchedule *node_schedule = nullptr;
    Semaphore machine_lock;
    std::atomic<pthread_t> writer_{};  // the thread holding machine_lock for writing
    std::atomic<bool> written_{false};
    std::atomic<MachineQueue *> report_queue{nullptr};
};

#endif
