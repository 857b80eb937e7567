/*
 * Follows one step from its arrival to its removal and keeps the counters of its machines, class,
 * group and user in line with what it occupies. Once initialize has bound the step to its job and
 * its user, group and class records, increment_count or charge books it on machines. A preemption
 * gives part of that back, a resume takes it again, and decrement_count clears what is left. These
 * paths share counted_mach, counted_active, resources_released and the lent amounts, which decide
 * what may still be booked or given back. The rest derives priorities, keys and end times, sends
 * preempt and terminate orders, and answers the planners' questions about machines.
 */
#include "cmStep.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "ClassRec.h"
#include "GroupRec.h"
#include "OutboundStepTransAction.h"
#include "Scheduler.h"
#include "StepOrders.h"
#include "UserRec.h"
#include "cm.h"
#include "cmJob.h"
#include "cmMachine.h"
#include "config/ContextVariables.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "fwork/MachineQueue.h"
#include "gang/Gang.h"
#include "log/dprintf.h"
#include "log/zvexcept.h"
#include "machine/RunClassRec.h"
#include "machine/WallClockQueue.h"
#include "machine/cmCpuManager.h"
#include "machine/cmMcmManager.h"
#include "model/core/Element.h"
#include "model/job/AdapterReq.h"
#include "model/job/Node.h"
#include "model/job/NodeMachineUsage.h"
#include "model/job/StepVars.h"
#include "model/machine/ClusterResources.h"
#include "model/machine/RSetReq.h"
#include "model/machine/ResourceAmountTime.h"
#include "model/machine/ZvAdapter.h"
#include "model/machine/ZvAdapterUsage.h"
#include "model/machine/ZvMcm.h"
#include "model/machine/ZvResource.h"
#include "sched/PreemptResourcesTracker.h"
#include "sched/RejectedStepMach.h"
#include "thread/LockOrder.h"
#include "thread/ZvClock.h"
#include "trans/JobTerminateCommand.h"
#include "trans/PreemptJobOutboundTransaction.h"

// Gives the state under which an arriving step is filed, or -1 for a code outside 0 to 22, which
// makes initialize refuse the step. A code in range without a case of its own stays as it is: 12
// gives 12, while 23 gives -1.
int cmStep::receivedState(int code) {
    switch (code) {
        // Held, deferred, set-aside and rejected steps are filed idle: the filing itself works out
        // hold, start date and limits again from the step.
        case 9:
        case 11:
        case 15:
        case 17:
        case 18:
        case 19:
            return STATE_IDLE;
        case 1:
            return STATE_STARTING;
        case 4:
        case 5:
            return STATE_RUNNING;
        case 6:
            return STATE_REMOVED;
        case 16:
            return STATE_NOTRUN;
        default:
            return code >= 0 && code <= 22 ? code : -1;
    }
}

// The order list exists from construction on, so purgeTransActions and terminate use it without a
// null test.
cmStep::cmStep() : orders(std::make_shared<StepOrders>()) {}

cmStep::~cmStep() {
    dprintfx(D_FULLDEBUG, 0, "Entering cmStep destructor for Step (%p)%s\n", static_cast<void *>(this),
             _id.c_str());
    // A job key still held goes back to the pool.
    if (JobKeyPool::validKey(job_key) && cm::thecm) cm::thecm->jobKeys().returnJobKey(this);
    job_key = -1;
    // CPU usages of a step that never gave its machines back are the step's to free.
    for (const auto &e : run().cpu_held)
        for (CpuUsage *u : e.second) delete u;
    // Gives up the reference on the job that initialize took.
    if (cm_job) cm_job->rel_ref(nullptr);
}

// One empty record, built on the first call and kept until the program ends, so a reference to it
// stays valid. It is const because every caller gets the same object.
const cmStep::Running &cmStep::noRunning() {
    static const Running none;
    return none;
}

// Orders steps by id and, for equal ids, by address. The result is 0 just for one and the same
// object, so two step objects that carry the same id stay apart in a sorted container.
int cmStep::id_compare(cmStep *a, cmStep *b) {
    if (a == b) return 0;
    int r = strcmp(a->id().c_str(), b->id().c_str());
    if (r) return r < 0 ? -1 : 1;
    return a < b ? -1 : 1;
}

// Binds the step to its job and its accounting records. An unknown state returns false before any
// field is changed or a reference is taken. Past that point cm::thecm must exist, since it is used
// without a test.
bool cmStep::initialize(cmJob *job, cmMachine *schedd) {
    int mapped = receivedState(state_code);
    if (mapped < 0) {
        dprintfx(D_ALWAYS, 0, "Step %s arrived in unknown state %d; its job is refused.\n", id().c_str(),
                 state_code);
        return false;
    }
    // The code the step arrived with survives in prev_state, but only where the mapping changed
    // it.
    if (mapped != state_code) {
        prev_state = state_code;
        state_code = mapped;
    }
    // The step holds its job: an answer or a command that still holds the step reaches it.
    if (job) job->get_ref(nullptr);
    // The old reference is dropped after the new one is taken. In the other order, a second call
    // with the same job could bring its count to zero in between.
    if (cm_job) cm_job->rel_ref(nullptr);
    cm_job = job;
    schedd_machine = schedd;
    cm *c = cm::thecm;
    string owner = job ? job->owner() : string();
    StepVars *sv = stepVars();
    user_rec = c->getUser(owner);
    // An empty group or class name falls back to a named default record, so the lookups below work
    // on a record in either case.
    group_rec = c->getGroup(sv && !sv->zv_group.empty() ? sv->zv_group : string("No_Group"));
    class_rec = c->getClass(sv && !sv->class_name.empty() ? sv->class_name : string("No_Class"));
    user_class_rec = user_rec->classRec(class_rec);
    group_class_rec = group_rec->classRec(class_rec);
    if (!dependency.empty()) step_flags |= DEPENDENT_STEP;
    // A host name without a machine record is left out, so run_mach can be shorter than host_list
    // and the positions of the two need not agree.
    for (int i = 0; i < host_list.size(); i++) {
        cmMachine *m = cmMachine::find(host_list[i].c_str());
        if (m) run_mach.push_back(m);
    }
    // Each node requirement takes its machines from its first host-list entry on, in node order.
    if (host_list.size() > 0 && nodes) {
        int at = 0;
        UiLink<Node> *nc = nullptr;
        // With minInstances of 2, 0 and 3 and no index set, the nodes start at entries 0, 2 and 3:
        // a node moves the position on by at least one. A node that already has an index keeps it,
        // and the following ones count from there.
        for (Node *n = getFirstNode(nc); n; n = nodes->next(nc)) {
            if (n->hostlist_index < 0) n->hostlist_index = at;
            at = n->hostlist_index + std::max(1, n->minInstances);
        }
    }
    // Steps of equal priority wait in the order their jobs were queued.
    if (job) queue_date = order_date = job->queue_date;
    // Counted from the start time in cm, so it is negative for a job queued before that. The
    // SYSPRIO expression can read it as QDate.
    qdate = static_cast<int>(queue_date - c->start_time);
    userSysprio(user_rec->priority);
    groupSysprio(group_rec->priority);
    dprintfx(D_FULLDEBUG, 0, "Step %s group prio is %d\n", id().c_str(), group_rec->priority);
    classSysprio(class_rec->priority);
    // A fixed priority comes back from the job queue daemon as the priority it stored.
    if (step_flags & SYSPRIO_FIXED) q_sysprio = sysprio;
    // Comes after the records, qdate and the user, group and class priorities are set, because the
    // calculation copies counts from the records and the expression may ask for QDate. For a fixed
    // priority the value equals q_sysprio already, so prev_q_sysprio stays untouched.
    storeSysprio(calculate_sysprio());
    if (hasTaskGeometry()) buildNodeOrder();
    return true;
}

// Copies the present counts of the user and group into the step, where fetch finds them by name,
// and then evaluates the expression. The copies are not kept up to date afterwards; another call
// is needed for fresh values. A fixed priority skips both steps.
int cmStep::calculate_sysprio() {
    if (step_flags & SYSPRIO_FIXED) return q_sysprio;
    if (user_rec) {
        user_running = user_rec->steps_running.real();
        user_queued = user_rec->queued_steps;
        user_total = user_rec->total_steps;
    }
    if (group_rec) {
        group_running = group_rec->steps_running.real();
        group_queued = group_rec->queued_steps;
        group_total = group_rec->total_steps;
    }
    return evaluateSysprio();
}

// The step passes itself as the context of the evaluation, so the expression can use the step's
// own variables. A failed evaluation is logged and gives 0, the same as no expression.
int cmStep::evaluateSysprio() {
    // No expression configured is the expression 0.
    ZvCluster *c = ZvConfig::this_cluster;
    const Expr *e = c ? c->sysprio : nullptr;
    int v = 0;
    if (e && evaluate_int(e, &v, static_cast<Context *>(this)) < 0) {
        dprintfx(D_ALWAYS, 0, "Cannot evaluate \"SYSPRIO\" for step %s\n", id().c_str());
        return 0;
    }
    dprintfx(D_FULLDEBUG, 0, "SYSPRIO for step %s is %d \n", id().c_str(), v);
    return v;
}

// prev_q_sysprio moves only when the value really changes. Storing 50, 50 and then 70 leaves 70 in
// q_sysprio and 50 in prev_q_sysprio; a plain copy on each call would lose the last different
// value.
void cmStep::storeSysprio(int value) {
    sysprio = value;
    if (q_sysprio != value) {
        prev_q_sysprio = q_sysprio;
        q_sysprio = value;
    }
}

Element *cmStep::fetch(const char *name) {
    if (!name) return nullptr;
    // The table copies the fields, so it has to be built anew on each call. Names match without
    // regard to case, and a name that is not listed goes on to JobStep.
    const struct {
        const char *name;
        int value;
    } vars[] = {{"UserQueuedJobs", user_queued},
                {"UserRunningJobs", user_running},
                {"UserTotalJobs", user_total},
                {"GroupQueuedJobs", group_queued},
                {"GroupRunningJobs", group_running},
                {"GroupTotalJobs", group_total},
                {"QDate", qdate}};
    for (const auto &v : vars)
        if (strcasecmp(v.name, name) == 0) return Element::allocate_int(v.value);
    return JobStep::fetch(name);
}

Element *cmStep::fetch(ZV_Specification spec) {
    if (spec == ZV_STEP_DISPATCH_TIME) return Element::allocate_int(dispatch_time);
    // Answered here with an empty array, so the request does not reach JobStep.
    if (spec == ZV_STEP_SPEC_STRINGS) return Element::allocate_array(Vector<string>());
    return JobStep::fetch(spec);
}

bool cmStep::insert(ZV_Specification spec, Element *e) {
    int v = 0;
    // A time of 0 or a value that does not convert leaves dispatch_time as it is, so an unset time
    // in a report cannot wipe out a known one here.
    if (spec == ZV_STEP_DISPATCH_TIME && e && e->to_int(v) && v != 0) dispatch_time = v;
    // The step's own answer stands: a value it refuses is still told as refused.
    return JobStep::insert(spec, e);
}

// Changes the two state fields and nothing else. The step is not moved between queues: callers
// take it out with dequeue_step before and file it again with enqueue_step after, as terminate
// does.
void cmStep::changeState(int code) {
    dprintfx(D_FULLDEBUG, 0, "%s state change %s(old)->%s(cur)->%s(new)\n", id().c_str(),
             stateName(prev_state), stateName(state_code), stateName(code));
    prev_state = state_code;
    state_code = code;
}

// Starts a new dispatch at the given time, or with 0 just gives the job key back. The old key is
// returned first in both cases, so a step dispatched twice does not keep two keys from the pool.
void cmStep::dispatched(long long when) {
    JobKeyPool &keys = cm::thecm->jobKeys();
    if (JobKeyPool::validKey(job_key)) keys.returnJobKey(this);
    job_key = -1;
    // Giving the key back (0) keeps the last dispatch's time: the queries of a
    // finished step show it, and a later report is checked against it.
    if (when == 0) return;
    // The field is an int, so the time is cut to its range: 3000000000 becomes 2147483647 and a
    // negative time becomes 0.
    dispatch_time = static_cast<int>(std::clamp<long long>(when, 0, 2147483647LL));
    createJobKey();
}

// Draws a job key when one is needed. On the first dispatch that is always the case, because the
// accounting key is built from it.
void cmStep::createJobKey() {
    // The accounting key stays the one of the first dispatch; a later dispatch needs a job key
    // only for a user-space adapter.
    if (accounting_key != 0) {
        bool user_space = false;
        if (adapter_requirements) {
            UiLink<AdapterReq> *ac = nullptr;
            for (AdapterReq *a = adapter_requirements->first(ac); a; a = adapter_requirements->next(ac))
                if (a->subsystem == 1) user_space = true;
        }
        // job_key stays at -1 here, the value dispatched has just given it.
        if (!user_space) return;
    }
    job_key = cm::thecm->jobKeys().createJobKey();
    dprintfx(D_FULLDEBUG, 0, "Job Key %d assigned to step %s.\n", job_key, id().c_str());
    // Must follow the assignment of job_key, which forms the lower half of the accounting key.
    if (accounting_key == 0) {
        createAcctKey();
        dprintfx(D_FULLDEBUG, 0, "Accounting Key %llu assigned to step %s.\n",
                 static_cast<unsigned long long>(accounting_key), id().c_str());
    }
}

// Puts the job's queue date in the upper 32 bits and the job key in the lower 32. Queue date 1000
// and job key 7 give 1000 * 4294967296 + 7 = 4294967296007. The casts to unsigned int keep a
// negative value from spreading its sign over the other half.
void cmStep::createAcctKey() {
    unsigned long long date = cm_job ? static_cast<unsigned int>(cm_job->queue_date) : 0;
    accounting_key = static_cast<long long>((date << 32) | static_cast<unsigned int>(job_key));
}

// Returns the step to idle. nodes must not be null; its count is compared before and after just to
// log a change.
void cmStep::transformStep() {
    int before = nodes->count();
    int prev = prev_state;  // already Idle: the state it came from stays as it was
    restoreStepToIdle();
    prev_state = prev;
    int now = nodes->count();
    if (now == before) return;
    dprintfx(D_ALWAYS, 0, "Step %s node count modified when step returned to IDLE, new node count = %d.\n",
             id().c_str(), now);
}

// Lowers oldest_version to the smallest version known among the step's machines. 0 stands for not
// set yet, and a negative version is skipped: from 0, versions 320, -1 and 310 give 310. The field
// is not reset first, so a value from an earlier call takes part in the comparison.
void cmStep::updateOldestZVVersion() {
    for (cmMachine *m : run_mach) {
        if (!m) continue;
        int v = m->getLastKnownVersion();
        if (v >= 0 && (oldest_version == 0 || v < oldest_version)) oldest_version = v;
    }
}

bool cmStep::rejectedBy(const cmMachine *m) const {
    for (RejectedStepMach *r : rejected_machines)
        if (r->machine == m) return true;
    return false;
}
namespace {

// The states in which increment_count books initiators, tasks and exclusive use. Preempted and
// preempt-pending steps are not among them, so a step found in one of those is listed on its
// machines with its held resources but without initiators.
bool activeState(int st) {
    return st == Step::STATE_PENDING || st == Step::STATE_STARTING || st == Step::STATE_RUNNING ||
           st == Step::STATE_RESUME_PENDING;
}

// Does not return. Callers therefore give up the machine lock before the call, and may use the run
// class record after it without another test.
[[noreturn]] void noRunClass(cmStep *s) {
    _zvexcept_File = "cm/cmStep";
    _zvexcept_Line = __LINE__;
    _zvexcept_Exit = 1;
    zvexcept("Server run class record not found for step %s", s->id().c_str());
}

// End time of a limit counted from start, in 64 bits: 2147483647 when there is none or it lies
// past the int range.
long long endTime(long long start, long long limit) {
    if (limit < 0 || limit >= StepVars::UNLIMITED) return 0x7fffffff;
    // The sum is made in 64 bits so that it can be compared before it goes into an int: 1000 plus
    // 600 gives 1600, while 2147483000 plus 1000 is cut to 2147483647.
    long long end = start + limit;
    return end > 0x7fffffffLL || end < 0 ? 0x7fffffffLL : end;
}

}  // namespace

// Initiators of the step on one machine: those of its nodes' usages there, one at least.
static int initiatorsOn(cmStep *s, cmMachine *m) {
    // The same count is used when the step is booked and when it is given back, and it is worked
    // out anew each time. The node usages must therefore not change while the step is booked, or
    // the counters of the machine and class would drift. The minimum of one applies on both sides.
    int n = 0;
    UiLink<Node> *cur = nullptr;
    for (Node *node = s->getFirstNode(cur); node; node = s->nodes->next(cur)) n += node->initiatorCount(m);
    return n > 0 ? n : 1;
}

// The leading :: is needed: inside the class the plain name finds this member and hides the
// function above.
int cmStep::initiatorsOn(cmMachine *m) { return ::initiatorsOn(this, m); }

// Books a step that already sits on machines, taking them from its status records, and works out
// its end times again. charge is the way in for a single machine.
void cmStep::increment_count() {
    dprintfx(D_ALWAYS, 0, "BF PR: increment_count(%s)\n", id().c_str());
    run_mach.clear();
    UiLink<Status> *cur = nullptr;
    for (ZvMachine *zm = getFirstMachine(cur); zm; zm = getNextMachine(cur)) {
        // By name: a status may hold a machine record of its own, decoded with the step.
        cmMachine *m = cmMachine::find(zm->name().c_str());
        // Two statuses on one machine must not book it twice. A name without a machine record is
        // dropped.
        if (m && std::find(run_mach.begin(), run_mach.end(), m) == run_mach.end()) run_mach.push_back(m);
    }
    // counted_mach remembers what was booked. Giving back walks this list and not run_mach, so a
    // machine that was not booked is not credited. It is set together with counted_active before
    // the loop, since chargeOn reads that flag.
    runEdit().counted_mach = run_mach;
    counted_active = activeState(state_code);
    for (cmMachine *m : run_mach) chargeOn(m);
    reconstructEndTimes();
    if (cm::thecm && counted_active)
        if (Gang *g = dynamic_cast<Gang *>(cm::thecm->getScheduler())) g->recovered(this);
}

// Books one more machine for the step. A machine already in counted_mach is left alone, so a
// repeated call has no effect.
void cmStep::charge(cmMachine *m) {
    auto &counted_mach = runEdit().counted_mach;
    if (std::find(counted_mach.begin(), counted_mach.end(), m) != counted_mach.end()) return;
    // The first machine makes the step count as active whatever its state_code says, unlike
    // increment_count. It has to be set before chargeOn, which would otherwise skip the
    // initiators.
    if (counted_mach.empty()) counted_active = true;
    if (std::find(run_mach.begin(), run_mach.end(), m) == run_mach.end()) run_mach.push_back(m);
    counted_mach.push_back(m);
    chargeOn(m);
}

// Books the step on one machine with the machine's lock held throughout, so the counters, the list
// of assigned steps and the held resources change together.
void cmStep::chargeOn(cmMachine *m) {
    const char *who = "void cmStep::increment_count()";
    {
        m->machineLock(who);
        dprintfx(D_ALWAYS, 0, "BF PR: increment_count(%s) machine=%s\n", id().c_str(), m->name().c_str());
        RunClassRec *r = class_rec ? m->get_runclass(class_rec) : nullptr;
        if (!r) {
            m->machineUnlock(who);
            noRunClass(this);
        }
        int n = ::initiatorsOn(this, m);
        num_cpus += n;
        if (execution_factor == 99) m->unpreemptable_running++;
        m->assigned_steps.insert(this);
        // Tasks grow by the number of initiators but steps by one: a step with 4 initiators here
        // adds 4 to tasks_running and 1 to steps_running. decrement_count and the preemption path
        // must undo these same amounts.
        if (counted_active) {
            if (node_usage == 3 || node_usage == 4) m->exclusive_use.setReal(1);
            group_rec->cur_total_tasks.realChange(n);
            class_rec->cur_total_tasks.realChange(n);
            user_rec->cur_total_tasks.realChange(n);
            r->count.realChange(n);
            m->tasks_running.realChange(n);
            m->steps_running.realChange(1);
            dprintfx(D_FULLDEBUG, 0,
                     "Increment_count:step %s initiator count is %d, on machine %s, exclusive use is %d\n",
                     id().c_str(), n, m->name().c_str(), m->exclusive_use.real());
        }
        // Outside the test above, because a step that is not active, such as a preempted one,
        // still holds resources on the machine.
        chargeHeld(m);
        m->check_initiators();
        m->update_serverpath();
        m->machineUnlock(who);
    }
}

void cmStep::chargeHeld(cmMachine *m) {
    // A recovered step holds what its machine usages say: its instances' consumables, the CPUs
    // its start order carried, and its adapter uses (a preempted step holds none of those).
    UiLink<Node> *nc = nullptr;
    int charged = 0;
    Node *first = nullptr;
    for (Node *node = getFirstNode(nc); node; node = nodes->next(nc)) {
        if (!first) first = node;
        NodeMachineUsage *u = node->findMachine(m);
        if (!u || u->count <= 0) continue;
        std::vector<CpuUsage *> cpus;
        CpuUsage *cur = nullptr;
        // cpu_usages is a flat list in which a negative number closes a set: 0, 1, -1, 4 becomes
        // one usage with CPUs 0 and 1 and another with CPU 4. Two negative numbers in a row add no
        // empty usage.
        for (int i = 0; i < u->cpu_usages.size(); i++) {
            int c = u->cpu_usages[i];
            if (c < 0) {
                if (cur) cpus.push_back(cur);
                cur = nullptr;
                continue;
            }
            if (!cur) cur = new CpuUsage;
            // The bit array must be long enough before the bit is set; CPU 5 needs a size of 6.
            if (cur->cpuBArray().size() <= c) cur->cpuBArray().resize(c + 1);
            cur->cpuBArray().set(c);
            // Adds to the usage the id of the MCM whose CPU set contains this CPU.
            if (m->cmMcms())
                for (int k = 0; k < m->cmMcms()->mcmCount(); k++) {
                    ZvMcm *x = m->cmMcms()->mcm(k);
                    if (c < x->cpus().size() && x->cpus().test(c)) cur->addMcmIds(x->mcmId());
                }
        }
        // The last set has no closing number, so it is added after the loop.
        if (cur) cpus.push_back(cur);
        // The list has been turned into CpuUsage objects. Left in place, it would be turned into
        // new ones on a further pass.
        u->cpu_usages.clear();
        chargeResources(m, node, u, u->count, &cpus, "void cmStep::increment_count()");
        // Adapter uses already recorded in the usage are not taken a second time.
        if (state_code != STATE_PREEMPTED && u->adapterCount() == 0) takeAdapters(m, node, u, u->count);
        charged += u->count;
    }
    // When no node has a usage on this machine, one instance of the first node is booked. This
    // matches initiatorsOn, which also counts at least one.
    if (!charged && first) chargeResources(m, first, nullptr, 1, nullptr, "void cmStep::increment_count()");
    dprintfx(D_RESOURCE | D_NEGOTIATE, 0, "CONS %s: Resources decreased on machine %s for step %s\n",
             "void cmStep::increment_count()", m->name().c_str(), id().c_str());
}

void cmStep::reconstructEndTimes() {
    cm *c = cm::thecm;
    // The end times again, from the dispatch time.
    StepVars *sv = stepVars();
    if (sv) {
        // A limit of -1 leaves the stored end times as they are.
        if (sv->wallClockLimit != -1)
            expected_end_time = backfill_end_time = endTime(dispatch_time, sv->wallClockLimit);
        // A soft limit that passed while no negotiator ran is still due: filed, it acts at once;
        // but not once the hard limit has passed too, which ends the step now.
        if (sv->wallClockSoftLimit != -1) {
            soft_limit_end_time = endTime(dispatch_time, sv->wallClockSoftLimit);
            // Dispatched at 1000 with a soft limit of 300 and a hard one of 600, the step is due
            // at 1300 and 1600. Found at 1400, its soft limit is still to act; found at 1700, it
            // is marked as reached and so out of the way.
            if (sv->wallClockLimit != -1 && ZvClock::seconds() >= expected_end_time) soft_limit_reached = 1;
        }
    }
    // Has to come last, since the scheduler files the step by the end times set above.
    if (c && c->getScheduler()) c->getScheduler()->manage_wallclockqueue(this);
}

// Takes the step off the machines it was booked on and resets its booking, so that it can be
// booked again later.
void cmStep::decrement_count() {
    const char *who = "void cmStep::decrement_count()";
    cm *c = cm::thecm;
    // Its time slices first, while the machines still name it among their steps.
    if (Gang *g = c ? dynamic_cast<Gang *>(c->getScheduler()) : nullptr) g->stepLeaves(this);
    // A step's preemption gave back what it held: that part is not given back twice.
    bool released = resources_released;
    for (cmMachine *m : run().counted_mach) {
        m->machineLock(who);
        m->assigned_steps.erase(this);
        int n = ::initiatorsOn(this, m);
        if (counted_active && !released) {
            RunClassRec *r = class_rec ? m->find_runclass(class_rec->name().c_str()) : nullptr;
            if (!r) {
                m->machineUnlock(who);
                noRunClass(this);
            }
            r->count.realChange(-n);
            m->tasks_running.realChange(-n);
            m->steps_running.realChange(-1);
            if (node_usage == 3 || node_usage == 4) m->exclusive_use.setReal(0);
            dprintfx(D_FULLDEBUG, 0,
                     "%s: after decrement on machine %s, runclass_rec->count=%d tasks_running=%d "
                     "steps_running=%d\n",
                     who, m->name().c_str(), r->count.real(), m->tasks_running.real(),
                     m->steps_running.real());
        }
        if (counted_active) {
            group_rec->cur_total_tasks.realChange(-n);
            class_rec->cur_total_tasks.realChange(-n);
            user_rec->cur_total_tasks.realChange(-n);
        }
        // Undoes what chargeOn added for this execution factor, without going below zero. Like the
        // booking, it does not depend on counted_active.
        if (execution_factor == 99 && m->unpreemptable_running > 0) m->unpreemptable_running--;
        // Consumables, CPUs and adapter uses go back also for a step whose preemption gave the
        // rest back already.
        releaseResources(m);
        m->update_serverpath();
        m->machineUnlock(who);
    }
    if (c) c->wallclockForget(this);
    // A step that was never booked may have no running record, and the loop above then saw an
    // empty list. The lists are cleared only now because the loop walks counted_mach.
    if (running_) {
        running_->lent.clear();
        running_->counted_mach.clear();
    }
    counted_active = false;
    run_mach.clear();
    num_cpus = 0;
    resources_released = false;
}

// Gives back what a suspended step does not use while it is stopped. counted_mach stays filled,
// because the resume and the final decrement_count need to know the machines. resources_released
// makes a second call do nothing.
void cmStep::preempt_used_resources() {
    const char *who = "void cmStep::preempt_used_resources()";
    cm *c = cm::thecm;
    if (resources_released) return;
    if (Gang *g = c ? dynamic_cast<Gang *>(c->getScheduler()) : nullptr) {
        // Its time slices go; inside a cycle its set gets the columns back at once, outside it
        // the next cycle's count does (the sets' lock comes before any step lock). A step without
        // a level (one found preempted after a restart) holds no cells, but its initiators go.
        if (mplID() < 0)
            dprintfx(D_ALWAYS, 0, "%s: mpl %d - mpl not set, no time slices to free\n", who, mplID());
        else
            g->stepLeaves(this);
    }
    bool backfill = c && c->backfillScheduling();
    int total = 0;
    for (cmMachine *m : run().counted_mach) {
        m->machineLock(who);
        if (counted_active) {
            RunClassRec *r = class_rec ? m->find_runclass(class_rec->name().c_str()) : nullptr;
            if (!r) {
                m->machineUnlock(who);
                noRunClass(this);
            }
            int n = ::initiatorsOn(this, m);
            total += n;
            r->count.realChange(-n);
            m->tasks_running.realChange(-n);
            m->steps_running.realChange(-1);
            if (node_usage == 3 || node_usage == 4) m->exclusive_use.setReal(0);
            dprintfx(D_FULLDEBUG, 0,
                     "%s: after decrement on machine %s: tasks_running=%d steps_running=%d "
                     "runclass_rec->count=%d\n",
                     who, m->name().c_str(), m->tasks_running.real(), m->steps_running.real(),
                     r->count.real());
            // Runs under the machine's lock, as its counterpart in resume_used_resources does.
            preemptableOn(m, -1);
        }
        m->update_serverpath();
        m->machineUnlock(who);
    }
    if (counted_active) preemptableOfCluster(-1);
    if (backfill && counted_active) {
        if (schedd_machine) schedd_machine->steps_scheduled.realChange(-1);
        for (LimitRec *r : {static_cast<LimitRec *>(user_rec), static_cast<LimitRec *>(group_rec),
                            static_cast<LimitRec *>(class_rec)}) {
            r->steps_running.realChange(-1);
            r->cur_total_tasks.realChange(-total);
        }
    }
    // From here on decrement_count leaves out the machine counters returned above, and
    // resume_used_resources is allowed to act.
    resources_released = true;
}

// Takes back what preempt_used_resources returned, and does nothing unless that has happened. It
// makes no test for room of its own; lentIsFree and fitsAgain answer that question.
void cmStep::resume_used_resources() {
    const char *who = "void cmStep::resume_used_resources()";
    if (!resources_released) return;
    for (cmMachine *m : run().counted_mach) {
        m->machineLock(who);
        if (counted_active) {
            RunClassRec *r = class_rec ? m->get_runclass(class_rec) : nullptr;
            if (!r) {
                m->machineUnlock(who);
                noRunClass(this);
            }
            int n = ::initiatorsOn(this, m);
            r->count.realChange(n);
            m->tasks_running.realChange(n);
            m->steps_running.realChange(1);
            if (node_usage == 3 || node_usage == 4) m->exclusive_use.setReal(1);
            preemptableOn(m, 1);
            dprintfx(D_FULLDEBUG, 0,
                     "%s: after increment on machine %s: tasks_running=%d steps_running=%d "
                     "runclass_rec->count=%d\n",
                     who, m->name().c_str(), m->tasks_running.real(), m->steps_running.real(),
                     r->count.real());
        }
        m->update_serverpath();
        m->machineUnlock(who);
    }
    // Needs no test of counted_active: if nothing was lent by the cluster, there is no entry and
    // the call returns at once.
    preemptableOfCluster(1);
    resources_released = false;
}

namespace {
// A step without a level, which has a negative mplID, uses level 0 for its adapter uses.
int levelOf(cmStep *s) { return s->mplID() < 0 ? 0 : s->mplID(); }

// Adapter uses are given back unless the cluster's preempt_support_type is 3. Without a cluster
// configuration they are given back.
bool lendsAdapters() {
    ZvCluster *c = ZvConfig::this_cluster;
    return !(c && c->preempt_support_type == 3);
}

// Accepts null and answers false for it. Memory is refused even when its kind is preemptable.
bool lendable(ZvResource *r) {
    return r && r->preemptKind() == ZvResource::PREEMPTABLE && !ZvCluster::isMemoryResource(r->name());
}
}  // namespace

void cmStep::preemptableOn(cmMachine *m, int by) {
    // The one place where a suspended step gives back (by -1) or takes again (by 1) its CPUs, its
    // adapter uses and the preemptable resources of a machine; its memory stays taken. The node
    // keeps the stopped tasks bound to their CPUs, so a resume takes the same ones again.
    const char *who =
        by < 0 ? "void cmStep::preempt_used_resources()" : "void cmStep::resume_used_resources()";
    auto &lent = runEdit().lent;
    auto found = lent.find(m);
    // An entry in lent means that this machine's share is out. Giving back with an entry, or
    // taking again without one, is a repeat and returns, so no amount is booked twice.
    if ((by < 0) == (found != lent.end())) return;
    Lent &l = by < 0 ? lent[m] : found->second;
    int mpl = levelOf(this);
    // Decided when the uses are given back and kept in the entry, so the resume takes adapters
    // again exactly if they were released, even if the configuration reads differently by then.
    if (by < 0) l.adapters = lendsAdapters();
    if (l.adapters) {
        UiLink<Node> *nc = nullptr;
        for (Node *n = getFirstNode(nc); n; n = nodes->next(nc)) {
            NodeMachineUsage *u = n->findMachine(m);
            for (int i = 0; u && i < u->adapterCount(); i++) {
                ZvAdapter *a = u->adapterAt(i);
                ZvAdapterUsage *au = u->adapterUsageAt(i);
                if (!a || !au) continue;
                // A take that fails is logged and nothing more: the resume goes on with the
                // remaining adapters.
                if (by < 0)
                    a->release(au, mpl);
                else if (!a->take(au, mpl))
                    dprintfx(D_ALWAYS, 0,
                             "%s: adapter %s of machine %s is taken again for step %s over its limit.\n", who,
                             a->adapterName().c_str(), m->name().c_str(), id().c_str());
            }
        }
    }
    const auto &cpu_held = run().cpu_held;
    auto held = cpu_held.find(m);
    if (held != cpu_held.end()) {
        bool counted = consumesCpus(), affinity = needsAffinity();
        for (CpuUsage *u : held->second) {
            // Increasing the resources makes the CPUs free for others, decreasing them takes them
            // again. The CpuUsage objects stay in cpu_held meanwhile, which is how the resume
            // finds the same CPUs.
            if (counted && m->cmCpus())
                by < 0 ? m->cmCpus()->increaseRealResources(u) : m->cmCpus()->decreaseRealResources(u);
            if (affinity && m->cmMcms())
                by < 0 ? m->cmMcms()->increaseRealResources(u) : m->cmMcms()->decreaseRealResources(u);
        }
        // Tells lentIsFree that the CPUs of this machine have to be free before a resume.
        l.cpus = true;
    }
    if (by < 0) {
        int cur = 0;
        for (ZvResource *r = m->getFirstResource(cur); r; r = m->getNextResource(cur)) {
            if (!lendable(r)) continue;
            // Read before the release, since the amount has to be known to take it again. Amounts
            // are kept by resource name, and a name no longer found at the resume is skipped.
            unsigned long long amount = r->amountUsedByStep(id());
            if (!amount) continue;
            l.amounts[r->name().c_str()] += amount;
            r->release(id());
        }
    } else {
        for (const auto &e : l.amounts)
            if (ZvResource *r = m->findResource(e.first.c_str())) r->consume(e.second, id());
        // Last step of the resume, because l refers into this entry.
        lent.erase(found);
    }
    dprintfx(D_RESOURCE | D_FULLDEBUG, 0,
             "CONS %s: CPUs, adapter uses and preemptable resources %s on machine %s for step %s\n", who,
             by < 0 ? "given back" : "taken again", m->name().c_str(), id().c_str());
}

// Does for the cluster's resources what preemptableOn does for a machine's. They share the lent
// map, where the null machine stands for the cluster.
void cmStep::preemptableOfCluster(int by) {
    ZvCluster *c = ZvConfig::this_cluster;
    if (!c) return;
    auto &lent = runEdit().lent;
    auto found = lent.find(nullptr);
    if (by < 0) {
        if (found != lent.end()) return;
        Lent &l = lent[nullptr];
        // The amounts are noted before releaseResources below gives them back in one call;
        // afterwards they could no longer be read.
        int cur = 0;
        for (ZvResource *r = c->getFirstResource(cur); r; r = c->getNextResource(cur))
            if (lendable(r))
                if (unsigned long long amount = r->amountUsedByStep(id()))
                    l.amounts[r->name().c_str()] += amount;
        c->releaseResources(this, ClusterResources::TYPE_PREEMPTABLE);
        dprintfx(D_RESOURCE, 0, "CONS %s: Release preemptable resources on %s\n",
                 "void cmStep::preempt_used_resources()", id().c_str());
        return;
    }
    if (found == lent.end()) return;
    for (const auto &e : found->second.amounts)
        if (ZvResource *r = c->getResource(e.first.c_str(), 0)) r->consume(e.second, id());
    lent.erase(found);
}

// Tells whether everything the step lent on a machine, or on the cluster when m is null, could be
// taken again now, and names the first shortage in why. It books nothing. For a machine, both
// callers hold its lock. Without an entry nothing was lent and the answer is true.
bool cmStep::lentIsFree(cmMachine *m, string &why) {
    const auto &lent = run().lent;
    const auto &cpu_held = run().cpu_held;
    auto found = lent.find(m);
    if (found == lent.end()) return true;
    const Lent &l = found->second;
    if (!m) {
        ZvCluster *c = ZvConfig::this_cluster;
        for (const auto &e : l.amounts) {
            ZvResource *r = c ? c->getResource(e.first.c_str(), 0) : nullptr;
            // A resource that no longer exists does not hold the step back, just as the resume
            // skips it.
            if (r && r->available() < e.second) {
                why.sprintf("%llu of the cluster's %s", e.second, e.first.c_str());
                return false;
            }
        }
        return true;
    }
    auto held = cpu_held.find(m);
    if (l.cpus && held != cpu_held.end() && consumesCpus() && m->cmCpus()) {
        // The very CPUs the step had must be free, not merely as many. If it held 2 and 3 while 3
        // and 4 are in use, CPU 3 is in both sets and the answer is false.
        BitArray want;
        for (CpuUsage *u : held->second) want += u->cpuBArray();
        BitArray busy = m->cmCpus()->usedCpusBArray().real() & want;
        if (busy.ones() > 0) {
            why.sprintf("its CPUs %s", string(static_cast<const BitVector &>(busy)).c_str());
            return false;
        }
    }
    if (l.adapters) {
        int mpl = levelOf(this);
        UiLink<Node> *nc = nullptr;
        for (Node *n = getFirstNode(nc); n; n = nodes->next(nc)) {
            NodeMachineUsage *u = n->findMachine(m);
            for (int i = 0; u && i < u->adapterCount(); i++) {
                ZvAdapter *a = u->adapterAt(i);
                if (a && !a->canTake(u->adapterUsageAt(i), mpl)) {
                    why.sprintf("adapter %s", a->adapterName().c_str());
                    return false;
                }
            }
        }
    }
    for (const auto &e : l.amounts) {
        ZvResource *r = m->findResource(e.first.c_str());
        if (r && r->available() < e.second) {
            why.sprintf("%llu of %s", e.second, e.first.c_str());
            return false;
        }
    }
    return true;
}

// Asks about each booked machine and then about the cluster. One lock is held at a time, so a
// machine already passed can change before the last one is looked at.
bool cmStep::lentIsFree() {
    const char *who = "bool cmStep::lentIsFree()";
    string why;
    const auto &counted_mach = run().counted_mach;
    for (cmMachine *m : counted_mach) {
        m->machineLock(who);
        bool free = lentIsFree(m, why);
        m->machineUnlock(who);
        if (!free) {
            dprintfx(D_NEGOTIATE, 0, "Preempted step %s has no room yet on machine %s. It waits for %s.\n",
                     id().c_str(), m->name().c_str(), why.c_str());
            return false;
        }
    }
    if (!lentIsFree(nullptr, why)) {
        dprintfx(D_NEGOTIATE, 0, "Preempted step %s has no room yet on machine %s. It waits for %s.\n",
                 id().c_str(), counted_mach.empty() ? "" : counted_mach[0]->name().c_str(), why.c_str());
        return false;
    }
    return true;
}

// Asks more than lentIsFree: the class must also have initiators left, the machine a step slot,
// and exclusive use must allow the step. It changes no counter. A step without booked machines
// does not fit.
bool cmStep::fitsAgain() {
    const char *who = "bool cmStep::fitsAgain()";
    const auto &counted_mach = run().counted_mach;
    if (counted_mach.empty()) return false;
    bool exclusive = node_usage == 3 || node_usage == 4;
    for (cmMachine *m : counted_mach) {
        m->machineLock(who);
        RunClassRec *r = class_rec ? m->find_runclass(class_rec->name().c_str()) : nullptr;
        int n = ::initiatorsOn(this, m);
        // With a class count of 3, 2 initiators needed and a max_count of 4, 3 + 2 is over 4 and
        // there is no room. A machine in exclusive use is closed to any step, and an exclusive
        // step also needs a machine without other steps.
        bool room = r && r->count.getVirtual() + n <= r->max_count &&
                    m->steps_running.getVirtual() < m->max_starters && m->exclusive_use.real() == 0 &&
                    (!exclusive || m->steps_running.getVirtual() == 0);
        // Stands as the reason if the test above failed; lentIsFree puts in its own otherwise.
        string why("initiators of its class, a step slot or exclusive use");
        if (room) room = lentIsFree(m, why);
        if (!room)
            dprintfx(D_NEGOTIATE, 0, "Preempted step %s has no room yet on machine %s. It waits for %s.\n",
                     id().c_str(), m->name().c_str(), why.c_str());
        m->machineUnlock(who);
        if (!room) return false;
    }
    string why;
    if (!lentIsFree(nullptr, why)) {
        dprintfx(D_NEGOTIATE, 0, "Preempted step %s has no room yet on machine %s. It waits for %s.\n",
                 id().c_str(), counted_mach[0]->name().c_str(), why.c_str());
        return false;
    }
    return true;
}

// Orders the preemption and records when and by whom. Without backfill scheduling the resources
// are given back at once; with it, this call gives nothing back. The state is not changed here,
// which preemptPending does afterwards.
void cmStep::preempt(bool by_administrator) {
    cm *c = cm::thecm;
    user_preempted = by_administrator ? 1 : 0;
    if (schedd_machine)
        schedd_machine->queueTransaction("schedd", 0, new PreemptJobOutboundTransaction(this), SOCKET_STREAM);
    if (c) c->requestCycle();
    if (!(c && c->backfillScheduling())) preempt_used_resources();
    preempt_count++;
    last_preempt_time = static_cast<int>(ZvClock::seconds());
    preempt_time = last_preempt_time;
    // Must stay behind preempt_used_resources, which needs the level to free the time slices and
    // to release the adapter uses on the right one.
    mplID(-1);
}

namespace {
// Sends the preempt order and files the step as preempt pending. The old state is read before
// changeState replaces it, and the step leaves its queue while that state still stands.
void preemptPending(cmStep *s, bool by_administrator) {
    cm *c = cm::thecm;
    s->preempt(by_administrator);
    int old = s->state_code;
    c->dequeue_step(s);
    s->changeState(Step::STATE_PREEMPT_PENDING);
    c->enqueue_step(s);
    s->state_before_preempt = old;
}
}  // namespace

// Marks the step as preempted by an administrator, from which preempt_unhold lets it go.
void cmStep::preempt_hold() { preemptPending(this, true); }

void cmStep::preempt_nohold() { preemptPending(this, false); }

// Moves a step from the administrator's preempted queue to the system's and asks for a cycle; it
// does not resume the step itself. A step not found in the first queue is left unchanged.
void cmStep::preempt_unhold() {
    cm *c = cm::thecm;
    if (!c->dequeue_userpreempted(this)) {
        dprintfx(D_ALWAYS, 0, "step %s not found in user preempted queue\n", id().c_str());
        return;
    }
    // Set before the step is filed again, because an empty preempting step would mark it as
    // preempted by an administrator.
    preemptingStepId = string("user-initiated-unpreempted");
    user_preempted = 0;
    c->enqueue_step_system_preempted(this);
    c->requestCycle();
}

// Brings preemptingStepId into line with user_preempted. Steps in other states are left alone, and
// a name already present for a system preemption is kept.
void cmStep::restorePreemptedBy() {
    if (state_code != STATE_PREEMPTED && state_code != STATE_PREEMPT_PENDING) return;
    // The trees tell the two apart by an empty preempting step: the system's gets a name.
    if (user_preempted)
        preemptingStepId = string();
    else if (preemptingStepId.empty())
        preemptingStepId = string("Zelvane");
    dprintfx(D_FULLDEBUG, 0, "Step %s found preempted by %s.\n", id().c_str(),
             user_preempted ? "an administrator; it waits for a resume" : "the system");
}

// Returns 1 with type and method from the first rule that names the other step's class or all
// classes, so the order of the rules matters: an allclasses rule hides those after it. On 0 both
// outputs keep their values. Steps of one class have no rule against each other, not even through
// allclasses.
int cmStep::getPreemptRuleForStep(cmStep *other, int &type, int &method) {
    if (!other || !class_rec || class_rec == other->class_rec) return 0;
    for (const ClassRec::PreemptClassRec &e : class_rec->preempt_rules) {
        if ((e.cls && e.cls == other->class_rec) || e.name == "allclasses") {
            type = e.type;
            method = e.method;
            return 1;
        }
    }
    return 0;
}

int cmStep::getPreemptRuleForStep(cmStep *other, int &type) {
    int method = 0;
    return getPreemptRuleForStep(other, type, method);
}

// Tells only that a rule allows the preemption; priorities and resources are not looked at.
int cmStep::canPreemptStep(cmStep *other) {
    int type = 0;
    return getPreemptRuleForStep(other, type);
}

void cmStep::update_step_suspendability() {
    // Suspendable until a machine says otherwise, which also holds for an empty run_mach. The loop
    // does not stop at the first such machine, so each one is logged.
    suspendable = 1;
    for (cmMachine *m : run_mach) {
        if (!m || m->mach_operating_system() == 1) continue;
        suspendable = 0;
        dprintfx(D_FULLDEBUG, 0,
                 "BF PR: update_step_suspendability() %s marked non-suspendable; mach %s not Velos\n",
                 id().c_str(), m->name().c_str());
    }
}

namespace {
long long pushed(long long end, long long secs) {
    // An end time at the top value means no limit, or one out of range, and stays there. Otherwise
    // 1000 pushed by 60 gives 1060, and 2147483600 pushed by 100 is cut to 2147483647.
    if (end >= 0x7fffffffLL) return end;
    long long v = end + secs;
    return v > 0x7fffffffLL || v < 0 ? 0x7fffffffLL : v;
}
}  // namespace

// Moves the three end times of the hard limit by the same amount, each capped separately. The soft
// limit is left to adj_soft_limit_end_time.
void cmStep::adj_expected_end_time(long long secs) {
    expected_end_time = pushed(expected_end_time, secs);
    backfill_end_time = pushed(backfill_end_time, secs);
    hard_end_time = pushed(hard_end_time, secs);
}

void cmStep::adj_soft_limit_end_time(long long secs) {
    soft_limit_end_time = pushed(soft_limit_end_time, secs);
}

// Withdraws all orders still listed for the step. takeAll hands them over together with their
// references, and an entry need not have a queue.
void cmStep::purgeTransActions(bool ended) {
    std::vector<StepOrders::Entry> waiting = orders->takeAll();
    if (waiting.empty()) return;
    dprintfx(D_FULLDEBUG, 0, "Step %s purging %d transactions before terminating.\n", id().c_str(),
             static_cast<int>(waiting.size()));
    // Outside the list's lock: the queue lets a purged order go through its dequeued hook.
    for (auto &e : waiting) {
        // Said before the purge, while the order is still waiting. Orders of another type are
        // passed over by the cast.
        if (ended)
            if (auto *o = dynamic_cast<OutboundStepTransAction *>(e.first)) o->endedAtDaemon();
        if (e.second) e.second->purge(e.first);
        // Comes after the purge, which still uses the order; dropping the reference may end its
        // life.
        e.first->rel_ref(nullptr);
    }
}

// Picks the lane on which a removal is sent. Lane 0 is used while orders are out or when the state
// is not one of the four listed; otherwise the job id decides, so the steps of one job share a
// lane.
int cmStep::removalLane(bool orders_out) {
    if (orders_out) return 0;
    switch (state_code) {
        case STATE_IDLE:
        case STATE_HOLD:
        case STATE_DEFERRED:
        case STATE_NOTQUEUED:
            break;
        default:
            return 0;
    }
    const string key = cm_job ? cm_job->id() : id();
    // The result lies between 0 and kRemovalLanes - 1. With 8 lanes, a hash of 1003 would give
    // lane 3.
    return static_cast<int>(std::hash<std::string>()(key.c_str()) % kRemovalLanes);
}

// Mode 0 removes the step and any other mode vacates it, with 2 and 3 also setting the user or
// system hold flag. The step is refiled under its pending state before the command is queued.
void cmStep::terminate(const string &reason, int mode) {
    cm *c = cm::thecm;
    // Taken before the purge, which also takes an order under way off the list, and before the
    // state changes.
    const int lane = mode == 0 ? removalLane(orders->size() > 0) : 0;
    int to = mode == 0 ? STATE_REMOVE_PENDING : STATE_VACATE_PENDING;
    bool dump = mode == 0 && dprintf_flag_is_set(D_QUEUE);
    if (dump) {
        dprintfx(D_QUEUE, 0, "Removing step %s\n", id().c_str());
        dprintfx(D_QUEUE, 0, "\n");
        dprintfx(D_QUEUE, 0, "Queues before remove\n");
        c->show_queues(this);
    }
    c->dequeue_step(this);
    changeState(to);
    c->enqueue_step(this);
    if (dump) {
        dprintfx(D_QUEUE, 0, "\n");
        dprintfx(D_QUEUE, 0, "Queues after remove\n");
        c->show_queues(this);
        dprintfx(D_QUEUE, 0, "\n");
    }
    if (mode == 2) step_flags |= USER_HOLD;
    if (mode == 3) step_flags |= SYSTEM_HOLD;
    if (mode == 0) {
        c->requestCycle();
        // What was ordered for the step before its removal is no longer wanted.
        purgeTransActions();
    }
    // Queued after the purge, which therefore cannot withdraw this command. Without a schedd
    // machine the state has changed but no command is sent.
    if (schedd_machine)
        schedd_machine->queueTransaction("schedd", 0, new JobTerminateCommand(this, reason, mode),
                                         SOCKET_STREAM, lane);
}

// ---------------------------------------------------------------- machines, for the planners

void cmStep::buildNodeOrder() {
    // Lists the positions of the nodes by falling initiator count. Counts of 2, 5 and 5 give the
    // order 1, 2, 0.
    dprintfx(D_NEGOTIATE, 0, "Step %s has task geometry %s\n", id().c_str(), task_geometry.c_str());
    node_order.clear();
    std::vector<int> counts;
    UiLink<Node> *nc = nullptr;
    for (Node *n = getFirstNode(nc); n; n = nodes->next(nc)) counts.push_back(n->initiatorCount(0));
    std::vector<bool> used(counts.size(), false);
    for (size_t k = 0; k < counts.size(); k++) {
        int best = -1;
        // The strict comparison lets the earlier of two equal nodes win. Each round uses up one
        // node and there are as many rounds as nodes, so best is never -1 after this loop.
        for (size_t i = 0; i < counts.size(); i++)
            if (!used[i] && (best < 0 || counts[i] > counts[static_cast<size_t>(best)]))
                best = static_cast<int>(i);
        used[static_cast<size_t>(best)] = true;
        node_order.push_back(best);
    }
    dprintfx(D_NEGOTIATE, 0, "Ordering:\n");
    for (int i : node_order) dprintfx(D_NEGOTIATE | D_NOHEADER, 0, "%d ", i);
    dprintfx(D_NEGOTIATE | D_NOHEADER, 0, "\n End ordering.\n");
}

// Tells whether the step would be over by t if it started at the planners' current virtual time.
// At time 1000 a limit of 600 ends at 1600, which is true for t = 1600 and false for 1599. Without
// a finite limit the answer is false.
bool cmStep::willEndBy(long t) {
    StepVars *sv = stepVars();
    if (!sv || sv->wallClockLimit < 0 || sv->wallClockLimit >= StepVars::UNLIMITED) return false;
    long long start = ResourceAmountTime::timeAt(ResourceAmountTime::currentVirtualSpace);
    // The limit is cut before the addition, so a very large one cannot overflow the sum.
    long long end = start + std::min<long long>(sv->wallClockLimit, 0x7fffffffLL);
    if (end > 0x7fffffffLL) end = 0x7fffffffLL;
    return end <= t;
}

// Looks at the machine usages of the nodes and not at run_mach. A usage not yet tied to a machine
// record is compared by name.
bool cmStep::usesMachine(cmMachine *m) const {
    if (!m || !nodes) return false;
    UiLink<Node> *nc = nullptr;
    for (Node *n = nodes->first(nc); n; n = nodes->next(nc)) {
        if (!n->machine_usages) continue;
        UiLink<NodeMachineUsage> *uc = nullptr;
        for (NodeMachineUsage *u = n->machine_usages->first(uc); u; u = n->machine_usages->next(uc))
            if (u->machine() == m || (!u->machine() && u->machine_name == m->name())) return true;
    }
    return false;
}

// True as soon as one of the named machines is used. Unknown names are logged and skipped, and an
// empty list gives false.
bool cmStep::usesMachine(const Vector<string> &names) const {
    for (int i = 0; i < names.size(); i++) {
        cmMachine *m = cmMachine::find(names[i].c_str());
        if (!m) {
            dprintfx(D_ALWAYS, 0, "%s: Machine %s was not found.\n",
                     "bool cmStep::usesMachine(Vector<string>&)", names[i].c_str());
            continue;
        }
        if (usesMachine(m)) return true;
    }
    return false;
}

bool cmStep::usesMachine(const std::set<cmMachine *> &machines) const {
    for (cmMachine *m : machines)
        if (usesMachine(m)) return true;
    return false;
}

bool cmStep::sharesMachinesWithStep(cmStep *other) {
    if (!other) return false;
    // Old marks on the other step's machines are cleared before this step's are set; the reverse
    // order would wipe the marks on shared machines. With this step on A and B and the other on B
    // and C, only B is found marked.
    PreemptResourcesTracker::unmarkMachinesOf(other);
    PreemptResourcesTracker::markMachinesOf(this);
    bool shared = false;
    for (cmMachine *m : PreemptResourcesTracker::machinesOf(other))
        if (m->preempt_mark) {
            shared = true;
            // Leaves the loop and not the method, so the marks, which sit on the shared machine
            // records, are removed below in every case.
            break;
        }
    PreemptResourcesTracker::unmarkMachinesOf(this);
    return shared;
}
