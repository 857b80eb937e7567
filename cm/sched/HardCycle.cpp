// The backfill scheduler's bookkeeping around placement: START_CLASS with the top dog's limits,
// whether a step outlives the top dog's start, the cycle's time limit and set-up, and the virtual
// assignment of a placed step on its nodes (and its undoing).
#include <algorithm>
#include <map>
#include <memory>

#include "Accumulator.h"
#include "ClassRec.h"
#include "Hard.h"
#include "JobStartPreemptCollection.h"
#include "cm.h"
#include "cmMachine.h"
#include "cmStep.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "log/dprintf.h"
#include "machine/RunClassRec.h"
#include "machine/ServerPath.h"
#include "model/job/AdapterReq.h"
#include "model/job/Node.h"
#include "model/job/NodeMachineUsage.h"
#include "model/machine/ResourceAmountTime.h"
#include "model/machine/ZvAdapter.h"
#include "model/machine/ZvAdapterUsage.h"
#include "model/machine/ZvResource.h"
#include "model/machine/ZvSwitchAdapter.h"
#include "stream/ZvError.h"
#include "thread/ZvClock.h"

namespace {
// The largest 32-bit int. Its negative is the floor at which setTopDogStartClassConstraints stops
// lowering a limit.
const int kNone = 0x7fffffff;

// "allclasses" in any case stands for every class, so that it never reads as a class name.
bool allClasses(const std::string &n) { return string(n.c_str()).compare_nocase("allclasses") == 0; }

// The requirement counts only when asked for, so one limit test serves both the booked tasks alone
// and the tasks with a pending demand: a virtual count of 3 with a requirement of 2 gives 3 or 5.
int held(const ResourceAmount<int> &a, bool with_requirements) {
    return a.getVirtual() + (with_requirements ? a.requirement() : 0);
}

// The real value and the change of each space are cleared one by one, because initializeResources
// then adds every machine's share to them. Anything left over would be counted again in each
// cycle.
void zeroEverySpace(ResourceAmount<int> &a) {
    a.setReal(0);
    for (int s = 0; s < a.numberChanges(); s++) a.setChange(s, 0);
}

// Spaces 0 and 1 of a count that differs from the real one now (the change of space 0, undone
// from space 1 on).
void nowOnly(ResourceAmount<int> &a, int d) {
    // With changes {0, 0} and d = -1 the result is {-1, +1}: space 0 reads one less, and the sum
    // from space 1 on is what it was.
    a.setChange(0, a.change(0) + d);
    if (ResourceAmountTime::numberVirtualSpaces >= 2) a.setChange(1, a.change(1) - d);
}

// The machine's tasks and steps in space 0 back to its real use and what the held steps booked.
void resyncSpaceZero(cmMachine *m, const std::map<std::string, JobStartPreemptCollection::Booked> &booked) {
    // A machine on which no held step booked anything has no entry in the map, which counts as
    // zero tasks and zero steps.
    auto it = booked.find(m->name().c_str());
    const int tasks = it == booked.end() ? 0 : it->second.tasks;
    const int steps = it == booked.end() ? 0 : it->second.steps;
    // The counts are written only when one of them differs, and the trace goes first because it
    // reports the values about to be overwritten.
    if (m->tasks_running.change(0) != tasks || m->steps_running.change(0) != steps) {
        dprintfx(
            D_NEGOTIATE, 0,
            "BF PR: machine %s space 0 tasks %d steps %d over its real use; the held steps book tasks %d "
            "steps %d\n",
            m->name().c_str(), m->tasks_running.change(0), m->steps_running.change(0), tasks, steps);
        m->tasks_running.setChange(0, tasks);
        m->steps_running.setChange(0, steps);
    }
}
}  // namespace

// ---------------------------------------------------------------- START_CLASS

int Hard::checkStartClass(cmStep *s, cmMachine *m, bool with_requirements) {
    // Two sets of rules are tried in turn: those of the step's own class, then the cluster's rule
    // for "allclasses". The first limit reached answers -1, and 0 means that none was. A step
    // without a class record passes at once.
    ClassRec *k = s->class_rec;
    if (!k) return 0;
    const string sid = s->id();
    const char *id = sid.c_str(), *mn = m->name().c_str(), *cn = k->name().c_str();
    for (const ClassRec::StartClassRec &e : k->start_rules) {
        if (allClasses(e.name)) {
            int h = held(m->tasks_running, with_requirements);
            // Reaching the limit already refuses: with a limit of 3, a count of 2 passes and a
            // count of 3 does not. This form of the rule measures all tasks on the machine,
            // whatever their class.
            if (h >= e.limit) {
                dprintfx(
                    D_NEGOTIATE, 0,
                    "Step %s cannot run on machine %s because of the START_CLASS[%s] constraint of %d for "
                    "\"allclasses\". Total tasks running = %d, req = %d.\n",
                    id, mn, cn, e.limit, m->tasks_running.getVirtual(),
                    with_requirements ? m->tasks_running.requirement() : 0);
                return -1;
            }
            continue;
        }
        RunClassRec *r = m->find_runclass(e.name);
        // A class that the machine has no run class for has no count here to hold against the
        // limit, so the rule is passed over.
        if (!r) continue;
        if (held(r->count, with_requirements) >= e.limit) {
            dprintfx(D_NEGOTIATE, 0,
                     "Step %s cannot run on machine %s because of the START_CLASS[%s] constraint of %d for "
                     "class %s. "
                     "Class %s tasks running = %d, req = %d.\n",
                     id, mn, cn, e.limit, e.name.c_str(), e.name.c_str(), r->count.getVirtual(),
                     with_requirements ? r->count.requirement() : 0);
            return -1;
        }
    }
    // The cluster's "allclasses" rule binds steps of any class, so it is tried even when the
    // step's class has no rules of its own. Without a cluster or such a rule the step passes.
    ZvCluster *c = ZvConfig::this_cluster;
    const StartClassRule *all = c ? c->getCMStartclass("allclasses") : nullptr;
    if (!all) return 0;
    for (int i = 0; i < all->size(); i++) {
        // names and limits are parallel lists: the same index gives a class and its limit.
        const string &n = all->names[i];
        // Tasks of the step's own class do not count against it under this rule; only the other
        // classes named can hold it back.
        if (n == k->name()) continue;
        RunClassRec *r = m->find_runclass(n.c_str());
        if (!r) continue;
        int limit = all->limits[i];
        if (held(r->count, with_requirements) >= limit) {
            dprintfx(D_NEGOTIATE, 0,
                     "Step %s cannot run on machine %s because of the START_CLASS[\"allclasses\"] constraint "
                     "of %d "
                     "for class %s. Class %s tasks running = %d, req = %d.\n",
                     id, mn, limit, n.c_str(), n.c_str(), r->count.getVirtual(),
                     with_requirements ? r->count.requirement() : 0);
            return -1;
        }
    }
    return 0;
}

// Asks the per-machine check for each machine the tracker lists for the step. One refusal refuses
// the whole step, and the machines after it are not looked at.
int Hard::checkStartClass(cmStep *s, bool with_requirements) {
    for (const PreemptResourcesTracker::Visit &v : PreemptResourcesTracker::visits(s)) {
        int r = checkStartClass(s, v.machine, with_requirements);
        if (r < 0) return r;
    }
    return 0;
}

// Leaves the top dog's START_CLASS limits on its machines. compute_top_dog_start_time calls this
// while the step is still virtually assigned, before virtual_unassign_step takes its machines
// away. The limits stay until initializeResources resets them in the next cycle.
void Hard::setTopDogStartClassConstraints(cmStep *topDog) {
    ClassRec *k = topDog->class_rec;
    if (!k || k->start_rules.empty()) return;
    const char *who = "void Hard::setTopDogStartClassConstraints(cmStep*)";
    for (const PreemptResourcesTracker::Visit &v : PreemptResourcesTracker::visits(topDog)) {
        cmMachine *m = v.machine;
        m->machineLock(who);
        for (const ClassRec::StartClassRec &e : k->start_rules) {
            // checkStartClass refuses a count equal to the limit, so the highest count that still
            // lets the top dog start is one less: a limit of 3 is stored as 2. A limit already at
            // the floor is kept as it is.
            int limit = e.limit > -kNone ? e.limit - 1 : e.limit;
            if (allClasses(e.name))
                m->top_dog_start_class_constraint = limit;
            else if (RunClassRec *r = m->find_runclass(e.name))
                r->top_dog_limit = limit;
        }
        m->machineUnlock(who);
    }
}

// Decides which spaces the step must fit. With no top dog, or when the step ends by the time of
// space 1 (the top dog's start), space 0 is enough; otherwise space 1 counts too. The result is
// left in lastInterferingVirtualSpace, which do_dispatching_schedule_step relies on before
// schedule_step; it ignores the returned value.
int Hard::compute_top_dog_interference(cmStep *s, cmStep *topDog) {
    if (!topDog || s->willEndBy(ResourceAmountTime::timeAt(1))) {
        ResourceAmountTime::lastInterferingVirtualSpace = 0;
        return 0;
    }
    ResourceAmountTime::lastInterferingVirtualSpace = 1;
    dprintfx(D_NEGOTIATE, 0, "BF PR: Step %s interferes with top dog.\n", s->id().c_str());
    return 1;
}

bool Hard::do_dispatching_time_is_up(long deadline, const char *label) {
    long long now = ZvClock::seconds();
    // A deadline of 0 means no limit. The second of the deadline itself still belongs to the
    // cycle: begun at 100 with a limit of 30, the cycle goes on at 130 and is over at 131.
    if (deadline == 0 || now <= deadline) return false;
    ZvCluster *c = ZvConfig::this_cluster;
    dprintfx(D_ALWAYS, 0,
             "Exceeded NEGOTIATOR_CYCLE_TIME_LIMIT of %d, ending this dispatching cycle without examing "
             "steps in the "
             "%s queue.\n",
             c ? c->cycle_time_limit : 0, label ? label : "");
    return true;
}

// ---------------------------------------------------------------- the cycle's set-up

void Hard::initializeResources(int &machinesWithFreeInitiators, int &domains) {
    const char *who = "void Hard::initializeResources(int&, int&)";
    cm *c = cm::thecm;
    // Cleared before the null test, so that the caller reads 0 rather than an old count when there
    // is nothing to walk.
    machinesWithFreeInitiators = 0;
    if (!c) return;
    // A cycle starts with no space-0 use of a machine but what the held starting steps booked:
    // whatever else is there is drift, and reading it would hide or invent free initiators.
    std::map<std::string, JobStartPreemptCollection::Booked> booked;
    {
        JobStartPreemptCollection *col = JobStartPreemptCollection::instance();
        col->readLock(who);
        // The bookings are copied and the collection's lock is given back before any class or
        // machine lock is taken, so this lock is never held together with those.
        booked = col->bookedByHeldSteps();
        col->unlock(who);
    }
    {
        dprintfx(D_LOCKING, 0,
                 "LOCK: (%s) Attempting to lock %s for write.  Current state is %s, %d shared locks\n", who,
                 "classpath", "unknown", 0);
        // All class totals are cleared in one go before the machine loop, since each machine adds
        // to them. The guard ends with this block, so the class records lock is not held while
        // machines are locked.
        std::lock_guard<std::mutex> hold(c->classRecordsLock());
        dprintfx(D_LOCKING, 0, "%s:  Got %s write lock.\n", who, "classpath");
        for (auto &e : c->classRecords()) {
            ClassRec *k = e.second;
            zeroEverySpace(k->free_nodes);
            zeroEverySpace(k->free_inits);
            k->domain_open = 1;
            k->last_preemptor_position = 0;
        }
        dprintfx(D_LOCKING, 0, "LOCK: (%s) Releasing lock on %s.\n", who, "classpath");
    }
    for (cmMachine *m : c->serverPath().inOrder()) {
        m->machineLock(who);
        dprintfx(D_NEGOTIATE, 0, "Machine %s with index number %d\n", m->name().c_str(), m->index);
        // Limits left for an earlier cycle's top dog must go before this cycle places steps, or
        // they would go on standing for a step that may no longer be the top dog.
        m->resetTopDogStartClassConstraints();
        // Must come before the free counts below, which read the value of space 0.
        resyncSpaceZero(m, booked);
        // Free initiators are worked out twice, from the real use and from the use in space 0.
        // With 8 starters, 5 real tasks and a space 0 value of 7, free_real is 3 and free_now is
        // 1.
        int free_real = m->max_starters - m->tasks_running.real();
        int free_now = m->max_starters - m->tasks_running.valueAt(0);
        // The real count decides, so a machine that is full only through bookings in space 0 is
        // still counted. do_dispatching keeps this number in free_machines, and at 0 walkQueue
        // passes over steps without preempt rules once there is a top dog.
        if (free_real > 0) {
            machinesWithFreeInitiators++;
            for (auto &e : m->runclasspath) {
                RunClassRec *rc = e.second;
                ClassRec *k = rc->class_rec;
                if (!k) continue;
                int class_real = rc->max_count - rc->count.real();
                int class_now = rc->max_count - rc->count.valueAt(0);
                if (class_real > 0) {
                    k->free_nodes.realChange(1);
                    // When the machine or the class is full in space 0, the node is taken off for
                    // that space alone and is free again from space 1 on.
                    if (free_now <= 0 || class_now <= 0) nowOnly(k->free_nodes, -1);
                }
                // A class can use no more than both its own room and the machine's. With free_real
                // 3, free_now 1, class_real 2 and class_now 0, k_real is 2 and k_now is 0, so the
                // class gains 2 initiators that space 0 does not see. The floor of 0 keeps an
                // overfull class or machine from taking away what other machines gave.
                int k_real = std::max(0, std::min(class_real, free_real));
                int k_now = std::max(0, std::min(class_now, free_now));
                k->free_inits.realChange(k_real);
                nowOnly(k->free_inits, k_now - k_real);
            }
        }
        printResourceInventoryForMachine(m);
        m->machineUnlock(who);
    }
    printResourceInventoryForCluster();
    dprintfx(D_NEGOTIATE, 0, "\t\t# of machines which have free initiators: %d \n",
             machinesWithFreeInitiators);
    dprintfx(D_NEGOTIATE, 0, "Resource inventory completed\n");
    // domains is only read here, for this trace; the caller's value is left unchanged.
    dprintfx(D_NEGOTIATE, 0, "num_domains is %d, NumberOfBits %d\n", domains, NumberOfBits);
}

// ---------------------------------------------------------------- virtual assignment

void Hard::virtual_assign_cpus_adps(NodeMachineUsage *usage, Machine_Allocation *a, int count) {
    a->assignUsages(usage, count);
}

void Hard::virtual_assign_adapters(cmStep *s, Node *node, cmMachine *m, NodeMachineUsage *usage,
                                   int taskCount, int fabric) {
    dprintfx(D_FULLDEBUG, 0, "BF PR: virtual_assign_adapters(): step %s on machine %s task_count = %d\n",
             s->id().c_str(), m->name().c_str(), taskCount);
    // Without a node, one initiator is assumed.
    int inits = node ? node->initiatorCount(0) : 1;
    if (s->adapter_requirements && s->adapter_requirements.count() > 0) {
        // Every initiator asks again for each requirement listed on each current adapter: 2
        // initiators and 3 adapters with one requirement each make 6 service() calls.
        for (int k = 0; k < inits; k++)
            for (int i = 0; i < m->adapters().size(); i++) {
                ZvAdapter *a = m->adapters()[i];
                if (!a->isCurrent()) continue;
                for (AdapterReq *r = a->getFirstAdapterReq(0); r; r = a->getNextAdapterReq(0)) {
                    // The fabric of the placement is set on a switch adapter before service() is
                    // called on it. The cast is tested as well, so an adapter of another class is
                    // left alone.
                    if (a->isType(ZV_SWITCHADAPTER_KIND))
                        if (ZvSwitchAdapter *sw = dynamic_cast<ZvSwitchAdapter *>(a)) sw->fabric(fabric);
                    // The error returned belongs to this code, which reports and deletes it. A
                    // failure does not stop the loop: the remaining requirements and adapters are
                    // still served.
                    if (ZvError *e = a->service(*r, usage, taskCount, 0, 1)) {
                        e->explain(D_ALWAYS);
                        delete e;
                    }
                    dprintfx(D_FULLDEBUG, 0,
                             "Step %s has adapter req't; adding adapter, Not Shared %d, US %d, protocol %s, "
                             "tasks %d\n",
                             s->id().c_str(), r->sharing == 2 ? 1 : 0, r->subsystem == AdapterReq::US ? 1 : 0,
                             r->protocol.c_str(), inits);
                }
            }
        // A step with requirements of its own ends here, even if no adapter served it; the
        // generated request below is only for steps without any.
        return;
    }
    if (s->step_mode != Step::PARALLEL) return;
    // A parallel step without a network statement gets one shared IP use per task on the
    // interface of its machine (its host list's entry when it has one).
    string ifname = m->name();
    // The index is checked against the list at both ends. A node without a valid entry falls back
    // to the machine's name.
    if (node && s->host_list.size() > 0 && node->hostlist_index >= 0 &&
        node->hostlist_index < s->host_list.size()) {
        const Vector<string> &hl = s->host_list;
        ifname = hl[node->hostlist_index];
    }
    // With no adapter for that interface nothing is booked, and no error is raised.
    ZvAdapter *a = m->get_adapter_by_ifname(ifname);
    if (!a) return;
    // This request exists only for the calls below and is deleted at the end; it is not added to
    // the step's own requirements.
    AdapterReq *r = AdapterReq::allocate();
    r->name = a->adapterName();
    r->protocol = "NOT SPECIFIED";
    r->subsystem = AdapterReq::IP;
    r->sharing = 0;
    r->instances = 1;
    for (int k = 0; k < inits; k++)
        if (ZvError *e = a->service(*r, usage, taskCount, 0, 1)) {
            // Unlike the loop above, the first failure ends this one, since the remaining
            // initiators would put the same request to the same adapter.
            e->explain(D_ALWAYS);
            delete e;
            break;
        }
    dprintfx(D_FULLDEBUG, 0,
             "Adapter req't generated for step %s; adding adapter, Shared, IP, protocol %s, tasks %d\n",
             s->id().c_str(), r->protocol.c_str(), inits);
    delete r;
}

void Hard::virtual_free_res_adapters(cmStep *s) {
    dprintfx(D_FULLDEBUG, 0, "BF PR: virtual_free_res_adapters(%s)\n", s->id().c_str());
    // All usages of the step are gathered before anything is given back, because each pass below
    // has to finish over the whole step before the next begins.
    std::vector<NodeMachineUsage *> usages;
    UiLink<Node> *nc = nullptr;
    for (Node *n = s->nodes ? s->getFirstNode(nc) : nullptr; n; n = s->nodes->next(nc)) {
        if (!n->machine_usages) continue;
        UiLink<NodeMachineUsage> *uc = nullptr;
        for (NodeMachineUsage *u = n->machine_usages->first(uc); u; u = n->machine_usages->next(uc))
            usages.push_back(u);
    }
    // Three whole passes: an adapter several usages name gives back their sum once.
    for (NodeMachineUsage *u : usages)
        for (int i = 0; i < u->adapterCount(); i++) u->adapterAt(i)->initializeRequirementsOnResources();
    for (NodeMachineUsage *u : usages)
        for (int i = 0; i < u->adapterCount(); i++)
            u->adapterAt(i)->increaseRequirementsOnResources(u->adapterUsageAt(i));
    for (NodeMachineUsage *u : usages)
        for (int i = 0; i < u->adapterCount(); i++) {
            ZvAdapter *a = u->adapterAt(i);
            // If two usages name one adapter with 2 and 3 units, the pass before has summed them
            // to 5. The first meeting gives back 5 and clears the requirement, so the second gives
            // back nothing.
            a->increaseVirtualResourcesByRequirements();
            a->initializeRequirementsOnResources();
        }
    // The uses were booked in the space only: the usages forget them, so that a real start
    // takes its own.
    for (NodeMachineUsage *u : usages)
        while (u->adapterCount() > 0) u->removeAdapter(u->adapterAt(0));
}

// Books a placement on the step's nodes: the machines are locked, each task gets a machine usage,
// and adapters are booked where the placement brought none. Callers that searched over several
// points pass reinitAdapters as true when the chosen point is not the last one probed; those
// coming straight from a single schedule_step pass false.
void Hard::virtual_assign_step(cmStep *s, Accumulator *placement, bool reinitAdapters) {
    const char *who = "void Hard::virtual_assign_step(cmStep*, Accumulator*, bool)";
    const string sid = s->id();
    dprintfx(D_FULLDEBUG, 0, "BF PR: virtual_assign_step(%s)\n", sid.c_str());
    std::vector<Node *> nodes = nodesOf(s);
    // Node i goes with run list i. The shorter of the two bounds the walk, so neither is read past
    // its end.
    size_t N = std::min(nodes.size(), placement->run_list.size());
    // A machine named twice (a host list) is locked once: a second lock would wait for itself.
    std::vector<cmMachine *> locked;
    for (size_t i = 0; i < N; i++)
        for (std::unique_ptr<Machine_Allocation> &a : placement->run_list[i])
            if (std::find(locked.begin(), locked.end(), a->machine) == locked.end()) {
                a->machine->machineLock(who);
                locked.push_back(a->machine);
            }
    if (reinitAdapters) {
        dprintfx(D_FULLDEBUG, 0,
                 "BF PR: in virtual_assign_step(%s) will re-init adapters by invoking canService()\n",
                 sid.c_str());
        for (size_t i = 0; i < N; i++)
            for (std::unique_ptr<Machine_Allocation> &a : placement->run_list[i]) {
                cmMachine *m = a->machine;
                // The machine's adapter state and the satisfied marks are cleared first, so that
                // canService() below starts afresh for this node instead of building on another
                // probe.
                m->initCanService();
                if (s->adapter_requirements) {
                    UiLink<AdapterReq> *ac = nullptr;
                    for (AdapterReq *r = s->adapter_requirements->first(ac); r;
                         r = s->adapter_requirements->next(ac))
                        r->satisfied = 0;
                }
                for (int k = 0; k < m->adapters().size(); k++) {
                    ZvError *err = nullptr;
                    m->adapters()[k]->canService(nodes[i], 0, err, 1);
                    // Whether an adapter can serve is not acted on here; the call is made for what
                    // it sets up. Any error it hands back is owned here, and deleting a null one
                    // does nothing.
                    delete err;
                }
            }
    }
    Machine_Allocation *last = nullptr;
    for (size_t i = 0; i < N; i++) {
        Node *node = nodes[i];
        int tasks = placement->taskCount();
        for (std::unique_ptr<Machine_Allocation> &a : placement->run_list[i]) {
            // One round per task: an allocation of 3 tasks calls addMachine and books its usages
            // three times, each for the node's initiators.
            for (int k = 0; k < a->num_tasks; k++) {
                NodeMachineUsage *u = node->addMachine(a->machine);
                virtual_assign_cpus_adps(u, a.get(), node->initiatorCount(0));
                if (a->adapter_usages.empty())
                    virtual_assign_adapters(s, node, a->machine, u, tasks, placement->fabric);
            }
            last = a.get();
        }
    }
    // The last allocation decides for the whole step. If it brought no adapter usages, the adapter
    // uses booked above are given back, while the machines stay on the nodes. This has to happen
    // before the machine locks are released.
    if (last && last->adapter_usages.empty()) virtual_free_res_adapters(s);
    for (cmMachine *m : locked) m->machineUnlock(who);
}

// Undoes virtual_assign_step: what the step holds on cluster and machine resources is released by
// its id, then its nodes lose their machines. compute_top_dog_start_time uses it once the future
// start is booked, and schedule_step_using_preemption for idle starting steps it displaces.
void Hard::virtual_unassign_step(cmStep *s) {
    const string sid = s->id();
    dprintfx(D_FULLDEBUG, 0, "BF PR: virtual_unassign_step(%s)\n", sid.c_str());
    if (ZvCluster *c = ZvConfig::this_cluster) {
        int cur = 0;
        for (ZvResource *r = c->getFirstResource(cur); r; r = c->getNextResource(cur)) r->release(sid);
    }
    for (const PreemptResourcesTracker::Visit &v : PreemptResourcesTracker::visits(s))
        for (int i = 0; i < v.machine->resources().size(); i++) v.machine->resources()[i]->release(sid);
    // The machines the assignment gave the nodes go with it.
    if (s->nodes) {
        UiLink<Node> *nc = nullptr;
        for (Node *n = s->getFirstNode(nc); n; n = s->nodes->next(nc)) {
            // The names are copied first because removeMachine changes the list that the inner
            // loop walks.
            std::vector<string> names;
            UiLink<NodeMachineUsage> *uc = nullptr;
            for (NodeMachineUsage *u = n->machine_usages->first(uc); u; u = n->machine_usages->next(uc))
                names.push_back(u->machine_name);
            for (const string &mn : names) n->removeMachine(mn);
        }
    }
    s->removeDispatchData();
    s->machine_count = 0;
}
