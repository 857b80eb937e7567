/*
 * Works out what one job step uses of machines, adapters, CPUs, run classes, limit records and
 * cluster resources, and moves that use into or out of the current virtual space. Control runs in
 * a fixed order: the requirement parts are zeroed, the step's use is added to them, another step's
 * freed use may be subtracted, and the result is applied with a sign. Those requirement parts live
 * on the shared machine and record objects, so they describe one step at a time and must be reset
 * before the next. The passes all walk the step's node-to-machine associations, which a per-thread
 * holder can cache for the length of one replay. The locking variants wrap the whole sequence in
 * the step's lock and its machines' locks.
 */
#include "PreemptResourcesTracker.h"

#include <strings.h>

#include <algorithm>
#include <set>

#include "ClassRec.h"
#include "GroupRec.h"
#include "UserRec.h"
#include "WhatIf.h"
#include "cm.h"
#include "cmMachine.h"
#include "cmStep.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "log/dprintf.h"
#include "machine/RunClassRec.h"
#include "machine/cmCpuManager.h"
#include "machine/cmMcmManager.h"
#include "model/job/Node.h"
#include "model/job/NodeMachineUsage.h"
#include "model/job/Task.h"
#include "model/machine/Machine.h"
#include "model/machine/ZvAdapter.h"
#include "model/machine/ZvResource.h"

namespace {
const unsigned long long kCons = D_RESOURCE | D_FULLDEBUG;

// Methods under which a step adds one to the running-step counts of its user, group and class and
// to its schedd machine's scheduled count. Its tasks are added to the records under every method.
bool countsStep(PreemptResourcesTracker::_backfill_preempt_method m) {
    return m == PreemptResourcesTracker::SUSPEND || m == PreemptResourcesTracker::TERMINATE;
}
// Methods that move every resource the step names. Under the other methods nodeRequirements moves
// only resources whose kind is PREEMPTABLE.
bool mustChange(PreemptResourcesTracker::_backfill_preempt_method m) {
    return m == PreemptResourcesTracker::TERMINATE || m == PreemptResourcesTracker::ASSIGN_STEP;
}
bool exclusiveStep(const cmStep *s) { return s->node_usage == 3 || s->node_usage == 4; }

// Every adapter of a machine usage with the usage it serves.
template <class F>
void forAdapters(NodeMachineUsage *u, F f) {
    // A null usage ends the loop before it starts, and empty adapter slots are skipped, so f never
    // receives a null adapter.
    for (int i = 0; u && i < u->adapterCount(); i++)
        if (ZvAdapter *a = u->adapterAt(i)) f(a, u->adapterUsageAt(i));
}
// Only machines of these two kinds have their CPU and MCM managers reset, applied and cleared
// here. The managers can still be null, so callers test each one.
bool managed(const cmMachine *m) { return m->rset_support_type() == 0 || m->rset_support_type() == 1; }

// Decides whether a node-level resource is counted at all. The name match ignores case, and with
// no cluster configured nothing matches, so nodeRequirements then skips every node-level resource.
bool scheduledBy(const string &name) {
    ZvCluster *c = ZvConfig::this_cluster;
    if (!c) return false;
    for (int i = 0; i < c->schedule_by_resources.size(); i++) {
        const SimpleVector<string> &v = c->schedule_by_resources;
        if (strcasecmp(v[i].c_str(), name.c_str()) == 0) return true;
    }
    return false;
}

// Visits every cluster resource, not just those a step names. That is harmless when applying
// because resources the step did not touch carry a requirement of 0 after the reset.
template <class F>
void forClusterResources(F f) {
    ZvCluster *c = ZvConfig::this_cluster;
    if (!c) return;
    int cur = 0;
    for (ZvResource *r = c->getFirstResource(cur); r; r = c->getNextResource(cur)) f(r);
}

void lockTrace(const char *fmt, const char *who, cmMachine *m) {
    dprintfx(D_LOCKING, 0, fmt, who, "cm_machine", m->name().c_str(), 0);
}
}  // namespace

// Takes an int so that a value outside the enum still yields a printable name. The results are
// string literals, which the caller must not free.
const char *PreemptResourcesTracker::toString(int m) {
    switch (m) {
        case SUSPEND:
            return "SUSPEND";
        case TERMINATE:
            return "TERMINATE";
        case ASSIGN_STEP:
            return "ASSIGN_STEP";
        case ASSIGN_SUSPENDED_STEP:
            return "ASSIGN_SUSPENDED_STEP";
        default:
            return "UNDEFINED";
    }
}

bool PreemptResourcesTracker::isAdptPmpt() {
    ZvCluster *c = ZvConfig::this_cluster;
    return c && c->adapter_preemption != 0;
}

namespace {
// The associations of the step one replay works on, found once for all its passes: a top-dog
// search replays every container at each move, and each pass asked anew.
struct HeldVisits {
    // The lists answer only for this step; a query about another step is computed afresh.
    cmStep *step = nullptr;
    std::vector<PreemptResourcesTracker::Visit> visits;
    std::vector<cmMachine *> machines;
};
// Innermost live holder of this thread, or null. Holders nest like a stack through
// VisitsHeld::prev, and other threads never see them.
thread_local HeldVisits *held_visits = nullptr;
}  // namespace

// Asks findVisits directly, so the lists reflect the step as it is now even when an outer holder
// has the same step. The new record becomes visible to visits and machinesOf only once it is
// filled.
PreemptResourcesTracker::VisitsHeld::VisitsHeld(cmStep *s) : prev(held_visits) {
    HeldVisits *h = new HeldVisits;
    h->step = s;
    h->visits = findVisits(s);
    for (const Visit &v : h->visits)
        if (std::find(h->machines.begin(), h->machines.end(), v.machine) == h->machines.end())
            h->machines.push_back(v.machine);
    held_visits = h;
    mine = h;
}

// Puts the enclosing holder back in force. Holders must therefore end in the reverse order of
// their making, as nested scopes do; otherwise held_visits could be left pointing at a deleted
// record.
PreemptResourcesTracker::VisitsHeld::~VisitsHeld() {
    delete static_cast<HeldVisits *>(mine);
    held_visits = static_cast<HeldVisits *>(prev);
}

// Returns a copy, so the caller's list outlives the holder. The node, usage and machine pointers
// in it are still borrowed from the step and the machine table. Only the innermost holder is
// consulted: while one for step B is alive inside one for step A, questions about A are computed
// again.
std::vector<PreemptResourcesTracker::Visit> PreemptResourcesTracker::visits(cmStep *s) {
    if (held_visits && held_visits->step == s) return held_visits->visits;
    return findVisits(s);
}

// Walks nodes, then each node's machine usages. A null step or one without nodes gives an empty
// list, which makes the lock and mark passes do nothing.
std::vector<PreemptResourcesTracker::Visit> PreemptResourcesTracker::findVisits(cmStep *s) {
    std::vector<Visit> out;
    if (!s || !s->nodes) return out;
    UiLink<Node> *nc = nullptr;
    for (Node *n = s->getFirstNode(nc); n; n = s->nodes->next(nc)) {
        if (!n->machine_usages) continue;
        UiLink<NodeMachineUsage> *uc = nullptr;
        for (NodeMachineUsage *u = n->machine_usages->first(uc); u; u = n->machine_usages->next(uc)) {
            cmMachine *m = dynamic_cast<cmMachine *>(u->machine());
            // Falls back to a lookup by name when the usage has no machine object or one of
            // another type.
            if (!m) m = cmMachine::find(u->machine_name.c_str());
            // An association whose machine cannot be found is left out, so its tasks and resources
            // are counted nowhere.
            if (m) out.push_back({n, u, m});
        }
    }
    return out;
}

// Uses a linear search instead of a set to keep first-visit order, which is also the order in
// which lockMachinesOf takes the locks.
std::vector<cmMachine *> PreemptResourcesTracker::machinesOf(cmStep *s) {
    if (held_visits && held_visits->step == s) return held_visits->machines;
    std::vector<cmMachine *> out;
    for (const Visit &v : visits(s))
        if (std::find(out.begin(), out.end(), v.machine) == out.end()) out.push_back(v.machine);
    return out;
}

void PreemptResourcesTracker::lockMachinesOf(cmStep *s) {
    const char *who = "static void PreemptResourcesTracker::lockMachinesOf(cmStep*)";
    for (cmMachine *m : machinesOf(s)) {
        lockTrace("LOCK: (%s) Attempting to lock %s for write.  Current state is %s, %d shared locks\n", who,
                  m);
        m->machineLock(who);
        dprintfx(D_LOCKING, 0, "%s : Got %s write lock.  state = %s, %d shared locks\n", who, "cm_machine",
                 m->name().c_str(), 0);
    }
}

// Must see the same machines that were locked. The machine list is derived again here, so the
// step's associations may not change in between; a VisitsHeld around both calls makes them share
// one list.
void PreemptResourcesTracker::unlockMachinesOf(cmStep *s) {
    const char *who = "static void PreemptResourcesTracker::unlockMachinesOf(cmStep*)";
    for (cmMachine *m : machinesOf(s)) {
        lockTrace("LOCK: (%s) Releasing lock on %s.  state = %s, %d shared locks\n", who, m);
        m->machineUnlock(who);
    }
}

// Sets the flag that decreaseRequirementsOnResourcesBy tests to limit machine amounts to the
// marked step's machines. It is a flag and not a count, so unmarking one step also clears machines
// that another marked step shares.
void PreemptResourcesTracker::markMachinesOf(cmStep *s) {
    for (cmMachine *m : machinesOf(s)) m->preempt_mark = 1;
}

void PreemptResourcesTracker::unmarkMachinesOf(cmStep *s) {
    for (cmMachine *m : machinesOf(s)) m->preempt_mark = 0;
}

// The reset is the same for every method, hence the unnamed parameter. It has to cover everything
// applyVirtual will apply, because a value left by an earlier step would otherwise be charged
// again.
void PreemptResourcesTracker::initializeRequirementsOnResources(cmStep *s, _backfill_preempt_method) {
    ResourceAmountTime::touched(
        "static void PreemptResourcesTracker::initializeRequirementsOnResources(cmStep*, "
        "PreemptResourcesTracker::_backfill_preempt_method)");
    for (LimitRec *r : {static_cast<LimitRec *>(s->user_rec), static_cast<LimitRec *>(s->group_rec),
                        static_cast<LimitRec *>(s->class_rec)}) {
        if (!r) continue;
        r->steps_running.setRequirement(0);
        r->cur_total_tasks.setRequirement(0);
    }
    if (s->class_rec) {
        // These two are cleared here, but increaseRequirementsOnResourcesBy adds nothing to them.
        s->class_rec->free_inits.setRequirement(0);
        s->class_rec->free_nodes.setRequirement(0);
    }
    if (s->schedd_machine) s->schedd_machine->steps_scheduled.setRequirement(0);
    for (cmMachine *m : machinesOf(s)) {
        m->steps_running.setRequirement(0);
        m->tasks_running.setRequirement(0);
        m->exclusive_use.setRequirement(0);
        // Points the machine at the step's own class so that its tasks are counted there. The
        // result can be null, which is why later uses of cur_run_class test it.
        if (s->class_rec && (!m->cur_run_class || m->cur_run_class->class_rec != s->class_rec))
            m->cur_run_class = m->get_runclass(s->class_rec);
        // Clears all run classes and not only the current one, since an earlier step may have left
        // a count under a different class.
        for (auto &e : m->runclasspath) e.second->count.setRequirement(0);
        for (int i = 0; i < m->resources().size(); i++) m->resources()[i]->usage().setRequirement(0);
        if (managed(m)) {
            if (m->cmCpus()) m->cmCpus()->initializeRequirementsOnResources();
            if (m->cmMcms()) m->cmMcms()->initializeRequirementsOnResources();
        }
    }
    // Adapters are cleared whatever the method, even when the method will add nothing to them.
    for (const Visit &v : visits(s))
        forAdapters(v.usage, [](ZvAdapter *a, ZvAdapterUsage *) { a->initializeRequirementsOnResources(); });
    forClusterResources([](ZvResource *r) { r->usage().setRequirement(0); });
}

// Adds (sign 1) or subtracts (sign -1) the resources one node association asks for. Node-level
// amounts count once per association, while task-level amounts are multiplied by instances and
// task count. Node-level names must also be on the cluster's schedule-by list; task-level names
// are not checked against it.
void PreemptResourcesTracker::nodeRequirements(cmStep *s, Node *node, cmMachine *m, int instances,
                                               bool must_change, int sign, const char *who) {
    // The node's own requirements: on the machine only.
    for (int i = 0; i < node->resource_names.size(); i++) {
        const string &name = node->resource_names[i];
        // A name without a matching amount counts as 0, so a names list longer than the amounts
        // list is tolerated.
        long long amount = i < node->resource_amounts.size() ? node->resource_amounts[i] : 0;
        dprintfx(kCons, 0, "CONS %s: Checking existence of %s resource on %s\n", who, name.c_str(),
                 m->name().c_str());
        if (!scheduledBy(name)) {
            dprintfx(kCons, 0, "CONS %s: Not scheduling by %s\n", who, name.c_str());
            continue;
        }
        ZvResource *r = m->findResource(name);
        if (!r) {
            dprintfx(kCons, 0, "CONS %s: %s resource does not exist on %s\n", who, name.c_str(),
                     m->name().c_str());
            continue;
        }
        bool pre = r->preemptKind() == ZvResource::PREEMPTABLE;
        // A method that does not have to change everything leaves resources that are not
        // preemptable as they are.
        if (!must_change && !pre) {
            if (sign > 0)
                dprintfx(kCons, 0,
                         "CONS %s: must_change=%s, %s is%s preemptable, increaseRequirementsOnResources will "
                         "NOT be "
                         "called\n",
                         who, "No", name.c_str(), " NOT");
            continue;
        }
        if (sign > 0)
            dprintfx(
                kCons, 0,
                "CONS %s: must_change=%s, %s is%s preemptable, increaseRequirementsOnResources(%lld) will be "
                "called\n",
                who, must_change ? "Yes" : "No", name.c_str(), pre ? "" : " NOT", amount);
        r->usage().setRequirement(r->usage().requirement() + sign * amount);
    }
    // The tasks' requirements, per task instance: on the machine, else the cluster's.
    UiLink<Task> *tc = nullptr;
    for (Task *t = node->getFirstTask(tc); t; t = node->tasks->next(tc)) {
        // With 2 instances, 4 tasks and an amount of 3, per is 8 and the requirement moves by 24.
        // A negative task count is treated as 0. The product is widened to long long before
        // multiplying.
        long long per = static_cast<long long>(instances) * (t->numTasks() > 0 ? t->numTasks() : 0);
        for (int i = 0; i < t->resource_names.size(); i++) {
            long long amount = i < t->resource_amounts.size() ? t->resource_amounts[i] : 0;
            if (amount <= 0) continue;
            const string &name = t->resource_names[i];
            ZvResource *r = m->findResource(name);
            // A resource the machine does not have is looked up in the cluster. Such a requirement
            // sits on one shared object, so the uses from all the step's machines add up there.
            if (!r && ZvConfig::this_cluster) r = ZvConfig::this_cluster->getResource(name, 0);
            if (!r) continue;
            if (!must_change && r->preemptKind() != ZvResource::PREEMPTABLE) continue;
            r->usage().setRequirement(r->usage().requirement() + sign * per * amount);
        }
    }
    (void)s;
}

// Adds to whatever the requirement parts already hold, so initializeRequirementsOnResources must
// run first. Per-machine amounts grow with each visit, and the task total for the records is
// gathered on the way.
void PreemptResourcesTracker::increaseRequirementsOnResourcesBy(cmStep *s, _backfill_preempt_method method) {
    const char *who =
        "static void PreemptResourcesTracker::increaseRequirementsOnResourcesBy(cmStep*, "
        "PreemptResourcesTracker::_backfill_preempt_method)";
    ResourceAmountTime::touched(who);
    bool exclusive = exclusiveStep(s), counts = countsStep(method), must = mustChange(method);
    bool cpus = s->consumesCpus(), affinity = s->needsAffinity();
    int total = 0;
    std::set<cmMachine *> cpus_done;
    for (const Visit &v : visits(s)) {
        cmMachine *m = v.machine;
        int tasks = v.usage->count * v.node->initiatorCount(0);
        total += tasks;
        // Counted per association. An exclusive step with two nodes on one machine, 4 tasks each,
        // ends with steps_running 2, tasks_running 8 and exclusive_use 1, because the exclusive
        // part is capped below.
        m->steps_running.setRequirement(m->steps_running.requirement() + 1);
        m->tasks_running.setRequirement(m->tasks_running.requirement() + tasks);
        if (exclusive && m->exclusive_use.requirement() < 1) m->exclusive_use.setRequirement(1);
        if (m->cur_run_class)
            m->cur_run_class->count.setRequirement(m->cur_run_class->count.requirement() + tasks);
        // The step's CPUs are kept per machine: added once however many nodes use the machine.
        if (m->rset_support_type() < 2 && cpus_done.insert(m).second)
            if (const std::vector<CpuUsage *> *held = s->cpuUsagesOn(m))
                for (CpuUsage *u : *held) {
                    if (affinity && m->cmMcms()) m->cmMcms()->increaseRequirementsOnResources(u);
                    if (cpus && m->cmCpus()) m->cmCpus()->increaseRequirementsOnResources(u);
                }
        // Under the other methods adapters take part only if the cluster's adapter preemption is
        // on. applyVirtual uses the same condition, so what is added here is also applied there.
        if (isAdptPmpt() || method == TERMINATE)
            forAdapters(v.usage,
                        [](ZvAdapter *a, ZvAdapterUsage *au) { a->increaseRequirementsOnResources(au); });
        nodeRequirements(s, v.node, m, v.usage->count, must, 1, who);
    }
    for (LimitRec *r : {static_cast<LimitRec *>(s->user_rec), static_cast<LimitRec *>(s->group_rec),
                        static_cast<LimitRec *>(s->class_rec)}) {
        if (!r) continue;
        // Only the step count depends on the method; the task total is added either way.
        if (counts) r->steps_running.setRequirement(r->steps_running.requirement() + 1);
        r->cur_total_tasks.setRequirement(r->cur_total_tasks.requirement() + total);
    }
    if (counts && s->schedd_machine)
        s->schedd_machine->steps_scheduled.setRequirement(s->schedd_machine->steps_scheduled.requirement() +
                                                          1);
}

// Subtracts what p gives up from the requirements already prepared for s. It expects s to have
// been initialized and increased, and the machines of interest to be marked. Requirements may drop
// below zero: if s needs 2 tasks on a machine and p frees 4, tasks_running ends at -2.
void PreemptResourcesTracker::decreaseRequirementsOnResourcesBy(cmStep *p, cmStep *s,
                                                                _backfill_preempt_method method) {
    const char *who =
        "static void PreemptResourcesTracker::decreaseRequirementsOnResourcesBy(cmStep*, cmStep*, "
        "PreemptResourcesTracker::_backfill_preempt_method)";
    ResourceAmountTime::touched(who);
    dprintfx(D_FULLDEBUG, 0, "CONS %s: Enter\n", who);
    bool exclusive = exclusiveStep(p), must = mustChange(method);
    // The null test keeps two steps that both lack a record from being taken as sharing one. It
    // also lets the subtraction at the end use s's records without further checks.
    bool same_user = p->user_rec && p->user_rec == s->user_rec;
    bool same_group = p->group_rec && p->group_rec == s->group_rec;
    bool same_class = p->class_rec && p->class_rec == s->class_rec;
    bool same_schedd = p->schedd_machine && p->schedd_machine == s->schedd_machine;
    bool shares = same_user || same_group || same_class || same_schedd;
    // Taken from s, not p: CPUs and affinity are subtracted only where the starting step had them
    // added.
    bool cpus = s->consumesCpus(), affinity = s->needsAffinity();
    int total = 0;
    std::set<cmMachine *> cpus_done;
    for (const Visit &v : visits(p)) {
        cmMachine *m = v.machine;
        // With no shared record and no mark, this association cannot affect anything prepared for
        // s.
        if (!shares && !m->preempt_mark) continue;
        int tasks = v.usage->count * v.node->initiatorCount(0);
        // Records span all machines, so tasks on unmarked machines count too. If p has 4 tasks on
        // a marked machine and 6 on an unmarked one, the machine loses 4 and a shared user record
        // loses 10.
        if (shares) total += tasks;
        if (!m->preempt_mark) continue;
        m->steps_running.setRequirement(m->steps_running.requirement() - 1);
        m->tasks_running.setRequirement(m->tasks_running.requirement() - tasks);
        // Unlike the step and task counts, this one is kept from going below zero.
        if (exclusive && m->exclusive_use.requirement() > 0)
            m->exclusive_use.setRequirement(m->exclusive_use.requirement() - 1);
        // cur_run_class was set to the class of s, so p's tasks come off it only when p runs in
        // that class.
        if (m->cur_run_class && m->cur_run_class->class_rec == p->class_rec)
            m->cur_run_class->count.setRequirement(m->cur_run_class->count.requirement() - tasks);
        if (m->rset_support_type() < 2 && cpus_done.insert(m).second)
            if (const std::vector<CpuUsage *> *held = p->cpuUsagesOn(m))
                for (CpuUsage *u : *held) {
                    if (affinity && m->cmMcms()) m->cmMcms()->decreaseRequirementsOnResources(u);
                    if (cpus && m->cmCpus()) m->cmCpus()->decreaseRequirementsOnResources(u);
                }
        if (isAdptPmpt() || method == TERMINATE || method == ASSIGN_STEP)
            forAdapters(v.usage,
                        [](ZvAdapter *a, ZvAdapterUsage *au) { a->decreaseRequirementsOnResources(au); });
        dprintfx(kCons, 0, "CONS %s: Process resources on machine %s\n", who, m->name().c_str());
        nodeRequirements(p, v.node, m, v.usage->count, must, -1, who);
    }
    // One preempted step and its whole task total come off each record the two steps share.
    auto less = [total](LimitRec *r) {
        r->steps_running.setRequirement(r->steps_running.requirement() - 1);
        r->cur_total_tasks.setRequirement(r->cur_total_tasks.requirement() - total);
    };
    if (same_user) less(s->user_rec);
    if (same_group) less(s->group_rec);
    if (same_class) less(s->class_rec);
    if (same_schedd)
        s->schedd_machine->steps_scheduled.setRequirement(s->schedd_machine->steps_scheduled.requirement() -
                                                          1);
    dprintfx(D_FULLDEBUG, 0, "CONS %s: Enter\n", who);
}

// Common body of both directions: take true charges the step's prepared use, false gives it back.
// It reads the requirement parts and does not compute them, so they must be prepared for this same
// step beforehand.
void PreemptResourcesTracker::applyVirtual(cmStep *s, _backfill_preempt_method method, int count, bool take) {
    ResourceAmountTime::touched(
        take ? "static void PreemptResourcesTracker::decreaseVirtualResourcesByRequirements("
               "cmStep*, PreemptResourcesTracker::_backfill_preempt_method, int)"
             : "static void PreemptResourcesTracker::increaseVirtualResourcesByRequirements("
               "cmStep*, PreemptResourcesTracker::_backfill_preempt_method, int)");
    // A machine's requirement parts already hold every association of the step there: they are
    // applied once per machine, while the preempted-step count moves per association.
    std::set<cmMachine *> applied;
    // Kept in a local list because it is walked twice, first to mark the adapters and then to
    // apply.
    std::vector<Visit> all = visits(s);
    // An adapter's requirement parts hold every use the step has of it: it moves once.
    for (const Visit &v : all)
        forAdapters(v.usage, [](ZvAdapter *a, ZvAdapterUsage *) { a->preempt_mark = 1; });
    bool adapters = isAdptPmpt() || method == TERMINATE;
    for (const Visit &v : all) {
        cmMachine *m = v.machine;
        // Runs before the once-per-machine test on purpose. With count 1 and two associations on a
        // machine, the preempted count moves by 2 while the machine's amounts are applied once.
        m->virtuallyPreemptedStepCount += take ? -count : count;
        if (adapters)
            forAdapters(v.usage, [take](ZvAdapter *a, ZvAdapterUsage *) {
                // The mark is consumed by the first use, so an adapter reached again through
                // another usage is passed over.
                if (!a->preempt_mark) return;
                take ? a->decreaseVirtualResourcesByRequirements()
                     : a->increaseVirtualResourcesByRequirements();
                a->preempt_mark = 0;
            });
        // Every later visit to the same machine stops here, since applying its parts twice would
        // double the charge.
        if (!applied.insert(m).second) continue;
        if (take)
            m->decreaseVirtualResourcesByRequirements(cmMachine::EXEC_MACHINE);
        else
            m->increaseVirtualResourcesByRequirements(cmMachine::EXEC_MACHINE);
        for (int i = 0; i < m->resources().size(); i++) whatif::applySigned(m->resources()[i]->usage(), take);
        if (managed(m)) {
            if (take) {
                if (m->cmMcms()) m->cmMcms()->decreaseVirtualResourcesByRequirements();
                if (m->cmCpus()) m->cmCpus()->decreaseVirtualResourcesByRequirements();
            } else {
                if (m->cmMcms()) m->cmMcms()->increaseVirtualResourcesByRequirements();
                if (m->cmCpus()) m->cmCpus()->increaseVirtualResourcesByRequirements();
            }
        }
    }
    for (LimitRec *r : {static_cast<LimitRec *>(s->user_rec), static_cast<LimitRec *>(s->group_rec),
                        static_cast<LimitRec *>(s->class_rec)}) {
        if (!r) continue;
        whatif::applyCount(r->steps_running, take);
        whatif::applyCount(r->cur_total_tasks, take);
    }
    // Handled apart from the loop above, under the SCHEDD_MACHINE role. A machine that both
    // schedules and runs the step gets both calls.
    if (s->schedd_machine) {
        if (take)
            s->schedd_machine->decreaseVirtualResourcesByRequirements(cmMachine::SCHEDD_MACHINE);
        else
            s->schedd_machine->increaseVirtualResourcesByRequirements(cmMachine::SCHEDD_MACHINE);
    }
    forClusterResources([take](ZvResource *r) { whatif::applySigned(r->usage(), take); });
}

// Applies the requirements as they stand at the call, so a caller can prepare a step, subtract
// what preempted steps free, and then take the remainder.
void PreemptResourcesTracker::decreaseVirtualResourcesByRequirements(cmStep *s, _backfill_preempt_method m,
                                                                     int count) {
    applyVirtual(s, m, count, true);
}

void PreemptResourcesTracker::increaseVirtualResourcesByRequirements(cmStep *s, _backfill_preempt_method m,
                                                                     int count) {
    applyVirtual(s, m, count, false);
}

// Works on all records, registered machines and cluster resources, not on one step's. With no cm
// object it returns before touching anything, cluster resources included.
void PreemptResourcesTracker::initializeVirtualResourcesFromVirtualSpace(const int &from) {
    ResourceAmountTime::touched(
        "static void PreemptResourcesTracker::initializeVirtualResourcesFromVirtualSpace(const int&)");
    cm *c = cm::thecm;
    if (!c) return;
    for (auto &e : c->userRecords()) {
        e.second->steps_running.initializeVirtual(from);
        e.second->cur_total_tasks.initializeVirtual(from);
    }
    for (auto &e : c->groupRecords()) {
        e.second->steps_running.initializeVirtual(from);
        e.second->cur_total_tasks.initializeVirtual(from);
    }
    for (auto &e : c->classRecords()) {
        e.second->steps_running.initializeVirtual(from);
        e.second->free_inits.initializeVirtual(from);
        e.second->free_nodes.initializeVirtual(from);
        e.second->cur_total_tasks.initializeVirtual(from);
    }
    // The registered machines (the table of machine numbers also names scratch records that are
    // gone).
    SimpleVector<ZvMachine *> all;
    Machine::machineList(all);
    for (int i = 0; i < all.size(); i++) {
        // Registered machines of another type are skipped because they carry none of these
        // counters.
        cmMachine *m = dynamic_cast<cmMachine *>(all[i]);
        if (!m) continue;
        m->steps_running.initializeVirtual(from);
        m->tasks_running.initializeVirtual(from);
        m->exclusive_use.initializeVirtual(from);
        m->steps_scheduled.initializeVirtual(from);
        // Forgets the class chosen for the last step; initializeRequirementsOnResources picks one
        // again when it finds null.
        m->cur_run_class = nullptr;
        for (auto &e : m->runclasspath) e.second->count.initializeVirtual(from);
        for (int k = 0; k < m->resources().size(); k++) m->resources()[k]->usage().initializeVirtual(from);
        // Covers all adapters of the machine, whether or not the cluster's adapter preemption is
        // on.
        for (int k = 0; k < m->adapters().size(); k++) m->adapters()[k]->initializeVirtualResources(from);
        if (managed(m)) {
            if (m->cmCpus()) m->cmCpus()->initializeVirtualResources(from);
            if (m->cmMcms()) m->cmMcms()->initializeVirtualResources(from);
        }
    }
    forClusterResources([from](ZvResource *r) { r->usage().initializeVirtual(from); });
}

// The three calls must stay in this order: reset, add, apply. In space 0 the count is 1, so the
// machines' preempted-step counts drop; in space 1 it is 0 and they keep their value.
void PreemptResourcesTracker::decreaseVirtualResourcesBy(cmStep *s, _backfill_preempt_method m) {
    dprintfx(D_NEGOTIATE, 0, "BF PR: VR -V%d(%s by %s)\n", ResourceAmountTime::currentVirtualSpace,
             s->id().c_str(), toString(m));
    initializeRequirementsOnResources(s, m);
    increaseRequirementsOnResourcesBy(s, m);
    decreaseVirtualResourcesByRequirements(s, m, ResourceAmountTime::currentVirtualSpace == 0 ? 1 : 0);
}

// Undoes decreaseVirtualResourcesBy only when the step's associations, the method and the virtual
// space are the same. Taking under TERMINATE and giving back under SUSPEND, for example, would
// leave the resources that are not preemptable charged.
void PreemptResourcesTracker::increaseVirtualResourcesBy(cmStep *s, _backfill_preempt_method m) {
    dprintfx(D_NEGOTIATE, 0, "BF PR: VR +V%d(%s by %s)\n", ResourceAmountTime::currentVirtualSpace,
             s->id().c_str(), toString(m));
    initializeRequirementsOnResources(s, m);
    increaseRequirementsOnResourcesBy(s, m);
    increaseVirtualResourcesByRequirements(s, m, ResourceAmountTime::currentVirtualSpace == 0 ? 1 : 0);
}

// Takes the step's lock first and the machines' locks second, and releases them in reverse. The
// step's lock has to come before the associations are read.
void PreemptResourcesTracker::decreaseVirtualResourcesWithLockingBy(cmStep *s, _backfill_preempt_method m) {
    s->contextLock();
    // Made under the step's lock and before the machines are locked, so locking, all three passes
    // and unlocking work from one list. Its destructor runs after contextUnLock, but it only frees
    // that list and restores the previous holder.
    VisitsHeld held(s);
    lockMachinesOf(s);
    decreaseVirtualResourcesBy(s, m);
    unlockMachinesOf(s);
    s->contextUnLock();
}

// Same lock order and holder placement as the decrease. The caller must not already hold any of
// these machine locks, since they are taken here.
void PreemptResourcesTracker::increaseVirtualResourcesWithLockingBy(cmStep *s, _backfill_preempt_method m) {
    s->contextLock();
    VisitsHeld held(s);
    lockMachinesOf(s);
    increaseVirtualResourcesBy(s, m);
    unlockMachinesOf(s);
    s->contextUnLock();
}
