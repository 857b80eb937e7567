// A job step: its state, flags, priorities, nodes, network statements and the machines it runs on.
// A plain step is its own single job step; JobStep adds the step variables and successors.
#ifndef ZV_MODEL_STEP_H
#define ZV_MODEL_STEP_H

#include <functional>
#include <vector>

#include "model/core/Context.h"
#include "model/core/ContextList.h"
#include "model/core/LazyList.h"
#include "model/core/LazyText.h"
#include "model/core/LazyVector.h"
#include "stream/Vector.h"
#include "text/zvstring.h"
#include "util/UiList.h"

class AdapterReq;
class Job;
class JobQueue;
class MachineUsage;
class Node;
class NodeMachineUsage;
class RSetReq;
class Rusage;
class Status;
class StepAdapterFunctor;
class Task;
class ZvAdapterUsage;
class ZvMachine;

ZV_LAZY_LIST_EXTERN(AdapterReq)
ZV_LAZY_LIST_EXTERN(Status)

class Step : public Context {
public:
    Step();
    ~Step() override;

    int sub_type() const override { return ZV_STEP_TYPE; }
    const ContextAttrTable *attrTable() const override { return &attr_table; }
    static const ContextAttrTable attr_table;

    // The program's own subclass for every decoded or created Step.
    static Step *(*_allocFcn)();
    static void registerAlloc(Step *(*fn)()) { _allocFcn = fn; }
    static Step *allocate();

    // Step states.
    enum State {
        STATE_IDLE = 0,
        STATE_PENDING = 1,
        STATE_STARTING = 2,
        STATE_RUNNING = 3,
        STATE_COMPLETE_PENDING = 4,
        STATE_REJECT_PENDING = 5,
        STATE_REMOVE_PENDING = 6,
        STATE_VACATE_PENDING = 7,
        STATE_COMPLETED = 8,
        STATE_REJECTED = 9,
        STATE_REMOVED = 10,
        STATE_VACATED = 11,
        STATE_CANCELED = 12,
        STATE_NOTRUN = 13,
        STATE_TERMINATED = 14,
        STATE_UNEXPANDED = 15,
        STATE_SUBMISSION_ERROR = 16,
        STATE_HOLD = 17,
        STATE_DEFERRED = 18,
        STATE_NOTQUEUED = 19,
        STATE_PREEMPTED = 20,
        STATE_PREEMPT_PENDING = 21,
        STATE_RESUME_PENDING = 22
    };
    // Bits of the flag word.
    enum Flag : unsigned int {
        STEP_REJECTED = 0x1,
        MOVE_JOB_HOLD = 0x2,
        ORDERED = 0x4,
        SYSTEM_HOLD = 0x8,
        USER_HOLD = 0x10,
        CPU_LIMIT_USER = 0x40,
        CORE_LIMIT_USER = 0x80,
        DATA_LIMIT_USER = 0x100,
        FILE_LIMIT_USER = 0x200,
        RSS_LIMIT_USER = 0x400,
        STACK_LIMIT_USER = 0x800,
        BULKXFER = 0x1000,
        SUSTAINING_JOBSTEP = 0x2000,
        JOB_PARALLEL = 0x4000,
        JOB_PVM3 = 0x8000,
        IMMEDIATE = 0x10000,
        NO_ALLOCATE = 0x20000,
        INTERACTIVE = 0x40000,
        API_ACTIVE = 0x80000,
        API_SYNC_START = 0x100000,
        SYSPRIO_FIXED = 0x200000,
        JOB_USER_EXITS_OK_OLD = 0x400000,
        CREDENTIALS_CAPTURED_OLD = 0x800000,
        NODE_USAGE_SHARED = 0x1000000,
        SCHEDD_DOWN = 0x2000000,
        CLASS_MAXJOBS = 0x4000000,
        USER_MAXJOBS = 0x8000000,
        GROUP_MAXJOBS = 0x10000000,
        MAX_QUEUED_STEP = 0x20000000,
        DEPENDENT_STEP = 0x40000000,
        MAX_STEPS_SCHEDULED = 0x80000000u
    };
    enum Mode { SERIAL = 0, PARALLEL = 1, PVM = 2, NQS = 3 };
    enum NodeUsage { SHARED = 0, SHARED_STEP = 1, NOT_SHARED_STEP = 2, NOT_SHARED = 3, SLICE_NOT_SHARED = 4 };
    enum { COMPLETION_REMOVED = 1001, COMPLETION_NOT_RUN = 1002 };

    // "host.job.step": the stored id, or the job's id and the step number when none is stored.
    virtual string id();
    Job *job() const { return job_; }
    void job(Job *j) { job_ = j; }
    unsigned int flags() const { return step_flags; }
    void flags(unsigned int f) { step_flags = f; }
    int mode() const { return step_mode; }
    // The fabric numbers the step asks for: none yet, adapters carry no fabric (one attempt).
    std::vector<int> requiresFabric() const { return {}; }
    int mplID() const { return mpl_id; }
    void mplID(int m) { mpl_id = m; }
    long long execSize() const { return exec_size; }
    // The priorities of the step's class, group and user records, used by SYSPRIO.
    int classSysprio() const { return class_sysprio; }
    void classSysprio(int p) { class_sysprio = p; }
    int groupSysprio() const { return group_sysprio; }
    void groupSysprio(int p) { group_sysprio = p; }
    int userSysprio() const { return user_sysprio; }
    void userSysprio(int p) { user_sysprio = p; }
    // Moves to a new state, keeping the previous one.
    void state(int code);

    static const char *stateName(int code);
    // The short code of the job query ("I", "R", ...); "?" for codes outside 0-22.
    static const char *stateShortName(int code);
    static bool isIdleLike(int code);
    static bool isRunningLike(int code);
    static bool isTerminating(int code);
    static bool isCompleted(int code);
    bool isIdleLike() const { return isIdleLike(state_code); }
    bool isRunningLike() const { return isRunningLike(state_code); }
    bool isOwner(const string &user) const;
    // The state a negotiator keeps for a received one (15 -> 0, 1 -> 2, 6 -> 10, 4 or 5 -> 3).
    static int normalizeReceivedState(int code);
    // Back to the idle form: no dispatch data, no machines, state Idle.
    virtual void restoreStepToIdle();
    string &to_string(string &s) override;

    // A plain step is its own single job step.
    virtual Step *getFirstJobStep(UiLink<Step> *&cur) {
        cur = nullptr;
        return this;
    }
    virtual Step *getNextJobStep(UiLink<Step> *&) { return nullptr; }
    virtual int size() { return 1; }
    Node *getFirstNode(UiLink<Node> *&cur);
    Task *masterTask();

    // The step's lock, traced at D_LOCKING; the static forms accept no step at all.
    void contextLock() override;
    void contextReadLock() override;
    void contextUnLock() override;
    static void contextLock(Step *s);
    static void contextReadLock(Step *s);
    static void contextUnLock(Step *s);

    // Reference counting traced at D_REFCOUNT ("+REF(STEP)", "-REF(STEP)").
    int get_ref(const char *label = nullptr) override;
    int rel_ref(const char *label = nullptr) override;
    void incr_ref() override { get_ref(nullptr); }
    void decr_ref() override { rel_ref(nullptr); }

    // Storing in the job store goes through the store layer, which sets these when it starts.
    static int (*queueStoreFn)(JobQueue &, Step *);
    static int (*queueFetchFn)(JobQueue &, Step *);
    int addToQueue(JobQueue &q);
    int getFromQueue(JobQueue &q);

    // The step's machines in the order of its machine list (each entry is the step's status
    // there); none past the end. A status known by name alone is matched by the machine registry.
    ZvMachine *getFirstMachine(UiLink<Status> *&cur);
    ZvMachine *getNextMachine(UiLink<Status> *&cur);
    // The step's status on the machine, or none.
    Status *getStatus(const ZvMachine *machine);
    Status *getStatus(const string &machine_name);
    // Makes the machine list the machines of the nodes' usages, in node order: the statuses of
    // machines that stay are kept, a new machine gets a new status, the others are dropped.
    // The task instances are made again from the placement (see makeTaskInstances).
    void refreshMachineList();
    // One instance of the master task on the step's first machine (task id -1), and for each
    // other task its count of instances on every machine of its node, task ids from 0 in machine
    // order. The instances a step had before are dropped.
    void makeTaskInstances();
    // One IP adapter use per task instance (instances of them) on the machine's adapter of that
    // name, or on its one IP adapter when none has the name, attached to the node's usage of
    // the machine. False (nothing attached) when there is no such adapter or it cannot serve.
    bool addIPAdapter(const string &name, ZvMachine *machine, NodeMachineUsage *usage, int instances,
                      int when);
    // Drops the dispatch usages: those of the statuses and the usage records per machine.
    void removeDispatchData();
    // Whether the machine of the master task is among the step's machines; a step without a master
    // task has nothing to check.
    bool verifyMasterMachine();
    // The step's usage record on the machine, made on first use.
    MachineUsage *findMachineUsage(const ZvMachine *machine);
    MachineUsage *findMachineUsage(const string &machine_name);
    // The step's usage totals: the sums of every dispatch usage on every machine.
    void recalcUsageTotal();
    bool isNQS() const { return step_mode == NQS; }
    // The switch table: the user-space windows of the step's adapter uses. A step with IP uses
    // only has none; building answers 0 then too, and the display writes nothing.
    int buildSwitchTable();
    void displaySwitchTable();
    int switchTableSize() const { return static_cast<int>(switch_table_.size()); }
    // Applies f to each switch adapter of the machine the step has windows on, with the step's
    // table there (one per adapter and protocol), until f answers 0. Answers 0 when f stopped the
    // walk, else 1. Windows on an adapter the machine does not list as a switch adapter are logged
    // and skipped.
    int traverseSwitchAdapters(StepAdapterFunctor &f, const ZvMachine *machine);

    Element *key() override;
    bool matches(Element *k) override;
    // The subclass made when no program hook is set (a JobStep).
    static Step *makeDefault();

    // The umask text: nine characters, R, W or X where the umask masks that bit, "-" elsewhere.
    // A umask of 0 is written as 022, so that no job writes world-writable files by default.
    static string umaskText(unsigned mask);
    // The umask a step's text stands for; an empty text (a job from an older submitter) is 022.
    static unsigned umaskOf(const string &text);

    string _id;
    string name;
    int dispatch_time;
    int state_code;
    int prev_state;
    unsigned int step_flags;
    int step_no;
    int user_priority;
    int sysprio;
    int prev_sysprio;
    int q_sysprio;
    int prev_q_sysprio;
    int queue_date;
    int order_date;
    int start_time;
    int completion_code;
    int completion_date;
    LazyText dependency;
    ContextList<Node> *nodes;
    LazyList<AdapterReq> adapter_requirements;
    LazyList<Status> machines;
    LazyText reservation_id;
    LazyText requested_reservation_id;
    int preemptable;
    LazyText preemptingStepId;
    LazyText negotiator_messages;
    int step_mode;
    LazyText task_geometry;
    int job_key;
    long long accounting_key;
    long long exec_size;
    int mpl_id;
    int oldest_version;
    int class_sysprio;
    int group_sysprio;
    int user_sysprio;
    int execution_factor;
    int node_usage;
    LazyVector<string> host_list;
    LazyVector<string> preempt_wait_list;
    // Each machine that refused the step and is kept off it for now, as "name\treason"; the
    // negotiator fills it only in its answers to the step analysis.
    LazyVector<string> rejections;
    int dispatch_count;
    int checkpointing;
    int ckptStartTime;
    int ckptRequesterPort;
    LazyText ckptRequesterHost;
    int ckptOrderType;
    // The start of the step's last good checkpoint, as its starter saw it (0: none); not streamed.
    int lastCkptTime = 0;
    LazyText tracker;
    LazyText trackerArgs;
    string umask;
    // The job queue daemon's own mark, kept in its job queue file only: the central manager is
    // not told of this step's end (it holds a job of its own under these step ids).
    int cm_not_told = 0;
    // Set while an administrator's preemption holds the step (it waits for a resume): the central
    // manager decides it, the job queue daemon stores it, and a restarted central manager reads it
    // back. Absent from older records: not preempted by an administrator.
    int user_preempted = 0;
    Rusage *step_rusage;
    Rusage *starter_rusage;
    // The resource set the step asks for, with its module options; always present (type absent
    // when the file named none).
    // None while the step asks for the default resource set (most steps): readers take none for
    // that, and the step is written with the default's form. rsetReq() makes one to change.
    RSetReq *rset_req;
    RSetReq *rsetReq();
    int machine_count;
    int reject_count;

private:
    struct SwitchEntry {
        string adapter;
        string machine;
        int instance;
        int window;
    };

    Job *job_ = nullptr;
    std::vector<MachineUsage *> machine_usages_;
    std::vector<SwitchEntry> switch_table_;
    // Calls each user-space adapter use of the step's nodes with the name of its machine.
    void forEachWindow(const std::function<void(const string &, ZvAdapterUsage *)> &use);
};

// A step matches the key text of its id, and nothing else.
template <>
struct zvlist::MatchesByKeyText<Step> : std::true_type {};

#endif
