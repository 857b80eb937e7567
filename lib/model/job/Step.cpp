/*
 * Keeps the state, node list, machine list and adapter uses of one job step, and derives the
 * step's other lists from the placement held in its nodes' machine usages. refreshMachineList()
 * reads those usages, rebuilds the machine statuses and ends by remaking the task instances, so it
 * has to run after the placement changes. The switch table, by contrast, is gathered from the same
 * usages only when buildSwitchTable() or traverseSwitchAdapters() is called. Usage records per
 * machine are made on demand, summed by recalcUsageTotal() and dropped by removeDispatchData(). An
 * attribute table ties stream ids to the fields, and static hooks let a program supply its own
 * subclass and job store.
 */
#include "model/job/Step.h"

#include "log/dprintf.h"
#include "model/core/ContextAttrAccess.h"
#include "model/job/AdapterReq.h"
#include "model/job/Credential.h"
#include "model/job/DispatchUsage.h"
#include "model/job/Job.h"
#include "model/job/JobStep.h"
#include "model/job/MachineUsage.h"
#include "model/job/Node.h"
#include "model/job/NodeMachineUsage.h"
#include "model/job/Rusage.h"
#include "model/job/Status.h"
#include "model/job/StepPlacement.h"
#include "model/job/Task.h"
#include "model/job/TaskInstance.h"
#include "model/machine/Machine.h"
#include "model/machine/RSetReq.h"
#include "model/machine/ZvAdapter.h"
#include "model/machine/ZvAdapterUsage.h"
#include "model/machine/ZvMachine.h"
#include "model/machine/ZvSwitchAdapter.h"
#include "model/machine/ZvSwitchTable.h"
#include "stream/ZvError.h"
#include "thread/Semaphore.h"

ZV_LAZY_LIST_MAKE(AdapterReq)
ZV_LAZY_LIST_MAKE(Status)

namespace {

// A step's node list: a node that joins it knows its step (resource uses are counted by step).
class StepNodeList : public ContextList<Node> {
public:
    explicit StepNodeList(Step *step) : step_(step) {}
    // The nodes are detached here because a base class destructor no longer reaches this class's
    // actionOnDelete. A node that outlives the list would otherwise keep a pointer to a step that
    // is gone.
    ~StepNodeList() override {
        UiLink<Node> *cur = nullptr;
        for (Node *n = first(cur); n; n = next(cur)) n->step(nullptr);
    }
    void actionOnInsert(Node *n) override { n->step(step_); }
    // The back pointer is cleared only if it still names this step: a node that has meanwhile been
    // put into another step's list keeps its new step.
    void actionOnDelete(Node *n) override {
        if (n->step() == step_) n->step(nullptr);
    }

private:
    Step *step_;
};

}  // namespace

Step *(*Step::_allocFcn)() = nullptr;

// Without a registered hook the result is a JobStep, not a bare Step.
Step *Step::allocate() { return _allocFcn ? _allocFcn() : Step::makeDefault(); }

Step::Step()
    : dispatch_time(0),
      state_code(0),
      prev_state(0),
      step_flags(0),
      step_no(0),
      user_priority(0),
      sysprio(0),
      prev_sysprio(0),
      q_sysprio(0),
      prev_q_sysprio(0),
      queue_date(0),
      order_date(0),
      start_time(0),
      completion_code(0),
      completion_date(0),
      nodes(new StepNodeList(this)),
      preemptable(1),
      step_mode(0),
      job_key(-1),
      accounting_key(0),
      exec_size(0),
      mpl_id(-1),
      oldest_version(0),
      class_sysprio(0),
      group_sysprio(0),
      user_sysprio(0),
      execution_factor(1),
      node_usage(0),
      dispatch_count(0),
      checkpointing(0),
      ckptStartTime(0),
      ckptRequesterPort(-1),
      ckptOrderType(0),
      step_rusage(nullptr),
      starter_rusage(nullptr),
      rset_req(nullptr),
      machine_count(0),
      reject_count(0) {
    // The step's own reference on its node list, given back in the destructor.
    nodes->get_ref(nullptr);
}

// Makes the resource set on the first call and keeps it. Code that only reads should test rset_req
// instead, since a call here ends the "none means default" state of the step.
RSetReq *Step::rsetReq() {
    if (!rset_req) zvattr::hold(rset_req, new RSetReq());
    return rset_req;
}

// The usage records per machine belong to the step alone and are deleted outright. The node list,
// the two usage totals and the resource set are counted, so each only loses the step's reference,
// and the last three may never have been made.
Step::~Step() {
    for (MachineUsage *u : machine_usages_) delete u;
    if (nodes) nodes->rel_ref(nullptr);
    if (step_rusage) step_rusage->rel_ref(nullptr);
    if (starter_rusage) starter_rusage->rel_ref(nullptr);
    if (rset_req) rset_req->rel_ref(nullptr);
}

namespace {
// The form a step without a resource set of its own is written with; never changed.
Element *rsetGet(Context *c) {
    // One default object serves every step that has no set of its own. Its reference is never
    // released, so the count cannot fall to zero when a reader takes and drops one.
    static RSetReq *const none = [] {
        auto *r = new RSetReq();
        r->get_ref(nullptr);
        return r;
    }();
    RSetReq *r = static_cast<Step *>(c)->rset_req;
    return r ? r : none;
}
// A default form read is not kept: the step holds none for it.
bool rsetSet(Context *c, Element *e) {
    // An element of another type is refused before anything is touched, so the step keeps the set
    // it had.
    auto *r = dynamic_cast<RSetReq *>(e);
    if (!r) return false;
    // The helpers work on a Context pointer, so the field is copied into one and has to be written
    // back below, whether it was stored or released.
    Context *field = static_cast<Step *>(c)->rset_req;
    if (r->isDefaultForm())
        zvattr::release_context(field);
    else
        zvattr::store_context(field, r, &zvattr::accept_as<RSetReq *>);
    static_cast<Step *>(c)->rset_req = static_cast<RSetReq *>(field);
    return true;
}

// Each row ties a stream id to a field. The state row names state_code itself, so a decoded state
// does not pass through state(), and prev_state travels in a row of its own. machine_count and
// reject_count have no row; the first is counted again by refreshMachineList().
const ContextAttr kStepAttrs[] = {
    ZV_ATTR(ZV_STEP_ID, &Step::_id),
    ZV_ATTR(ZV_STEP_NAME, &Step::name),
    ZV_ATTR(ZV_STEP_DISPATCH_TIME, &Step::dispatch_time),
    ZV_ATTR(ZV_STEP_STATE, &Step::state_code),
    ZV_ATTR(ZV_STEP_PREV_STATE, &Step::prev_state),
    ZV_ATTR(ZV_STEP_FLAGS, &Step::step_flags),
    ZV_ATTR(ZV_STEP_NUMBER, &Step::step_no),
    ZV_ATTR(ZV_STEP_USER_PRIO, &Step::user_priority),
    ZV_ATTR(ZV_STEP_SYSPRIO, &Step::sysprio),
    ZV_ATTR(ZV_STEP_PREV_SYSPRIO, &Step::prev_sysprio),
    ZV_ATTR(ZV_STEP_Q_SYSPRIO, &Step::q_sysprio),
    ZV_ATTR(ZV_STEP_PREV_Q_SYSPRIO, &Step::prev_q_sysprio),
    ZV_ATTR(ZV_STEP_QUEUE_DATE, &Step::queue_date),
    ZV_ATTR(ZV_STEP_ORDER_DATE, &Step::order_date),
    ZV_ATTR(ZV_STEP_START_TIME, &Step::start_time),
    ZV_ATTR(ZV_STEP_COMPLETION_CODE, &Step::completion_code),
    ZV_ATTR(ZV_STEP_COMPLETION_DATE, &Step::completion_date),
    ZV_ATTR(ZV_STEP_DEPENDENCY, &Step::dependency),
    ZV_ATTR_LIST(ZV_STEP_NODES, &Step::nodes),
    ZV_ATTR_LIST(ZV_STEP_ADAPTER_REQS, &Step::adapter_requirements),
    ZV_ATTR_LIST(ZV_STEP_MACHINES, &Step::machines),
    ZV_ATTR(ZV_STEP_RESERVATION_ID, &Step::reservation_id),
    ZV_ATTR(ZV_STEP_REQ_RES_ID, &Step::requested_reservation_id),
    ZV_ATTR(ZV_STEP_PREEMPTABLE, &Step::preemptable),
    ZV_ATTR(ZV_STEP_PREEMPTING_STEP, &Step::preemptingStepId),
    ZV_ATTR(ZV_STEP_MESSAGE, &Step::negotiator_messages),
    ZV_ATTR(ZV_STEP_KIND, &Step::step_mode),
    ZV_ATTR(ZV_STEP_TASK_GEOMETRY, &Step::task_geometry),
    ZV_ATTR(ZV_STEP_JOB_KEY, &Step::job_key),
    ZV_ATTR(ZV_STEP_ACCT_KEY, &Step::accounting_key),
    ZV_ATTR(ZV_STEP_EXEC_SIZE, &Step::exec_size),
    ZV_ATTR(ZV_STEP_MPL_ID, &Step::mpl_id),
    ZV_ATTR(ZV_STEP_OLDEST_VERSION, &Step::oldest_version),
    ZV_ATTR(ZV_STEP_CLASS_SYSPRIO, &Step::class_sysprio),
    ZV_ATTR(ZV_STEP_GROUP_SYSPRIO, &Step::group_sysprio),
    ZV_ATTR(ZV_STEP_USER_SYSPRIO, &Step::user_sysprio),
    ZV_ATTR(ZV_STEP_EXECUTION_FACTOR, &Step::execution_factor),
    ZV_ATTR(ZV_STEP_NODE_USAGE, &Step::node_usage),
    ZV_ATTR(ZV_STEP_HOST_LIST, &Step::host_list),
    ZV_ATTR(ZV_STEP_PREEMPT_WAIT, &Step::preempt_wait_list),
    ZV_ATTR_ROUTED(ZV_STEP_REJECTED_MACHINES, &Step::rejections, ZV_KINDS(ZV_KIND_NEGOTIATOR),
                   ZV_KINDS(ZV_KIND_CLIENT)),
    ZV_ATTR(ZV_STEP_DISPATCH_COUNT, &Step::dispatch_count),
    ZV_ATTR(ZV_STEP_CHECKPOINTING, &Step::checkpointing),
    ZV_ATTR(ZV_STEP_CKPT_START, &Step::ckptStartTime),
    ZV_ATTR(ZV_STEP_CKPT_PORT, &Step::ckptRequesterPort),
    ZV_ATTR(ZV_STEP_CKPT_HOST, &Step::ckptRequesterHost),
    ZV_ATTR(ZV_STEP_CKPT_ORDER, &Step::ckptOrderType),
    ZV_ATTR(ZV_STEP_TRACKER, &Step::tracker),
    ZV_ATTR(ZV_STEP_TRACKER_ARGS, &Step::trackerArgs),
    ZV_ATTR(ZV_STEP_UMASK, &Step::umask),
    ZV_ATTR(ZV_STEP_RUSAGE, &Step::step_rusage),
    ZV_ATTR(ZV_STEP_STARTER_RUSAGE, &Step::starter_rusage),
    ZV_ATTR_FN(ZV_STEP_RSET_REQ, &rsetGet, &rsetSet),
    ZV_ATTR_ROUTED(ZV_STEP_CM_NOT_TOLD, &Step::cm_not_told, ZV_KINDS(ZV_KIND_SCHEDD),
                   ZV_KINDS(ZV_KIND_JOBQUEUE)),
    // Kept by the job queue daemon for the central manager: only they read it.
    ZV_ATTR_ROUTED(ZV_STEP_USER_PREEMPTED, &Step::user_preempted, 0,
                   ZV_KINDS(ZV_KIND_NEGOTIATOR, ZV_KIND_JOBQUEUE)),
};
}  // namespace

// The row count is computed from the array, so a new row needs no change here.
const ContextAttrTable Step::attr_table = {kStepAttrs, sizeof(kStepAttrs) / sizeof(kStepAttrs[0]), nullptr};

// Both stay null until a store layer sets them; until then addToQueue() and getFromQueue() log and
// answer -1.
int (*Step::queueStoreFn)(JobQueue &, Step *) = nullptr;
int (*Step::queueFetchFn)(JobQueue &, Step *) = nullptr;

Step *Step::makeDefault() { return new JobStep(); }

namespace {

struct StateNames {
    const char *name;
    const char *shortName;
};

// Indexed directly by state code, so the rows must keep the order of the State values: code 17 is
// STATE_HOLD and finds "Hold", "H". The short code cannot be turned back into a state, as Idle and
// Unexpanded share "I".
const StateNames kStates[] = {
    {"Idle", "I"},
    {"Pending", "P"},
    {"Starting", "ST"},
    {"Running", "R"},
    {"Complete Pending", "CP"},
    {"Reject Pending", "XP"},
    {"Remove Pending", "RP"},
    {"Vacate Pending", "VP"},
    {"Completed", "C"},
    {"Rejected", "X"},
    {"Removed", "RM"},
    {"Vacated", "V"},
    {"Canceled", "CA"},
    {"Not Run", "NR"},
    {"Terminated", "TX"},
    {"Unexpanded", "I"},
    {"Submission Error", "SX"},
    {"Hold", "H"},
    {"Deferred", "D"},
    {"Not Queued", "NQ"},
    {"Preempted", "E"},
    {"Preempt Pending", "EP"},
    {"Resume Pending", "MP"},
};

}  // namespace

const char *Step::stateName(int code) {
    // The upper bound is the last State value. A state added after it needs a row in the table and
    // a new bound both here and in stateShortName().
    if (code < 0 || code > STATE_RESUME_PENDING) return "Unknown";
    return kStates[code].name;
}

const char *Step::stateShortName(int code) {
    if (code < 0 || code > STATE_RESUME_PENDING) return "?";
    return kStates[code].shortName;
}

// This set, isRunningLike() and isTerminating() do not overlap. Codes 13, 15 and 16 belong to none
// of the three. Reject pending (5) and vacate pending (7) count as idle here, although they are
// still pending.
bool Step::isIdleLike(int c) {
    return c == 0 || c == 5 || c == 7 || c == 9 || c == 11 || c == 17 || c == 18 || c == 19;
}

bool Step::isRunningLike(int c) { return c == 1 || c == 2 || c == 3 || c == 20 || c == 21 || c == 22; }

bool Step::isTerminating(int c) { return c == 4 || c == 6 || c == 8 || c == 10 || c == 12 || c == 14; }

// Not a subset of isTerminating(): not run (13) is completed without terminating, while complete
// pending (4) and terminated (14) are terminating but not completed.
bool Step::isCompleted(int c) { return c == 6 || c == 8 || c == 10 || c == 12 || c == 13; }

// None of the results is itself mapped further, so normalizing a state twice gives the same answer
// as once. Codes without a case, unknown ones included, pass through unchanged.
int Step::normalizeReceivedState(int c) {
    switch (c) {
        case STATE_UNEXPANDED:
            return STATE_IDLE;
        case STATE_PENDING:
            return STATE_STARTING;
        case STATE_REMOVE_PENDING:
            return STATE_REMOVED;
        case STATE_COMPLETE_PENDING:
        case STATE_REJECT_PENDING:
            return STATE_RUNNING;
        default:
            return c;
    }
}

// The previous state is overwritten even when the code does not change: setting Running twice
// leaves Running in both fields. The code is not range checked.
void Step::state(int code) {
    prev_state = state_code;
    state_code = code;
}

// A stored id wins over the job's. With neither a stored id nor a job the result is empty.
// Otherwise it is put together on each call: a job "host.12" and step number 3 give "host.12.3".
string Step::id() {
    if (!_id.empty() || !job_) return _id;
    return job_->id() + "." + string(step_no);
}

// False, not an error, while the step has no job or the job has no credential.
bool Step::isOwner(const string &user) const {
    return job_ && job_->credential && job_->credential->uname == user;
}

// Goes through state(), so prev_state still tells what the step was before it became idle.
void Step::restoreStepToIdle() {
    state(STATE_IDLE);
    start_time = 0;
    dispatch_time = 0;
    // A step that never ran has no machine list: none is made to be emptied.
    if (ContextList<Status> *m = machines.peek()) m->clearList();
    // The nodes and their tasks stay; only the machines chosen for them go, so the step can be
    // placed again.
    dropPlacement(*this);
    // Back to the constructor's value for "no id"; addIPAdapter() reads a negative id as 0.
    mpl_id = -1;
    machine_count = 0;
}

// Empties the machine usages of every node and leaves the nodes in the step. A node whose usage
// list was never made is skipped, as peek() does not make one.
void dropPlacement(Step &s) {
    ContextList<Node> *ns = s.nodes;
    if (!ns) return;
    UiLink<Node> *nc = nullptr;
    for (Node *n = ns->first(nc); n; n = ns->next(nc)) {
        ContextList<NodeMachineUsage> *usages = n->machine_usages.peek();
        if (!usages) continue;
        // Entries are taken from the inner list directly, so the list's delete hook has to be
        // called by hand. After that the entry is deleted if the list owns its elements, or loses
        // one reference if it only shares them.
        while (NodeMachineUsage *u = usages->list.delete_first()) {
            usages->actionOnDelete(u);
            if (usages->ownsElements)
                delete u;
            else
                u->decr_ref();
        }
    }
}

// Replaces whatever the caller's string held and returns that same string.
string &Step::to_string(string &s) {
    s = "Step ";
    s += id();
    s += " state ";
    s += stateName(state_code);
    s += string::format(" flags 0x%x priority %d sysprio %d", step_flags, user_priority, sysprio);
    return s;
}

Node *Step::getFirstNode(UiLink<Node> *&cur) { return nodes->first(cur); }

// The first master task in node order, or null when no node has one; verifyMasterMachine() relies
// on that null.
Task *Step::masterTask() {
    UiLink<Node> *nc = nullptr;
    for (Node *n = nodes->first(nc); n; n = nodes->next(nc)) {
        UiLink<Task> *tc = nullptr;
        for (Task *t = n->tasks->first(tc); t; t = n->tasks->next(tc))
            if (t->isMaster()) return t;
    }
    return nullptr;
}

// The flag test keeps the id from being built when lock tracing is off. The attempt is written
// before the wait, so a thread stuck on the lock shows an attempt with no "Got" message after it.
void Step::contextLock() {
    if (dprintf_flag_is_set(D_LOCKING))
        dprintfx(D_LOCKING, 0, "%s: Attempting to lock Step %s for write, value = %d\n", __PRETTY_FUNCTION__,
                 id().c_str(), objectLock().value());
    objectLock().p();
    if (dprintf_flag_is_set(D_LOCKING))
        dprintfx(D_LOCKING, 0, "%s: Got Step write lock, value = %d\n", __PRETTY_FUNCTION__,
                 objectLock().value());
}

void Step::contextReadLock() {
    if (dprintf_flag_is_set(D_LOCKING))
        dprintfx(D_LOCKING, 0, "%s: Attempting to lock Step %s for read, value = %d\n", __PRETTY_FUNCTION__,
                 id().c_str(), objectLock().value());
    objectLock().pr();
    if (dprintf_flag_is_set(D_LOCKING))
        dprintfx(D_LOCKING, 0, "%s: Got Step read lock, value = %d\n", __PRETTY_FUNCTION__,
                 objectLock().value());
}

// Ends a write lock and a read lock alike. The trace comes first, while the lock is still held,
// since the step may change hands right after the release.
void Step::contextUnLock() {
    if (dprintf_flag_is_set(D_LOCKING))
        dprintfx(D_LOCKING, 0, "%s: Releasing lock on Step %s , value = %d\n", __PRETTY_FUNCTION__,
                 id().c_str(), objectLock().value());
    objectLock().v();
}

// For a null step this only logs and returns with nothing locked. The static unlock treats null
// the same way, so a lock and unlock pair needs no test by the caller.
void Step::contextLock(Step *s) {
    if (s) {
        s->contextLock();
        return;
    }
    dprintfx(D_LOCKING, 0, "%s: Attempt to lock null Step exclusive at line %d\n", __PRETTY_FUNCTION__, 1310);
}

void Step::contextReadLock(Step *s) {
    if (s) {
        s->contextReadLock();
        return;
    }
    dprintfx(D_LOCKING, 0, "%s: Attempt to lock null Step shared at line %d\n", __PRETTY_FUNCTION__, 1313);
}

void Step::contextUnLock(Step *s) {
    if (s) {
        s->contextUnLock();
        return;
    }
    dprintfx(D_LOCKING, 0, "%s: Attempt to release lock on null Step at line %d\n", __PRETTY_FUNCTION__,
             1316);
}

int Step::get_ref(const char *label) {
    // The id is built only for a trace that is written: the planners take references per step.
    if (!dprintf_flag_is_set(D_REFCOUNT)) return Context::get_ref(label);
    string who = id();
    int n = Context::get_ref(label);
    if (dprintf_flag_is_set(D_REFCOUNT))
        dprintfx(D_REFCOUNT, 0, "+REF(STEP): %s: count incremented to %d, label %s.\n", who.c_str(), n,
                 label ? label : "NULL");
    return n;
}

int Step::rel_ref(const char *label) {
    if (!dprintf_flag_is_set(D_REFCOUNT)) return Context::rel_ref(label);
    // The id is copied first: the release may delete the step.
    string who = id();
    int n = Context::rel_ref(label);
    if (dprintf_flag_is_set(D_REFCOUNT))
        dprintfx(D_REFCOUNT, 0, "-REF(STEP): %s: count decremented to %d, label %s.\n", who.c_str(), n,
                 label ? label : "NULL");
    return n;
}

// Answers -1 when no store layer has set its hook, otherwise whatever the hook returns.
int Step::addToQueue(JobQueue &q) {
    if (!queueStoreFn) {
        dprintfx(D_ALWAYS, 0, "Step %s: no job store is available to store it\n", id().c_str());
        return -1;
    }
    return queueStoreFn(q, this);
}

int Step::getFromQueue(JobQueue &q) {
    if (!queueFetchFn) {
        dprintfx(D_ALWAYS, 0, "Step %s: no job store is available to read it from\n", id().c_str());
        return -1;
    }
    return queueFetchFn(q, this);
}

Element *Step::key() { return Element::allocate_string(id()); }

// A null key or one that is not a string never matches. The comparison is with the id as id()
// builds it, so a step without a stored id is found by its job's id and step number.
bool Step::matches(Element *k) {
    string s;
    return k && k->type() == ZV_STRING_TYPE && k->to_string(s) == id();
}

// A null cursor makes the list's next() start at the head, so the first machine is found by the
// same skipping walk as the later ones.
ZvMachine *Step::getFirstMachine(UiLink<Status> *&cur) {
    cur = nullptr;
    return getNextMachine(cur);
}

// A status without a machine is looked up by name, and skipped when the registry does not know it
// either. The walk can therefore give fewer machines than the list has entries. The machine found
// is returned but not stored in the status.
ZvMachine *Step::getNextMachine(UiLink<Status> *&cur) {
    for (Status *st = machines->next(cur); st; st = machines->next(cur)) {
        if (st->machine()) return st->machine();
        if (ZvMachine *m = Machine::find_machine(st->machine_name.c_str())) return m;
    }
    return nullptr;
}

// The pointer is tried over the whole list first; the name is the fallback for statuses that have
// no machine attached yet.
Status *Step::getStatus(const ZvMachine *machine) {
    if (!machine) return nullptr;
    UiLink<Status> *cur = nullptr;
    for (Status *st = machines->first(cur); st; st = machines->next(cur))
        if (st->machine() == machine) return st;
    return getStatus(machine->name());
}

Status *Step::getStatus(const string &machine_name) {
    UiLink<Status> *cur = nullptr;
    for (Status *st = machines->first(cur); st; st = machines->next(cur))
        if (Machine::nameCompare(st->machine_name.c_str(), machine_name.c_str()) == 0) return st;
    return nullptr;
}

// Rebuilds the list in place, reusing old statuses so that what they recorded survives. With old
// statuses B and D and nodes placed on A, B and then B, C, the new list is A, B, C: B is kept, A
// and C are new, D is dropped, and machine_count becomes 3.
void Step::refreshMachineList() {
    // The old statuses are only parked here: neither the delete hook nor a release runs yet,
    // because it is not known which of them stay.
    std::vector<Status *> old;
    while (Status *st = machines->list.delete_first()) old.push_back(st);
    int kept = 0;
    UiLink<Node> *nc = nullptr;
    for (Node *n = nodes->first(nc); n; n = nodes->next(nc)) {
        UiLink<NodeMachineUsage> *uc = nullptr;
        for (NodeMachineUsage *u = n->machine_usages->first(uc); u; u = n->machine_usages->next(uc)) {
            // Looks in the list being built, so a machine used by several nodes gets one status,
            // placed where it first appears.
            if (getStatus(u->machine_name)) continue;
            Status *st = nullptr;
            for (Status *&o : old)
                if (o && Machine::nameCompare(o->machine_name.c_str(), u->machine_name.c_str()) == 0) {
                    st = o;
                    // Blanks the slot in the vector, as o is a reference. What is still set after
                    // the walk is what no usage claimed.
                    o = nullptr;
                    break;
                }
            if (st) {
                // Still held by the list's reference it had.
                machines->list.insert_last(st);
                // The status went into the inner list directly, so the insert hook is called by
                // hand.
                machines->actionOnInsert(st);
                kept++;
            } else {
                st = Status::allocate();
                st->machine_name = u->machine_name;
                machines->append(st);
            }
            // A usage that came by name alone gets its machine from the registry.
            if (!u->machine())
                if (ZvMachine *m = Machine::find_machine(u->machine_name.c_str())) u->machine(m);
            // The status takes over the usage's machine, so that getStatus() can find it by
            // pointer and the machine walk needs no registry lookup.
            if (u->machine()) st->machine(u->machine());
        }
    }
    for (Status *o : old) {
        if (!o) continue;
        // A dropped status gets its delete hook only now, followed by the delete or release that
        // fits the list's ownership.
        machines->actionOnDelete(o);
        if (machines->ownsElements)
            delete o;
        else
            o->decr_ref();
    }
    machine_count = machines.count();
    dprintfx(D_FULLDEBUG, 0, "%s: step %s has %d machines, %d of them kept\n", __PRETTY_FUNCTION__,
             id().c_str(), machine_count, kept);
    // Comes last because the instances carry machine names from the placement just read.
    makeTaskInstances();
}

// Works from the nodes' usages, not from the machine list. The first loop finds the step's first
// machine, skipping nodes that have no usage.
void Step::makeTaskInstances() {
    if (!nodes) return;
    string first;
    UiLink<Node> *nc = nullptr;
    for (Node *n = nodes->first(nc); n && first.empty(); n = nodes->next(nc)) {
        UiLink<NodeMachineUsage> *uc = nullptr;
        if (NodeMachineUsage *u = n->machine_usages->first(uc)) first = u->machine_name;
    }
    // Both run through the whole step and are not reset per node or task. index counts every
    // instance, while next_id counts only those given a running task id, so after a master task
    // the instance with index 1 can have task id 0.
    int next_id = 0, index = 0;
    for (Node *n = nodes->first(nc); n; n = nodes->next(nc)) {
        UiLink<Task> *tc = nullptr;
        for (Task *t = n->getFirstTask(tc); t; t = n->tasks->next(tc)) {
            // Cleared before the placement is tested, so a step that lost its machines also loses
            // its old instances.
            t->instances->clearList();
            auto add = [&](const string &machine, int task_id) {
                TaskInstance *ti = TaskInstance::allocate();
                ti->index = index++;
                ti->task_id = task_id;
                ti->machine_name = machine;
                t->instances->append(ti);
            };
            // A step without a placement has no instances yet.
            if (first.empty()) continue;
            // In a step that is not parallel this holds for every task: one instance on the first
            // machine, with no task id of its own.
            if (t->isMaster() || step_mode != PARALLEL) {
                add(first, -1);
                continue;
            }
            // A count that was not set, or is negative, stands for one task; the usage count below
            // is read the same way.
            int per = t->num_tasks > 0 ? t->num_tasks : 1;
            // A task geometry names the ids of a node's tasks; the others count on from the last.
            const Vector<int> &ids = t->task_ids;
            // Starts over for each task, as the named ids belong to that task, and runs on across
            // its machines.
            int named = 0;
            UiLink<NodeMachineUsage> *uc = nullptr;
            for (NodeMachineUsage *u = n->machine_usages->first(uc); u; u = n->machine_usages->next(uc)) {
                // The usage's count multiplies the tasks per machine. With num_tasks 2, no named
                // ids and two machines of counts 1 and 2, the first gets ids 0 and 1 and the
                // second gets 2 to 5.
                int times = u->count > 0 ? u->count : 1;
                for (int k = 0; k < per * times; k++)
                    add(u->machine_name, named < ids.size() ? ids[named++] : next_id++);
            }
        }
    }
}

// Works in three stages: find the adapter, take one use per instance from it, then attach the uses
// to the node's usage. Null arguments and a count below one are refused at the start.
bool Step::addIPAdapter(const string &name, ZvMachine *machine, NodeMachineUsage *usage, int instances,
                        int when) {
    if (!machine || !usage || instances <= 0) return false;
    ZvAdapter *a = machine->get_adapter(name);
    // Reached when no adapter has the name. A machine with an empty adapter list is asked for its
    // IP adapter; otherwise the first adapter that is not a switch adapter is taken.
    if (!a) {
        // A machine without adapters of its own has its one IP adapter.
        a = machine->adapters().size() ? nullptr : machine->ensureIpAdapter();
        if (!a)
            for (int i = 0; i < machine->adapters().size() && !a; i++)
                if (!machine->adapters()[i]->isType(ZV_SWITCHADAPTER_KIND)) a = machine->adapters()[i];
    }
    if (!a) {
        dprintfx(D_ALWAYS, 0, "Step %s: machine %s has no IP adapter %s\n", id().c_str(),
                 machine->name().c_str(), name.c_str());
        return false;
    }
    // A step that has no id yet is counted under 0. The same value must go to the check, the
    // taking and the release.
    int mpl = mpl_id < 0 ? 0 : mpl_id;
    // The answer is how many instances the adapter can serve at that time, so 3 for a request of 4
    // refuses the whole request.
    if (a->canService(instances, when, mpl) < instances) {
        dprintfx(D_ALWAYS, 0, "Step %s: adapter %s on machine %s cannot serve %d task instances\n",
                 id().c_str(), a->adapterName().c_str(), machine->name().c_str(), instances);
        return false;
    }
    // Every use is taken before any is attached, so a refusal leaves nothing behind.
    std::vector<ZvAdapterUsage *> taken;
    for (int i = 0; i < instances; i++) {
        ZvAdapterUsage *u = new ZvAdapterUsage();
        u->adapterName(a->adapterName());
        u->interfaceAddress(a->interfaceAddress());
        u->instance(i);
        // A use can still be refused after the check above. The error object is ours to delete.
        // The refused use was never taken and is only deleted, while the earlier ones must first
        // be released on the adapter.
        if (ZvError *e = a->takeUsage(u, mpl)) {
            e->explain(D_ALWAYS);
            delete e;
            delete u;
            for (ZvAdapterUsage *t : taken) {
                a->release(t, mpl);
                delete t;
            }
            return false;
        }
        taken.push_back(u);
    }
    // From here the node's usage holds the uses; nothing in this method deletes them any more.
    for (ZvAdapterUsage *u : taken) usage->addAdapter(a, u);
    return true;
}

// The statuses stay in the machine list and only lose their dispatch usage, with the pointer
// cleared so that it is not released twice. Pointers obtained earlier from findMachineUsage() are
// no longer valid after this.
void Step::removeDispatchData() {
    UiLink<Status> *cur = nullptr;
    for (Status *st = machines->first(cur); st; st = machines->next(cur))
        if (st->dispatchUsage) {
            st->dispatchUsage->rel_ref(nullptr);
            st->dispatchUsage = nullptr;
        }
    for (MachineUsage *u : machine_usages_) delete u;
    machine_usages_.clear();
}

// Only checks and logs; the step is not changed. The machine comes from the master task's first
// instance, or from the placement when there is no instance yet.
bool Step::verifyMasterMachine() {
    Task *master = masterTask();
    if (!master) return true;
    string where;
    UiLink<TaskInstance> *ic = nullptr;
    if (TaskInstance *ti = master->instances->first(ic)) where = ti->machine_name;
    if (where.empty()) {
        // The master task runs on the first machine of its node.
        UiLink<Node> *nc = nullptr;
        for (Node *n = nodes->first(nc); n && where.empty(); n = nodes->next(nc)) {
            UiLink<Task> *tc = nullptr;
            for (Task *t = n->tasks->first(tc); t; t = n->tasks->next(tc))
                if (t == master) {
                    UiLink<NodeMachineUsage> *uc = nullptr;
                    if (NodeMachineUsage *u = n->machine_usages->first(uc)) where = u->machine_name;
                    break;
                }
        }
    }
    // Fails as well when no machine could be found at all, that is, when the step has a master
    // task but no placement.
    if (where.empty() || !getStatus(where)) {
        dprintfx(D_ALWAYS, 0, "Step %s: the machine of its master task (%s) is not one of its %d machines\n",
                 id().c_str(), where.empty() ? "none" : where.c_str(), machines.count());
        return false;
    }
    return true;
}

// A null machine gives null and makes no record; the overload by name never returns null.
MachineUsage *Step::findMachineUsage(const ZvMachine *machine) {
    return machine ? findMachineUsage(machine->name()) : nullptr;
}

// Looking up is enough to add an empty record, which the step then owns. The vector holds
// pointers, so adding a record does not move those handed out before.
MachineUsage *Step::findMachineUsage(const string &machine_name) {
    for (MachineUsage *u : machine_usages_)
        if (Machine::nameCompare(u->machineName().c_str(), machine_name.c_str()) == 0) return u;
    MachineUsage *u = new MachineUsage(machine_name);
    machine_usages_.push_back(u);
    return u;
}

// The totals are made on first use and reset on every call, so calling again does not count a
// usage twice. A dispatch usage may lack either of its two parts.
void Step::recalcUsageTotal() {
    if (!step_rusage) zvattr::hold(step_rusage, Rusage::allocate());
    if (!starter_rusage) zvattr::hold(starter_rusage, Rusage::allocate());
    step_rusage->reset();
    starter_rusage->reset();
    for (MachineUsage *m : machine_usages_)
        for (int i = 0; i < m->dispatchUsageCount(); i++) {
            DispatchUsage *d = m->dispatchUsageAt(i);
            if (d->job_usage) step_rusage->accumulate(*d->job_usage);
            if (d->starter_usage) starter_rusage->accumulate(*d->starter_usage);
        }
}

// Visits the uses in the order of nodes, their machines and their adapters, and calls back for
// those that are not IP uses and have a window of 0 or above.
void Step::forEachWindow(const std::function<void(const string &, ZvAdapterUsage *)> &use) {
    UiLink<Node> *nc = nullptr;
    for (Node *n = nodes->first(nc); n; n = nodes->next(nc)) {
        UiLink<NodeMachineUsage> *uc = nullptr;
        for (NodeMachineUsage *u = n->machine_usages->first(uc); u; u = n->machine_usages->next(uc))
            for (int i = 0; i < u->adapterCount(); i++) {
                ZvAdapterUsage *au = u->adapterUsageAt(i);
                // IP uses need no table.
                if (!au || au->ipMode() || au->window() < 0) continue;
                use(u->machine_name, au);
            }
    }
}

// A snapshot: the table is rebuilt from nothing and does not follow later changes to the adapter
// uses until this is called again.
int Step::buildSwitchTable() {
    switch_table_.clear();
    forEachWindow([this](const string &machine, ZvAdapterUsage *au) {
        switch_table_.push_back(SwitchEntry{au->adapterName(), machine, au->instance(), au->window()});
    });
    return 0;
}

// First collects all tables for the machine, then calls f, so f sees each table complete. Three
// uses on one adapter, two with one protocol and one with another, give two tables of two entries
// and one entry.
int Step::traverseSwitchAdapters(StepAdapterFunctor &f, const ZvMachine *machine) {
    if (!machine) return 1;
    // The tables live only for this call, so f must not keep the pointer it is given.
    std::vector<ZvSwitchTable> tables;
    forEachWindow([&](const string &name, ZvAdapterUsage *au) {
        if (Machine::nameCompare(name.c_str(), machine->name().c_str()) != 0) return;
        ZvSwitchTable *t = nullptr;
        for (ZvSwitchTable &x : tables)
            if (x.adapter == au->adapterName() && x.protocol == au->protocol()) t = &x;
        if (!t) {
            tables.push_back(ZvSwitchTable{au->adapterName(), au->protocol(), {}});
            // The pointer is taken after the append, which may move the vector's elements, and is
            // looked up afresh for each use.
            t = &tables.back();
        }
        t->entries.push_back(ZvSwitchTable::Entry{au->instance(), au->window()});
    });
    for (ZvSwitchTable &t : tables) {
        // Null both when the machine has no adapter of that name and when it has one of another
        // kind.
        ZvSwitchAdapter *a = dynamic_cast<ZvSwitchAdapter *>(machine->get_adapter(t.adapter));
        if (!a) {
            dprintfx(D_ALWAYS, 0, "%s: step %s has windows on %s, which is no switch adapter of %s\n",
                     f.label.c_str(), id().c_str(), t.adapter.c_str(), machine->name().c_str());
            continue;
        }
        if (f(a, this, &t) == 0) return 0;
    }
    return 1;
}

// Shows what the last buildSwitchTable() call gathered.
void Step::displaySwitchTable() {
    for (const SwitchEntry &e : switch_table_)
        dprintfx(D_ADAPTER, 0, "Step %s switch table: machine %s adapter %s task instance %d window %d\n",
                 id().c_str(), e.machine.c_str(), e.adapter.c_str(), e.instance, e.window);
}

namespace {
// Position i stands for the bit 0400 >> i; umaskText() and umaskOf() both depend on this order.
const char kUmaskLetters[] = "RWXRWXRWX";
const unsigned kDefaultUmask = 022;
}  // namespace

// A mask of 027 gives "----W-RWX". Bits above the lowest nine are cut off before the test for 0,
// so 01000 is also written as 022, "----W--W-".
string Step::umaskText(unsigned mask) {
    mask &= 0777;
    if (mask == 0) mask = kDefaultUmask;
    char t[10];
    for (int i = 0; i < 9; i++) t[i] = (mask & (0400u >> i)) ? kUmaskLetters[i] : '-';
    t[9] = '\0';
    return string(t);
}

// A bit is set only where the text has the expected capital letter at that position; other
// characters leave it clear. Short texts leave the remaining bits clear and anything past nine
// characters is ignored. "----W--W-" gives 022, and nine dashes give 0, a text that umaskText()
// never writes.
unsigned Step::umaskOf(const string &text) {
    if (text.length() == 0) return kDefaultUmask;
    unsigned m = 0;
    for (int i = 0; i < 9 && i < text.length(); i++)
        if (text[i] == kUmaskLetters[i]) m |= 0400u >> i;
    return m;
}
