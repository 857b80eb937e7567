// Placing one step in the current what-if space: the admission checks, the fabric loop and the
// five strategies (by nodes, host list, packing, blocking, task geometry), with the helpers that
// complete a walk from the machines set aside on the way.
//
// The caller holds "serverpath" and "Update Queues"; the walks lock one machine at a time.
#include <algorithm>
#include <memory>

#include "Accumulator.h"
#include "Backfill.h"
#include "ClassRec.h"
#include "Hard.h"
#include "StepMessages.h"
#include "cm.h"
#include "cmMachine.h"
#include "cmStep.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "log/dprintf.h"
#include "machine/ServerPath.h"
#include "model/job/Node.h"
#include "model/job/StepVars.h"
#include "model/machine/ClusterResources.h"
#include "model/machine/Machine.h"
#include "model/machine/RSetReq.h"
#include "model/machine/ResourceAmountTime.h"
#include "model/machine/ZvAdapterUsage.h"
#include "model/machine/ZvSwitchAdapter.h"
#include "reservation/cmReservation.h"

namespace {
const unsigned long long kAR = D_RESERVATION | D_NEGOTIATE;

using AllocPtr = std::unique_ptr<Machine_Allocation>;

// A step without a class record needs no master, so the pointer test must stay in front of the
// flag test.
bool masterRequired(cmStep *s) { return s->class_rec && (s->class_rec->flags & ClassRec::MASTER_REQUIRED); }

bool masterExclusive(cmMachine *m) { return m->has(cmMachine::MASTER_EXCLUSIVE); }

// The step asks for module affinity as a preference only.
bool affinityPreferred(cmStep *s) {
    // Without resource set requirements there is nothing to prefer. Either preference is enough
    // for a yes, so a step that prefers memory affinity but has no adapter preference still
    // counts.
    if (!s->rset_req) return false;
    const McmReq &r = s->rset_req->mcmReq();
    return r.mem_affinity() == McmReq::MCM_MEM_PREF || r.sni_affinity() == McmReq::MCM_SNI_PREF;
}

// Whether the cluster's floating resources hold every instance the step needs at the least, once
// per step whatever way it is placed. A planner reads the space it plans in (what the spaces booked
// on top of the real use), else what is free now.
bool floatingFits(ZvCluster *c, cmStep *s, bool planning) {
    const int when = planning ? ClusterResources::WHEN_FUTURE : ClusterResources::WHEN_NOW;
    bool fits = true;
    std::vector<Node *> nodes;
    UiLink<Node> *nc = nullptr;
    for (Node *n = s->getFirstNode(nc); n; n = s->nodes->next(nc)) nodes.push_back(n);
    for (Node *n : nodes) {
        // A node with minInstances 0 is still tested for one instance. Two nodes with minInstances
        // 0 and 3 therefore lead to 1 + 3 = 4 calls, and the first negative answer ends both
        // loops.
        const int instances = std::max(1, n->minInstances);
        for (int k = 0; k < instances && fits; k++)
            if (c->resolveResources(n, when, nullptr, 0, 0) < 0) fits = false;
        if (!fits) break;
    }
    // The trial is undone for the whole node vector whether it succeeded or stopped early, so that
    // what was resolved here does not count against the placement that follows.
    for (Node *n : nodes) c->undoResolveResources(n, nullptr, 0, 0);
    return fits;
}

// Machines with what-if preempted steps first, then the others, each in the tree's order.
// The machines with a virtual preemption first, then the others, each in the tree's order. For the
// top dog's future start (future), within each of the two, first the machines that have less room
// now than at that start (the running work that frees them is what the top dog waits for): the
// machines free now are left to the steps that can start beside it, whatever order the loads the
// cycle raised or the nodes reported gave the tree.
std::vector<cmMachine *> passOrder(const std::vector<cmMachine *> &tree, bool future) {
    const int at = ResourceAmountTime::currentVirtualSpace;
    // Compares space 0 with the space the cycle now plans in. A machine with 5 tasks running in
    // space 0 and 2 in the planned space counts as freed later, and so does one whose exclusive
    // use drops between the two.
    auto freedLater = [at](cmMachine *m) {
        return m->tasks_running.valueAt(0) > m->tasks_running.valueAt(at) ||
               m->exclusive_use.valueAt(0) > m->exclusive_use.valueAt(at);
    };
    std::vector<cmMachine *> v;
    v.reserve(tree.size());
    // Up to four sweeps over the tree, of which a machine matches exactly one, so none is lost or
    // listed twice. Without future, the sweeps with later at 0 add nothing. For a tree A, B, C
    // where B has a preempted step and C is freed later, the result is B, A, C without future and
    // B, C, A with it.
    for (int preempted = 1; preempted >= 0; preempted--)
        for (int later = 1; later >= 0; later--)
            for (cmMachine *m : tree)
                if ((m->virtuallyPreemptedStepCount != 0) == (preempted == 1) &&
                    (!future || freedLater(m) == (later == 1)) && (future || later == 1))
                    v.push_back(m);
    return v;
}

// Holds at most one machine's lock: taking the next releases the previous.
class OneMachine {
public:
    // The name is kept as a pointer and used again at unlock, so the text must outlive this
    // object. The walks pass string literals.
    explicit OneMachine(const char *who) : who_(who) {}
    ~OneMachine() { release(); }
    // The old lock goes before the new one is requested. A walk thus never waits for one machine
    // while this object holds another, and the order in which machines are visited cannot cause a
    // deadlock between two such walks.
    void take(cmMachine *m) {
        release();
        m->machineLock(who_);
        held_ = m;
    }
    // Clearing held_ makes a second call harmless, which matters because the walks release by hand
    // and the destructor releases again.
    void release() {
        if (held_) held_->machineUnlock(who_);
        held_ = nullptr;
    }

private:
    const char *who_;
    cmMachine *held_ = nullptr;
};

// The fabric the machine's switch adapters are to use (-1: none chosen).
void setFabric(cmMachine *m, int fabric) {
    // The kind test sorts out other adapters before the cast, and a failed cast is passed over. A
    // machine without switch adapters is left untouched.
    for (int i = 0; i < m->adapters().size(); i++)
        if (m->adapters()[i]->isType(ZV_SWITCHADAPTER_KIND))
            if (ZvSwitchAdapter *sw = dynamic_cast<ZvSwitchAdapter *>(m->adapters()[i])) sw->fabric(fabric);
}

// Whether a walk that looks at the machine sets a fabric on it.
bool hasSwitchAdapter(cmMachine *m) {
    // The quick pass in schedule_by_nodes asks this before it skips a machine, because a skipped
    // machine would keep the fabric of an earlier attempt.
    for (int i = 0; i < m->adapters().size(); i++)
        if (m->adapters()[i]->isType(ZV_SWITCHADAPTER_KIND)) return true;
    return false;
}

// Every node's consumable requirements start afresh for an attempt.
void resetRequirements(const std::vector<Node *> &nodes) {
    if (ZvCluster *c = ZvConfig::this_cluster)
        for (Node *n : nodes) c->initializeResourceReqState(n, 0);
}

// The map at position i holds one bit for each machine index. A machine with a negative index, a
// position past the end or a missing map all answer no, so callers need no checks of their own.
bool inMap(cmStep *s, size_t i, cmMachine *m) {
    return m->index >= 0 && i < s->step_vector.size() && s->step_vector[i] &&
           s->step_vector[i]->test(m->index);
}

// The step's PREFERENCES on the machine: an undecidable answer counts as not preferred.
int preferred(cmStep *s, const std::string &pref, cmMachine *m) {
    // Any nonzero result from the expression counts as preferred for the callers. A negative one,
    // meaning the expression could not be decided, is turned into 0 here, since it would otherwise
    // read as a yes.
    int r = Scheduler::evaluateStepText("PREFERENCES", string(pref.c_str()), m, s);
    if (r < 0) {
        dprintfx(D_NEGOTIATE, 0, "Step %s has preferences which cannot yet be determined \n",
                 s->id().c_str());
        return 0;
    }
    return r;
}

// Sets the machine and leaves the other fields as constructed. The resource checks are then given
// this object, and the caller owns it until it is moved into a run list or a set-aside list.
AllocPtr allocationOf(cmMachine *m) {
    AllocPtr a = std::make_unique<Machine_Allocation>();
    a->machine = m;
    return a;
}

// Gives the size for the Accumulator and, as a side effect, stores total_tasks on the step if it
// was not positive. With maxInstances 0 and 4 the stored value is 1 + 4 = 5. The sum is made in 64
// bits and clamped to the range of a positive int.
int maxNodes(cmStep *s, const std::vector<Node *> &nodes) {
    if (s->total_tasks <= 0) {
        long long n = 0;
        for (Node *node : nodes) n += std::max(node->maxInstances, 1);
        s->total_tasks = static_cast<int>(std::min<long long>(std::max<long long>(n, 1), 0x7fffffff));
    }
    // Every node has its position, whoever computed the size.
    return std::max(s->total_tasks, static_cast<int>(nodes.size()));
}

// Runs scrubUsages over the allocations in the Accumulator. Packing and blocking call it once
// their tasks are all placed, when the slot counting has been done.
void trimUsages(Accumulator *acc) {
    AllocationOp scrub(&Machine_Allocation::scrubUsages);
    acc->traverseMachineAllocations(scrub);
}
}  // namespace

// Machines being chosen for a reservation (whatfor 1) skip this test. The count comes next because
// it is cheap: with no reservations at all, the machine is not asked.
bool Hard::overlapsReservation(cmStep *s, cmMachine *m, int whatfor, const char *strategy) {
    if (whatfor == 1 || cmReservation::count() == 0 || !m->overlapWithReservation(s, 0)) return false;
    dprintfx(D_NEGOTIATE | D_RESERVATION, 0,
             "RES(%s): Step %s cannot run on machine %s because it would overlap with a reservation.\n",
             strategy, s->id().c_str(), m->name().c_str());
    return true;
}

// Has an effect only while schedule_step has set placing_res_. For a step without a reservation
// the pointer is null and no machine is turned away here.
bool Hard::outsideReservation(cmStep *s, cmMachine *m) {
    if (!placing_res_ || placing_res_->holdsIndex(m->index)) return false;
    dprintfx(D_NEGOTIATE | D_RESERVATION, 0, "RES: Machine %s is not in reservation %s.\n", m->name().c_str(),
             placing_res_->reservation_id.c_str());
    (void)s;
    return true;
}

// Picks the machines a walk may use: the reservation's own list for whatfor 1, the cached list
// inside a cycle, otherwise a fresh reading of the server path. The result is a copy, so a caller
// can go through it even if the cache is read again.
std::vector<cmMachine *> Hard::machineTree(int whatfor) {
    if (whatfor == 1) return RESserverpath;
    if (in_cycle_) return cycleServerList();
    cm *c = cm::thecm;
    return c ? c->serverPath().inOrder() : std::vector<cmMachine *>();
}

// The future ordering is for the top dog's plan. A search on behalf of a reservation keeps the
// plain order even while a top dog is being planned.
std::vector<cmMachine *> Hard::walkOrder(int whatfor) {
    return passOrder(machineTree(whatfor), planning_top_dog_ && whatfor != 1);
}

// Reads the server path again when its generation has moved since the last reading, and otherwise
// hands back the stored list. This saves rebuilding the order for each step of a cycle. The
// reference is to the member, so a later call may change what it shows.
const std::vector<cmMachine *> &Hard::cycleServerList() {
    ServerPath &sp = cm::thecm->serverPath();
    if (!server_list_read_ || server_list_generation_ != sp.generation()) {
        server_list_ = sp.inOrder();
        server_list_generation_ = sp.generation();
        server_list_read_ = true;
    }
    return server_list_;
}

int Hard::freeSlots(cmStep *s, Node *first, Machine_Allocation *a, UiList<Backfill> *windows, int whatfor) {
    if (whatfor != 1) return get_free_machine_slots(s, first, a, windows);
    // Machines for a reservation: the slots the maps found, nothing of the present.
    int i = a->machine->index;
    // An index outside the table means the maps found no room on that machine, so it yields 0
    // slots and the caller leaves it out.
    return i >= 0 && i < static_cast<int>(s->max_machine_tasks.size())
               ? s->max_machine_tasks[static_cast<size_t>(i)]
               : 0;
}

// ---------------------------------------------------------------- the step

Accumulator *Hard::schedule_step(cmStep *s, int whatfor) {
    // On success the result is a new Accumulator that the caller owns, and nullptr means the step
    // cannot be placed. The cheap refusals come first, then one strategy is tried per fabric. The
    // local copy of the name keeps id valid for the whole call.
    const string sid = s->id();
    const char *id = sid.c_str();
    using PRT = PreemptResourcesTracker;
    if (s->state_code == Step::STATE_PREEMPTED) {
        // It resumes where it ran: only whether its machines take it back now.
        PRT::lockMachinesOf(s);
        // Only cleared: the fit test adds the step's own tasks itself (counted twice, a
        // preempted step would never fit back on a full machine).
        PRT::initializeRequirementsOnResources(s, PRT::SUSPEND);
        PRT::unlockMachinesOf(s);
        // The machine locks cover just the resetting of the requirements and are gone by the time
        // of this test.
        if (!test_schedule_with_requirements(s, PRT::SUSPEND)) return nullptr;
        // A step that resumes needs no new machines, so this Accumulator carries no placement. It
        // tells the caller yes by not being null.
        return new Accumulator(1);
    }
    std::vector<Node *> nodes = nodesOf(s);
    StepVars *sv = s->stepVars();
    // Selects the strategy further down: 0 places by nodes, 1 packs, and any other value uses
    // blocks. It also decides what minInstances counts: instances of a node when 0, tasks to
    // spread over machines when packing or blocking.
    int blocking = sv ? sv->blocking : 0;
    // A bound step is placed on its reservation's machines only, for the length of this call.
    struct Bound {
        // Sets placing_res_ for the walks and puts the former value back on every way out,
        // including the many early returns. The destructor gives up the reference before restoring
        // the slot, so the reservation stays held while outsideReservation reads it.
        cmReservation *&slot, *prev;
        Bound(cmReservation *&s, cmReservation *r) : slot(s), prev(s) { slot = r; }
        ~Bound() {
            if (slot) slot->rel_ref("Accumulator* Hard::schedule_step(cmStep*, int)");
            slot = prev;
        }
    } bound(placing_res_, s->reservation_id.empty() ? nullptr : cmReservation::find(s->reservation_id));
    // Two refusals for a bound step: its start lies after the end of the reservation, or its run
    // would go past that end. A start exactly at the end passes the first test, and a space
    // without a time skips it. The second is waived if the cluster lets reservations be exceeded.
    if (whatfor != 1 && placing_res_) {
        long long end = placing_res_->periodEnd();
        int at = ResourceAmountTime::timeAt(ResourceAmountTime::currentVirtualSpace);
        if (at != ResourceAmountTime::NO_TIME && end < at) {
            dprintfx(D_NEGOTIATE | D_RESERVATION, 0,
                     "RES: Step %s cannot be scheduled to start beyond its reservation's end time (%d)\n", id,
                     static_cast<int>(std::min<long long>(end, 0x7fffffff)));
            return nullptr;
        }
        ZvCluster *cl = ZvConfig::this_cluster;
        if (!(cl && cl->reservation_can_be_exceeded) && !s->willEndBy(static_cast<long>(end))) {
            dprintfx(D_NEGOTIATE | D_RESERVATION, 0,
                     "RES: Step %s end time is beyond its reservation's end time (%d)\n", id,
                     static_cast<int>(std::min<long long>(end, 0x7fffffff)));
            return nullptr;
        }
    }
    if (whatfor != 1) {
        ClassRec *k = s->class_rec;
        // Counts class nodes against the smallest form of the step: minInstances of 2 and 3 need
        // 5, so 4 free nodes refuse it. This is left out for packing and blocking, where
        // minInstances is a number of tasks and would demand far too many nodes.
        if (k && blocking == 0) {
            long long needed = 0;
            for (Node *n : nodes) needed += n->minInstances;
            int available = k->free_nodes.getVirtual();
            if (needed > available) {
                dprintfx(
                    D_NEGOTIATE, 0,
                    "Not enough machines to start step %s, machines available = %d, machines needed = %d\n",
                    id, available, static_cast<int>(std::min<long long>(needed, 0x7fffffff)));
                return nullptr;
            }
        }
        if (k) {
            // Initiators are needed per instance. Two instances with 4 initiators plus one with 1
            // make 9. The product and the sum are 64 bits wide, so large requests cannot wrap
            // round to a small number and pass.
            long long needed = 0;
            for (Node *n : nodes) needed += static_cast<long long>(n->minInstances) * n->initiatorCount(0);
            int available = k->free_inits.getVirtual();
            if (available < needed) {
                dprintfx(
                    D_NEGOTIATE, 0,
                    "Not enough class initiators to start step %s, initiators available = %d, initiators "
                    "needed = %d\n",
                    id, available, static_cast<int>(std::min<long long>(needed, 0x7fffffff)));
                return nullptr;
            }
        }
        // A negative answer from either check refuses the step before any machine is locked. Like
        // the class counts, these limits do not apply to a search for a reservation's machines.
        if (check_global_quotas(s) < 0 || check_max_limit(s) < 0) return nullptr;
    }
    ZvCluster *cluster = ZvConfig::this_cluster;
    if (cluster) cluster->initResolveResources();
    // Tested once, ahead of the fabric loop, because another fabric would not change what the
    // cluster's floating resources can give. A backfill scheduler asks about the future space, the
    // others about the present.
    if (cluster && whatfor != 1 && !floatingFits(cluster, s, kind() == BACKFILL)) {
        dprintfx(D_NEGOTIATE, 0, "Not enough floating resources to start step %s\n", id);
        return nullptr;
    }
    int low = cluster ? cluster->low_fabric : 0;
    int high = cluster ? cluster->high_fabric : 0;
    // A step without a fabric requirement has no reason to try more than one, so its loop runs
    // once, with the lowest fabric.
    if (s->requires_fabric.empty()) high = low;
    long long count = static_cast<long long>(high) - low + 1;
    dprintfx(D_NEGOTIATE, 0, "schedule_step:: low_fabric = %d, high_fabric = %d\n", low, high);
    // Moves the starting fabric on with each call that gets this far, so that steps do not all
    // begin with the same one.
    fabric_rotation++;
    for (long long attempt = 0; attempt < count; attempt++) {
        placement_attempt++;
        // A new Accumulator for each attempt, since a failed walk leaves half-filled run lists and
        // counters behind. It is deleted below on failure and handed to the caller on success.
        Accumulator *acc = new Accumulator(maxNodes(s, nodes));
        // Goes through the fabrics in a circle. With low 2, high 4 and a rotation of 7, the count
        // is 3 and the offsets are 7 % 3 = 1, then 2, then 0, so fabrics 3, 4 and 2 are tried in
        // that order.
        unsigned int off =
            (static_cast<unsigned int>(attempt) + fabric_rotation) % static_cast<unsigned int>(count);
        int fabric = static_cast<int>(static_cast<unsigned int>(low) + off);
        acc->fabric = fabric;
        dprintfx(D_NEGOTIATE, 0,
                 "Attempting fabric number %d, low fabric index = %d, high fabric index = %d.\n", fabric, low,
                 high);
        // The order of the tests is a ranking: a host list wins over task geometry, and both win
        // over the blocking value. Every strategy answers 0 when the step is placed.
        int rc;
        if (s->host_list.size() > 0)
            rc = schedule_by_hostlist(s, acc, fabric, nullptr, nullptr, whatfor);
        else if (s->hasTaskGeometry() && !nodes.empty())
            rc = schedule_by_task_geometry(s, acc, fabric, nullptr, nullptr, whatfor);
        else if (blocking == 0)
            rc = schedule_by_nodes(s, acc, fabric, nullptr, nullptr, whatfor);
        else if (blocking == 1)
            rc = schedule_by_packing(s, acc, fabric, nullptr, nullptr, whatfor);
        else
            rc = schedule_by_blocking(s, acc, fabric, nullptr, nullptr, whatfor);
        if (rc == 0) {
            if (whatfor == 1)
                dprintfx(kAR, 0,
                         "AR: Hard::schedule_step: Machines with enough resources to run step %s have been "
                         "selected.\n",
                         id);
            else
                dprintfx(D_NEGOTIATE, 0, "Step %s can start\n", id);
            return acc;
        }
        delete acc;
    }
    return nullptr;
}

// ---------------------------------------------------------------- by nodes

int Hard::schedule_by_nodes(cmStep *s, Accumulator *acc, int fabric, Backfill *, UiList<Backfill> *,
                            int whatfor) {
    const char *who =
        "int Hard::schedule_by_nodes(cmStep*, Accumulator*, int, Backfill*, UiList<Backfill>*, int)";
    const string sid = s->id();
    const char *id = sid.c_str();
    std::vector<Node *> nodes = nodesOf(s);
    size_t N = nodes.size();
    // The worker count starts from the most the nodes can take, and the master takes one of those
    // places. With maxInstances 1 and 3 and a master required, the walk looks for 1 master and 3
    // workers.
    acc->worker = 0;
    for (Node *n : nodes) acc->worker += n->maxInstances;
    acc->master = masterRequired(s) ? 1 : 0;
    if (acc->master) acc->worker -= 1;
    // Counts the nodes that have not reached maxInstances yet. The walk aims for the maximum, and
    // falling short of it is judged afterwards against the minimum.
    size_t toFill = N;
    resetRequirements(nodes);
    const std::string pref = preferencesOf(s);
    const bool affinity = affinityPreferred(s);
    bool complete = N == 0;
    // A machine without room for the smallest node now is refused by check_resources for every
    // node: it is passed over without its lock, unless its lines or locks are traced or the walk is
    // for a reservation. Its counts change only under "Update Queues", which the cycle holds.
    const bool quick =
        whatfor != 1 && !dprintf_flag_is_set(D_NEGOTIATE | D_RESERVATION | D_LOCKING) && !wantsReasons(s);
    long long least = 0x7fffffffLL;
    for (Node *n : nodes) least = std::min<long long>(least, n->initiatorCount(0));
    OneMachine lock(who);
    for (cmMachine *m : walkOrder(whatfor)) {
        if (complete) break;
        // If even the smallest node does not fit, no node can. With max_starters 8, 6 tasks
        // running and a least of 3, the sum 9 is over the limit and the machine is skipped.
        // Machines with switch adapters go the long way because the walk must still set their
        // fabric.
        if (quick && N > 0 && !hasSwitchAdapter(m) &&
            (m->exclusive_use.getVirtual() != 0 || m->tasks_running.getVirtual() + least > m->max_starters))
            continue;
        lock.take(m);
        dprintfx(D_NEGOTIATE, 0,
                 "schedule_by_nodes:Step %s is looking at Machine %s, master %d, workers %d, virt preempt "
                 "cnt=%d\n",
                 id, m->name().c_str(), acc->master, acc->worker, m->virtuallyPreemptedStepCount);
        const bool mex = masterExclusive(m);
        // Master-exclusive machines serve the master and the others serve workers. Once one kind
        // is used up its machines are passed over, while the walk goes on for the other kind.
        if ((mex && acc->master == 0) || (!mex && acc->worker == 0)) continue;
        if (overlapsReservation(s, m, whatfor, "schedule_by_nodes") || outsideReservation(s, m)) continue;
        // The fabric is written under the machine's lock and before check_resources, so that the
        // check finds the adapters set for this attempt.
        setFabric(m, fabric);
        // Offers the machine to the nodes in order. The first node that takes it ends the loop, so
        // a machine gets one place in the run lists per walk. Being set aside as non preferred
        // does not end the loop, and the same machine may then be set aside for several nodes.
        for (size_t i = 0; i < N; i++) {
            Node *node = nodes[i];
            std::vector<AllocPtr> &run = acc->run_list[i];
            if (static_cast<int>(run.size()) >= node->maxInstances) {
                dprintfx(D_NEGOTIATE, 0, "schedule_by_nodes: runlist %d = max instance %d, skip\n",
                         static_cast<int>(i), node->maxInstances);
                continue;
            }
            // The master belongs to node 0, so a master-exclusive machine is not offered to any
            // later node.
            if (mex && i > 0) break;
            if (!inMap(s, i, m)) continue;
            dprintfx(D_NEGOTIATE, 0, "Machine %d is in [%d] bit map for step %s\n", m->index,
                     static_cast<int>(i), id);
            AllocPtr a = allocationOf(m);
            const int inits = node->initiatorCount(0);
            if (whatfor == 1) {
                // For a reservation the present use of the machine does not matter, but the total
                // does. With 6 tasks assigned, 4 more and a limit of 9, the sum 10 is too large
                // and the machine is given up.
                if (static_cast<long long>(acc->taskCount()) + inits > s->max_cluster_tasks) {
                    dprintfx(
                        kAR, 0,
                        "AR: Hard::schedule_by_nodes: assigned_tasks(%d) exceeded max_cluster_tasks(%d). "
                        "Break.\n",
                        acc->taskCount() + inits, s->max_cluster_tasks);
                    break;
                }
            } else if (check_resources(node, a.get()) != 0 || check_machine(s, m) != 0) {
                continue;
            }
            dprintfx(D_NEGOTIATE, 0, "Machine %d is reserved for step %s node %d, master %d, worker %d\n",
                     m->index, id, static_cast<int>(i), acc->master, acc->worker);
            if (!pref.empty() || affinity) {
                int prefer = 1;
                if (!pref.empty()) {
                    prefer = preferred(s, pref, m);
                    dprintfx(D_NEGOTIATE, 0, "Step %s has preferences %s, i = %d \n", id, pref.c_str(),
                             static_cast<int>(i));
                }
                // A preference level below -1 makes the machine non preferred even where the
                // PREFERENCES expression accepted it. The level is read from the allocation that
                // was passed to check_resources.
                if (affinity && a->pref_level < -1) {
                    dprintfx(D_NEGOTIATE, 0,
                             "AFNT: Step %s can use this node only as a non preferred machine with pref "
                             "level %d\n",
                             id, a->pref_level);
                    prefer = 0;
                }
                // A machine set aside here is a reserve for preference_nodes. Master-exclusive
                // machines are taken regardless of preference.
                if (!mex && !prefer) {
                    acc->non_pref_list[i].push_back(std::move(a));
                    continue;
                }
            }
            // The master goes to the front of node 0's list, ahead of workers that may already be
            // there. It lowers the master counter and leaves the worker and task counts alone.
            if (mex) {
                run.insert(run.begin(), std::move(a));
                acc->master--;
            } else {
                run.push_back(std::move(a));
                acc->incrementTaskCount(inits);
                acc->worker--;
            }
            if (static_cast<int>(run.size()) >= node->maxInstances) toFill--;
            if (acc->master == 0 && toFill == 0) complete = true;
            break;
        }
    }
    lock.release();
    // Reaching every maximum is success at once. A missing master cannot be made up from the
    // set-aside machines, so it fails here. Otherwise the minimum decides: directly if nothing
    // could have been set aside, or after drawing on the non preferred machines.
    if (complete) return 0;
    if (acc->master > 0) return -1;
    if (pref.empty() && !affinity) return minimum_nodes(s, acc);
    dprintfx(D_RESERVATION, 0,
             "AR: Hard::schedule_by_nodes: step %s: whatfor==%d: calling preference_nodes\n", id, whatfor);
    return preference_nodes(s, acc, whatfor);
}

// ---------------------------------------------------------------- by host list

int Hard::schedule_by_hostlist(cmStep *s, Accumulator *acc, int fabric, Backfill *, UiList<Backfill> *,
                               int whatfor) {
    const char *who =
        "int Hard::schedule_by_hostlist(cmStep*, Accumulator*, int, Backfill*, UiList<Backfill>*, int)";
    const string sid = s->id();
    const char *id = sid.c_str();
    // Reasons for the user are collected only if the step wants them. They are why the loop below
    // goes on to the remaining hosts after one has been refused.
    const bool explain = wantsReasons(s);
    std::vector<Node *> nodes = nodesOf(s);
    ZvCluster *c = ZvConfig::this_cluster;
    // The cluster's resolving state is begun afresh for every fabric attempt, before the nodes'
    // requirements are reset and resolved again.
    if (c) c->initResolveResources();
    resetRequirements(nodes);
    if (c) {
        long long sum = 0;
        for (Node *n : nodes) sum += c->resolveResources(n, 1, nullptr, 0, 0);
        if (sum < 0) return -1;
    }
    std::vector<cmMachine *> tree = machineTree(whatfor);
    size_t left = nodes.size();
    bool allWell = true;
    const bool interactive = (s->step_flags & Step::INTERACTIVE) != 0;
    for (size_t i = 0; i < nodes.size(); i++) {
        Node *node = nodes[i];
        // A node uses its own host list index if that is within the list, and otherwise its
        // position. With 3 hosts, node 2 with index 5 gets host 2. A position past the end of the
        // list is refused just below.
        int hi = node->hostlist_index >= 0 && node->hostlist_index < s->host_list.size()
                     ? node->hostlist_index
                     : static_cast<int>(i);
        if (hi >= s->host_list.size()) {
            allWell = false;
            continue;
        }
        const string host = s->host_list[hi];
        dprintfx(D_NEGOTIATE, 0, "schedule_by_hostlist:host list index is %i, machine is %s\n", hi,
                 host.c_str());
        cmMachine *m = dynamic_cast<cmMachine *>(Machine::find_machine(host.c_str()));
        if (!m) {
            if (explain)
                appendStepMessage(
                    s, 11,
                    "%s: 2544-860 Machine %s in hostlist is not in the cluster when Step %s is being "
                    "considered.\n",
                    host.c_str(), id);
            allWell = false;
            continue;
        }
        if (outsideReservation(s, m)) {
            if (explain)
                appendStepMessage(
                    s, 29,
                    "%s: 2544-879 Machine %s in hostlist is not in reservation %s when step %s is "
                    "being considered.\n",
                    host.c_str(), placing_res_->reservation_id.c_str(), id);
            allWell = false;
            continue;
        }
        // The machine is known to the cluster but is not among those this search may use, which is
        // reported as unavailable and not as unknown.
        if (std::find(tree.begin(), tree.end(), m) == tree.end()) {
            if (explain)
                appendStepMessage(s, 12,
                                  "%s: 2544-861 Machine %s in hostlist is unavailable when Step %s is being "
                                  "considered.\n",
                                  host.c_str(), id);
            allWell = false;
            continue;
        }
        const char *mn = m->name().c_str();
        // Declared inside the loop, so each way out of an iteration gives up the lock, including
        // the many continue statements.
        OneMachine lock(who);
        lock.take(m);
        dprintfx(D_NEGOTIATE, 0, "schedule_by_hostlist:Step %s is looking at Machine %s\n", id, mn);
        if (overlapsReservation(s, m, whatfor, "schedule_by_hostlist")) {
            allWell = false;
            continue;
        }
        const string &mode = m->machine_mode();
        dprintfx(D_NEGOTIATE, 0, "schedule_by_hostlist: machine %s mode is %s\n", mn, mode.c_str());
        // The mode shuts out one kind of step: interactive machines take no batch step and batch
        // machines no interactive one. Any other mode lets both through.
        if (!interactive && mode == "interactive") {
            dprintfx(D_NEGOTIATE, 0, "Batch step %s cannot run on machine %s, mode is %s\n", id, mn,
                     mode.c_str());
            allWell = false;
            continue;
        }
        if (interactive && mode == "batch") {
            dprintfx(D_NEGOTIATE, 0, "Interactive step %s cannot run on machine %s, mode is %s\n", id, mn,
                     mode.c_str());
            if (explain)
                appendStepMessage(
                    s, 25, "%s: 2544-875 Interactive step cannot run on machine %s, machine mode is %s.\n",
                    mn, mode.c_str());
            allWell = false;
            continue;
        }
        // After a refusal the step cannot start: later hosts are only looked up, for their reasons.
        if (!allWell) continue;
        // The affinity and adapter checks are made with no fabric chosen. The fabric of this
        // attempt is set once they have passed, before check_resources looks at the machine.
        setFabric(m, -1);
        if (rsetChecked(s, m)) {
            // The affinity check gets an allocation of its own that is thrown away, so whatever it
            // writes there does not reach the allocation that goes into the run list. Here 0 means
            // refused, unlike check_resources, where 0 means it fits.
            AllocPtr scratch = allocationOf(m);
            if (check_rset_usage(node, scratch.get(), 1) == 0) {
                dprintfx(D_NEGOTIATE, 0, "MCM check fails in machine %s for step %s\n", mn, id);
                if (explain)
                    appendStepMessage(s, 17,
                                      "%s: 2544-867 Machine %s does not have free mcm to run the Step %s.\n",
                                      mn, id);
                dprintfx(D_LOCKING, 0,
                         " LOCK: Released lock for cm_machine for machine %s in Hard::schedule_by_hostlist\n",
                         mn);
                continue;
            }
        }
        // Runs only for steps that ask for adapters and do not need adapter affinity.
        if (s->adapter_requirements && s->adapter_requirements.count() > 0 &&
            !(s->rset_req && s->rset_req->needsSniAffinity()) && check_adapter_usage(s, m, node, 1, 2) == 0) {
            dprintfx(D_NEGOTIATE, 0, "Adapter check fails in machine %s for step %s\n", mn, id);
            if (explain)
                appendStepMessage(s, 17,
                                  "%s: 2544-867 Machine %s does not have free adapter to run the Step %s.\n",
                                  mn, id);
            dprintfx(D_LOCKING, 0,
                     " LOCK: Released lock for cm_machine for machine %s in Hard::schedule_by_hostlist\n",
                     mn);
            continue;
        }
        setFabric(m, fabric);
        AllocPtr a = allocationOf(m);
        if (whatfor != 1 && (check_resources(node, a.get()) != 0 || check_machine(s, m) != 0)) continue;
        lock.release();
        acc->run_list[i].push_back(std::move(a));
        left--;
        acc->incrementTaskCount(node->initiatorCount(0));
    }
    // Both conditions are needed. The affinity, adapter and resource refusals leave allWell true
    // but do not lower left, so with three nodes and one such refusal left stays at 1 and the step
    // fails.
    return left == 0 && allWell ? 0 : -1;
}

// ---------------------------------------------------------------- packing and blocking

int Hard::schedule_by_packing(cmStep *s, Accumulator *acc, int fabric, Backfill *, UiList<Backfill> *windows,
                              int whatfor) {
    const char *who =
        "int Hard::schedule_by_packing(cmStep*, Accumulator*, int, Backfill*, UiList<Backfill>*, int)";
    const string sid = s->id();
    const char *id = sid.c_str();
    std::vector<Node *> nodes = nodesOf(s);
    if (nodes.empty()) return -1;
    // Packing works on the first node alone and treats its minInstances as the number of tasks to
    // place on as few conditions as free slots allow. The first part gathers candidates under
    // their locks, and the second deals out tasks from those figures without locking.
    Node *first = nodes[0];
    resetRequirements({first});
    std::vector<AllocPtr> owned;
    Machine_Tasks *candidates = nullptr;
    {
        OneMachine lock(who);
        for (cmMachine *m : walkOrder(whatfor)) {
            lock.take(m);
            setFabric(m, fabric);
            if (!inMap(s, 0, m) || (whatfor != 1 && check_machine(s, m) != 0)) continue;
            if (overlapsReservation(s, m, whatfor, "schedule_by_packing") || outsideReservation(s, m))
                continue;
            setFabric(m, fabric);
            AllocPtr a = allocationOf(m);
            int slots = freeSlots(s, first, a.get(), windows, whatfor);
            dprintfx(kAR, 0, "AR: schedule_by_packing: Machine %s [%d] has %d free task slots\n",
                     m->name().c_str(), m->index, slots);
            if (slots < 1) continue;
            Machine_Tasks *t = new Machine_Tasks;
            t->free_task_slots = slots;
            t->machine = m;
            // The candidate points to the allocation but does not own it. The owned vector does,
            // and frees those that end up unused when the call returns.
            t->allocation = a.get();
            t->order_insert(&candidates);
            owned.push_back(std::move(a));
        }
    }
    acc->master = 0;
    acc->worker = first->minInstances;
    int rc = -1;
    for (Machine_Tasks *t = candidates; t && acc->worker > 0; t = t->next) {
        if (t->free_task_slots <= 0) continue;
        // Fills a candidate completely before going to the next. With 10 tasks and free slots of
        // 6, 3 and 4 in list order, the machines get 6, 3 and 1.
        int n = std::min(t->free_task_slots, acc->worker);
        Machine_Allocation *a = t->allocation;
        a->num_tasks = n;
        acc->incrementTaskCount(n);
        // Finds the owner of this allocation and moves it into the run list. The object itself
        // stays where it is, so the pointer a remains good for the lines below, and the emptied
        // owner matches no later candidate.
        for (AllocPtr &o : owned)
            if (o.get() == a) acc->run_list[0].push_back(std::move(o));
        acc->worker -= n;
        dprintfx(D_NEGOTIATE, 0, "Machine %s[%d] assigned %d tasks, tasks remaining = %d\n",
                 a->machine->name().c_str(), a->machine->index, n, acc->worker);
    }
    if (acc->worker == 0) {
        dprintfx(D_NEGOTIATE, 0, "schedule_by_packing: Step %s can start\n", id);
        trimUsages(acc);
        rc = 0;
    }
    if (candidates) candidates->delete_list();
    return rc;
}

int Hard::schedule_by_blocking(cmStep *s, Accumulator *acc, int fabric, Backfill *, UiList<Backfill> *windows,
                               int whatfor) {
    const char *who =
        "int Hard::schedule_by_blocking(cmStep*, Accumulator*, int, Backfill*, UiList<Backfill>*, int)";
    const string sid = s->id();
    const char *id = sid.c_str();
    std::vector<Node *> nodes = nodesOf(s);
    if (nodes.empty()) return -1;
    Node *first = nodes[0];
    StepVars *sv = s->stepVars();
    int factor = sv ? sv->blocking_factor : 0;
    acc->master = 0;
    acc->worker = first->minInstances;
    if (factor < 1) {
        // Only a peer that bypasses the job command file's check sends one: nothing to divide by.
        dprintfx(D_ALWAYS, 0, "schedule_by_blocking: Step %s has blocking factor %d, which places no task\n",
                 id, factor);
        return -1;
    }
    // The tasks that do not fill a whole block: 10 tasks with a factor of 4 leave 2. The factor
    // was checked above, so this cannot divide by zero.
    int remainder = acc->worker % factor;
    dprintfx(D_NEGOTIATE, 0,
             "schedule_by_blocking: Step %s has blocking factor = %d, tasks = %d, remainder=%d\n", id, factor,
             acc->worker, remainder);
    resetRequirements({first});
    std::vector<cmMachine *> order = walkOrder(whatfor);
    // The table is addressed by machine index and must reach one past the highest. Machines with a
    // negative index get no entry and are skipped in both loops.
    int top = 0;
    for (cmMachine *m : order) top = std::max(top, m->index + 1);
    std::vector<AllocPtr> table(static_cast<size_t>(top));
    {
        OneMachine lock(who);
        for (cmMachine *m : order) {
            if (m->index < 0) continue;
            lock.take(m);
            setFabric(m, fabric);
            AllocPtr &e = table[static_cast<size_t>(m->index)];
            e = allocationOf(m);
            // A machine that fails the checks keeps an entry with room for 0 tasks. The dealing
            // loop can then use the entry without a null test, and finds nothing to assign there.
            e->max_tasks = 0;
            if (inMap(s, 0, m) && (whatfor == 1 || check_machine(s, m) == 0) &&
                !overlapsReservation(s, m, whatfor, "schedule_by_blocking") && !outsideReservation(s, m)) {
                e->max_tasks = freeSlots(s, first, e.get(), windows, whatfor);
                dprintfx(kAR, 0, "AR: schedule_by_blocking: Machine %s [%d] has %d free task slots\n",
                         m->name().c_str(), m->index, e->max_tasks);
            }
            e->num_tasks = 0;
        }
    }
    std::vector<AllocPtr> &run = acc->run_list[0];
    int assigned = 1;
    // Deals out blocks in rounds, so that machines early in the order do not take everything. It
    // ends when the tasks are gone or a whole round has assigned none. The starting value of 1
    // merely lets the first round begin.
    while (assigned > 0 && acc->worker > 0) {
        assigned = 0;
        OneMachine lock(who);
        for (cmMachine *m : order) {
            if (acc->worker == 0) break;
            if (m->index < 0 || !inMap(s, 0, m)) continue;
            lock.take(m);
            Machine_Allocation *e = table[static_cast<size_t>(m->index)].get();
            // The last block may be short. With a factor of 4 and 2 tasks left, the factor becomes
            // 2 from here on. The test at the top of the loop has ruled out 0 tasks, so the factor
            // stays at least 1 for the division below.
            if (acc->worker < factor) factor = acc->worker;
            dprintfx(D_NEGOTIATE, 0,
                     "schedule_by_blocking : Consider machine %s, index = %d, max_tasks = %d, tasks assigned "
                     "= %d, "
                     "blocking_factor = %d, remainder = %d\n",
                     m->name().c_str(), m->index, e->max_tasks, e->num_tasks, factor, remainder);
            int n = 0;
            // Puts the remainder where whole blocks would leave slots unused. For 10 tasks in
            // blocks of 4 the remainder is 2, and a machine with 6 slots has 6 % 4 = 2 to spare,
            // so it takes the 2. Setting remainder to 0 makes this happen once.
            if (remainder > 0 && acc->worker > factor && e->max_tasks % factor >= remainder) {
                n = remainder;
                dprintfx(D_NEGOTIATE, 0,
                         "schedule_by_blocking : Assigning remainder block of %d tasks to machine %s, index "
                         "= %d\n",
                         n, m->name().c_str(), m->index);
                remainder = 0;
            }
            // A whole block may join the remainder: in the same example the machine takes 2 + 4 =
            // 6, leaving 4. This cannot exceed the tasks left, because while the remainder is
            // unplaced the rest is a multiple of the factor plus that remainder.
            if (factor <= acc->worker && factor <= e->max_tasks - e->num_tasks) n += factor;
            if (n == 0) continue;
            e->num_tasks += n;
            Machine_Allocation *held = nullptr;
            // A machine that got a block in an earlier round already has its place in the run
            // list. Its task number is raised there, so that one machine does not appear twice.
            for (AllocPtr &r : run)
                if (r->machine == m) held = r.get();
            if (held) {
                held->num_tasks += n;
                dprintfx(D_NEGOTIATE, 0,
                         "schedule_by_blocking: Subsequent block assignment of %d more tasks of Step %s to "
                         "machine %s\n",
                         n, id, m->name().c_str());
            } else {
                // The copy takes the entry's usages: the table goes at the end of the call.
                AllocPtr a = std::make_unique<Machine_Allocation>();
                *a = std::move(*e);
                a->num_tasks = n;
                held = a.get();
                run.push_back(std::move(a));
                dprintfx(
                    D_NEGOTIATE, 0,
                    "schedule_by_blocking: First block assignment of %d tasks of Step %s to machine %s\n", n,
                    id, m->name().c_str());
            }
            acc->incrementTaskCount(n);
            acc->worker -= n;
            dprintfx(D_NEGOTIATE, 0,
                     "Machine %s[%d] assigned %d tasks, machine_total = %d, tasks remaining = %d\n",
                     m->name().c_str(), m->index, n, held->num_tasks, acc->worker);
            assigned++;
        }
    }
    table.clear();
    if (acc->worker == 0) {
        dprintfx(D_NEGOTIATE, 0, "schedule_by_blocking: Step %s can start\n", id);
        trimUsages(acc);
        return 0;
    }
    dprintfx(D_NEGOTIATE, 0, "schedule_by_blocking: Step %s cannot start\n", id);
    return -1;
}

// ---------------------------------------------------------------- task geometry

int Hard::schedule_by_task_geometry(cmStep *s, Accumulator *acc, int fabric, Backfill *window,
                                    UiList<Backfill> *windows, int whatfor) {
    const char *who =
        "int Hard::schedule_by_task_geometry(cmStep*, Accumulator*, int, Backfill*, UiList<Backfill>*, int)";
    const string sid = s->id();
    const char *id = sid.c_str();
    std::vector<Node *> nodes = nodesOf(s);
    int N = static_cast<int>(nodes.size());
    // The order lists node numbers by row, and the rows are what the rest of this strategy counts
    // in. It is built here if its length does not match the nodes.
    if (static_cast<int>(s->node_order.size()) != N) s->buildNodeOrder();
    acc->top_row = 0;
    acc->worker = N;
    acc->master = 0;
    if (masterRequired(s)) {
        acc->master = 1;
        acc->worker = N - 1;
        // The top row is the next one to be filled from the ordinary machines. If the master's
        // node comes first in the order, they start at row 1, because that node waits for a
        // master-exclusive machine.
        if (N > 0 && s->node_order[0] == 0) acc->top_row = 1;
    }
    int toGo = N;
    resetRequirements(nodes);
    int rc = 0;
    {
        OneMachine lock(who);
        for (cmMachine *m : walkOrder(whatfor)) {
            if (rc != 0) break;
            lock.take(m);
            dprintfx(
                D_NEGOTIATE, 0,
                "schedule_by_task_geometry:Step %s is looking at Machine %s, master %d, workers %d, virt "
                "preempt cnt=%d\n",
                id, m->name().c_str(), acc->master, acc->worker, m->virtuallyPreemptedStepCount);
            const bool mex = masterExclusive(m);
            if ((mex && acc->master == 0) || (!mex && acc->worker == 0)) continue;
            if (!inMap(s, 0, m)) continue;
            if (overlapsReservation(s, m, whatfor, "schedule_by_task_geometry") || outsideReservation(s, m))
                continue;
            setFabric(m, fabric);
            // A result of 1 means the last open node has just been filled, and ends the walk. With
            // 0 the next machine is looked at.
            rc = check_all_nodes(s, acc, window, windows, m, toGo, whatfor);
        }
    }
    int result;
    if (rc == 1)
        result = 0;
    else if (rc != 0)
        result = -1;
    else if (acc->master > 0 || preferencesOf(s).empty())
        result = -1;
    else
        result = preference_nodes_for_tg(window, s, acc) == 0 ? 0 : -1;
    // The slot lists are the walk's own.
    for (Slot *&sl : acc->slot_list) {
        // The lists are freed after the result is known because preference_nodes_for_tg still
        // reads their heads. Clearing the pointers keeps the Accumulator, which may live on with
        // the caller, from referring to freed slots.
        if (sl) sl->delete_list();
        sl = nullptr;
    }
    return result;
}

int Hard::check_all_nodes(cmStep *s, Accumulator *acc, Backfill *window, UiList<Backfill> *, cmMachine *m,
                          int &nodesToGo, int whatfor) {
    // Offers one machine to the rows from the top. The first row that accepts it settles its use:
    // the top row takes it into a run list, a lower row keeps it in reserve. The result is 1 when
    // nothing remains to be placed, else 0.
    const string sid = s->id();
    const char *id = sid.c_str(), *mn = m->name().c_str();
    std::vector<Node *> nodes = nodesOf(s);
    int N = static_cast<int>(nodes.size());
    dprintfx(D_NEGOTIATE, 0, "Check_all_nodes: Machine %s, step %s, top row %d\n", mn, id, acc->top_row);
    const std::string pref = preferencesOf(s);
    int prefer = 0;
    if (!pref.empty()) {
        prefer = preferred(s, pref, m);
        dprintfx(D_NEGOTIATE, 0, "Step %s has preferences %s, prefer = %d \n", id, pref.c_str(), prefer);
    }
    const bool mex = masterExclusive(m);
    const bool master = masterRequired(s);
    // The earliest row whose node the machine qualifies for, or -1 if there is none or the table
    // has no entry for it. With a value of 2, rows 0 and 1 are passed over and row 2 is the first
    // to be tried.
    int qualified = m->index >= 0 && m->index < static_cast<int>(s->node_qualified.size())
                        ? s->node_qualified[static_cast<size_t>(m->index)]
                        : -1;
    for (int seq = 0; seq < N; seq++) {
        int n = s->node_order[static_cast<size_t>(seq)];
        Node *node = nodes[static_cast<size_t>(n)];
        std::vector<AllocPtr> &run = acc->run_list[static_cast<size_t>(n)];
        if (static_cast<int>(run.size()) >= node->maxInstances) {
            dprintfx(D_NEGOTIATE, 0, "Check_all_nodes: Runlist for n %d = max instance %d\n", n,
                     node->maxInstances);
            continue;
        }
        if (!mex && master && n == 0) continue;
        if (mex && n != 0) continue;
        dprintfx(D_NEGOTIATE, 0, "Check_all_nodes: Machine %s, step %s, node qualified %d, seq %d \n", mn, id,
                 qualified, seq);
        if (qualified < 0 || qualified > seq) continue;
        dprintfx(D_NEGOTIATE, 0,
                 "Check_all_nodes: Machine %d is in [%d] bit map for step %s and index is %d\n", m->index, n,
                 id, seq);
        AllocPtr a = allocationOf(m);
        if (whatfor != 1) {
            if (check_resources(node, a.get()) != 0) continue;
            // A refusal by check_resources concerns this node, so the next row is tried.
            // check_machine looks at the step and the machine alone, and another row could not
            // change its answer.
            if (check_machine(s, m) != 0) return 0;
        }
        dprintfx(
            D_NEGOTIATE, 0,
            "Check_all_nodes: Machine %d is reserved for step %s node %d, master %d, worker %d, seq %d\n",
            m->index, id, n, acc->master, acc->worker, seq);
        // A master-exclusive machine is placed whatever the top row is, since the master's node is
        // not filled in row order.
        if (seq == acc->top_row || mex) {
            if (pref.empty() || mex || prefer) {
                nodesToGo--;
                if (!mex) {
                    run.push_back(std::move(a));
                    acc->incrementTaskCount(node->initiatorCount(0));
                    acc->worker--;
                    // Filling this row may open the way for machines already held in reserve for
                    // the rows below, so move_top_row_down is called before the walk goes on.
                    acc->top_row = seq + 1;
                } else {
                    run.insert(run.begin(), std::move(a));
                    acc->master--;
                }
                if (acc->master == 0 && nodesToGo == 0) return 1;
                if (!mex) return move_top_row_down(s, acc, window, nodesToGo);
                return 0;
            }
            // Task geometry keeps its non preferred machines in the one list at position 0, not by
            // node. The row noted per machine index tells preference_nodes_for_tg the earliest row
            // the machine can serve.
            std::vector<AllocPtr> &np = acc->non_pref_list[0];
            np.push_back(std::move(a));
            if (acc->non_pref_seq.size() <= static_cast<size_t>(m->index))
                acc->non_pref_seq.resize(static_cast<size_t>(m->index) + 1, 0);
            acc->non_pref_seq[static_cast<size_t>(m->index)] = seq;
            dprintfx(D_NEGOTIATE, 0,
                     "Check_all_nodes: Step %s has preference - machine %s is saved in non pref. list, seq "
                     "%d, list "
                     "size %d\n",
                     id, mn, seq, static_cast<int>(np.size()));
            return 0;
        }
        // The machine fits a row below the top one. It is kept as a slot for that row, and the
        // loop ends so that no other row claims it here.
        process_secondary_nodes(s, acc, window, m, prefer, seq);
        return 0;
    }
    return 0;
}

// ---------------------------------------------------------------- completing a walk

int Hard::minimum_nodes(cmStep *s, Accumulator *acc) {
    std::vector<Node *> nodes = nodesOf(s);
    // Counts down for each node that has its minimum. With minimums of 2 and 3 and run lists of 2
    // and 2, one node is left and the step fails. Nothing is added to the lists here.
    size_t remaining = nodes.size();
    for (size_t i = 0; i < nodes.size(); i++)
        if (static_cast<int>(acc->run_list[i].size()) >= nodes[i]->minInstances) remaining--;
    return remaining == 0 ? 0 : -1;
}

int Hard::preference_nodes(cmStep *s, Accumulator *acc, int whatfor) {
    const string sid = s->id();
    const char *id = sid.c_str();
    std::vector<Node *> nodes = nodesOf(s);
    size_t N = nodes.size();
    int toGo = static_cast<int>(N);
    dprintfx(D_RESERVATION, 0, "AR: Hard::preference_nodes: step %s: nodes_to_go = %d\n", id, toGo);
    auto line = [&](size_t i) {
        dprintfx(D_RESERVATION, 0,
                 "AR: Hard::preference_nodes: step %s: non_pref_list[%d].size()=%d, run_list[%d].size()=%d, "
                 "cm_step->theNode(%d)->minInstances()=%d\n",
                 id, static_cast<int>(i), static_cast<int>(acc->non_pref_list[i].size()), static_cast<int>(i),
                 static_cast<int>(acc->run_list[i].size()), static_cast<int>(i), nodes[i]->minInstances);
    };
    // The machine moved to node i is offered to no later node.
    auto take = [&](size_t i) {
        // Takes from the front, so the reserve is used in the order in which the walk set it
        // aside.
        AllocPtr a = std::move(acc->non_pref_list[i].front());
        acc->non_pref_list[i].erase(acc->non_pref_list[i].begin());
        cmMachine *m = a->machine;
        acc->run_list[i].push_back(std::move(a));
        acc->incrementTaskCount(nodes[i]->initiatorCount(0));
        for (size_t j = i + 1; j < N; j++) {
            std::vector<AllocPtr> &np = acc->non_pref_list[j];
            auto it = std::find_if(np.begin(), np.end(), [m](const AllocPtr &p) { return p->machine == m; });
            if (it != np.end()) np.erase(it);
        }
    };
    // First brings the nodes up to their minimum, and only then does the second loop add machines
    // up to the maximum. Done in one go, the extras of an early node could use up a machine that a
    // later node needs to start at all.
    for (size_t i = 0; i < N; i++) {
        line(i);
        while (static_cast<int>(acc->run_list[i].size()) < nodes[i]->minInstances &&
               !acc->non_pref_list[i].empty())
            take(i);
        if (static_cast<int>(acc->run_list[i].size()) >= nodes[i]->minInstances) toGo--;
        dprintfx(D_RESERVATION, 0, "AR: Hard::preference_nodes: step %s: nodes_to_go = %d\n", id, toGo);
    }
    // If one node is still below its minimum the step cannot start, and the extras are not handed
    // out.
    if (toGo != 0) return -1;
    for (size_t i = 0; i < N; i++) {
        line(i);
        const int inits = nodes[i]->initiatorCount(0);
        while (static_cast<int>(acc->run_list[i].size()) < nodes[i]->maxInstances &&
               !acc->non_pref_list[i].empty()) {
            // Ends the extras of this node. Later nodes are still tried, and one with fewer
            // initiators may fit: at 7 tasks with a limit of 9, a node needing 3 stops while one
            // needing 2 goes on.
            if (whatfor == 1 && static_cast<long long>(acc->taskCount()) + inits > s->max_cluster_tasks) {
                dprintfx(kAR, 0,
                         "AR: Hard::preference_nodes: assigned_tasks(%d) exceeded max_cluster_tasks(%d).\n",
                         acc->taskCount() + inits, s->max_cluster_tasks);
                break;
            }
            take(i);
        }
    }
    return 0;
}

int Hard::process_secondary_nodes(cmStep *s, Accumulator *acc, Backfill *, cmMachine *m, int prefer,
                                  int seq) {
    const string sid = s->id();
    const char *id = sid.c_str();
    dprintfx(D_NEGOTIATE, 0,
             "Process_secondary_nodes: Step %s, master %d, worker %d, seq %d, top row %d, prefer %d\n", id,
             acc->master, acc->worker, seq, acc->top_row, prefer);
    const bool master = masterRequired(s);
    int rows = static_cast<int>(s->node_order.size());
    // A machine good for row seq is offered to the rows below it as well. The spread stops after
    // the first row that had no ready slot before, and the master's node is left out.
    for (int r = seq; r < rows; r++) {
        int n = s->node_order[static_cast<size_t>(r)];
        if (n == 0 && master) continue;
        size_t k = static_cast<size_t>(n);
        Slot *&head = acc->slot_list[k];
        // Must be read before the insertion, which would otherwise make the list look filled. A
        // head with a nonzero time does not count as ready, and the slot added here has time 0.
        bool last = !head || head->time != 0;
        Slot *slot = new Slot(m->index, m, 0);
        slot->prefer = prefer;
        slot->order_insert(&head);
        acc->num_slot[k]++;
        // Row r needs no longer list than the number of rows from the top row down to itself. With
        // top row 2 and r 4 the bound is 3. What is dropped is taken off num_slot again.
        int gone = Slot::within_bound(&head, r - acc->top_row + 1);
        acc->num_slot[k] -= gone;
        dprintfx(D_NEGOTIATE, 0,
                 "Process_secondary_nodes: Step %s, n %d, r %d, num_slot %d, seq %d, top row %d\n", id, n,
                 gone, acc->num_slot[k], r + 1, acc->top_row);
        if (last) break;
    }
    return 0;
}

int Hard::move_top_row_down(cmStep *s, Accumulator *acc, Backfill *, int &nodesToGo) {
    const string sid = s->id();
    const char *id = sid.c_str();
    dprintfx(D_NEGOTIATE, 0, "Move_top_row_down: Step %s, master %d, worker %d, top row %d\n", id,
             acc->master, acc->worker, acc->top_row);
    std::vector<Node *> nodes = nodesOf(s);
    const bool master = masterRequired(s);
    const bool pref = !preferencesOf(s).empty();
    int rows = static_cast<int>(s->node_order.size());
    // Goes on filling rows from the reserve until a row has no ready slot. The loop row and
    // top_row advance together, so on return top_row is the first row still open.
    for (int r = acc->top_row; r < rows; r++) {
        int n = s->node_order[static_cast<size_t>(r)];
        size_t k = static_cast<size_t>(n);
        if (master && n == 0) {
            acc->top_row = r + 1;
            continue;
        }
        Slot *head = acc->slot_list[k];
        if (!head || head->time != 0) return 0;
        // The row's best reserve is a machine the step does not prefer. It is noted with this row
        // and the advance stops, so that the rest of the walk can still bring a preferred machine
        // for the row.
        if (pref && head->prefer == 0) {
            std::vector<AllocPtr> &np = acc->non_pref_list[0];
            np.push_back(allocationOf(head->machine));
            size_t mi = static_cast<size_t>(std::max(head->machine_index, 0));
            // The table grows to the machine's index on demand, with zeros for machines in
            // between. A negative index is stored as 0.
            if (acc->non_pref_seq.size() <= mi) acc->non_pref_seq.resize(mi + 1, 0);
            acc->non_pref_seq[mi] = r;
            dprintfx(D_NEGOTIATE, 0,
                     "Move_top_row_down: Step %s has preference - machine %s is saved in non pref. list, "
                     "list size "
                     "%d, more %d, m %d\n",
                     id, head->machine->name().c_str(), static_cast<int>(np.size()), r, n);
            return 0;
        }
        acc->run_list[k].push_back(allocationOf(head->machine));
        acc->incrementTaskCount(nodes[k]->initiatorCount(0));
        acc->top_row++;
        acc->worker--;
        nodesToGo--;
        dprintfx(D_NEGOTIATE, 0,
                 "Move_top_row_down: Moving one row down  - Step %s node %d, master %d, worker %d, "
                 "nodes_to_go %d, "
                 "more %d, top row %d\n",
                 id, n, acc->master, acc->worker, nodesToGo, r, acc->top_row);
        // While the master is missing the step cannot be complete, so further rows are filled
        // without looking at the count.
        if (acc->master != 0) continue;
        if (nodesToGo == 0) return 1;
    }
    return 0;
}

int Hard::preference_nodes_for_tg(Backfill *, cmStep *s, Accumulator *acc) {
    const string sid = s->id();
    const char *id = sid.c_str();
    std::vector<Node *> nodes = nodesOf(s);
    int toGo = static_cast<int>(nodes.size());
    bool usable = true;
    dprintfx(D_NEGOTIATE, 0, "preference_nodes_for_tg: - Step %s, nodes_to_go %d\n", id, toGo);
    std::vector<AllocPtr> &np = acc->non_pref_list[0];
    int rows = static_cast<int>(s->node_order.size());
    // Goes through the rows once more after the walk, from the top, and completes those below
    // their minimum: first from the row's own slots, then from the non preferred machines.
    for (int r = 0; r < rows && toGo > 0; r++) {
        int n = s->node_order[static_cast<size_t>(r)];
        size_t k = static_cast<size_t>(n);
        std::vector<AllocPtr> &run = acc->run_list[k];
        const int min = nodes[k]->minInstances;
        if (static_cast<int>(run.size()) < min) {
            dprintfx(
                D_NEGOTIATE, 0,
                "preference_nodes_for_tg: - Step %s, seq %d, n %d, nodes_to_go %d, non_pref_list size %d\n",
                id, r, n, toGo, static_cast<int>(np.size()));
            Slot *head = acc->slot_list[k];
            // The slots count on the rows above being filled. Once a row has been left short,
            // usable goes false and the later rows have to rely on the non preferred list.
            if (usable && head && head->time == 0) {
                run.push_back(allocationOf(head->machine));
                acc->incrementTaskCount(nodes[k]->initiatorCount(0));
                acc->worker--;
                if (static_cast<int>(run.size()) == min) toGo--;
                dprintfx(D_NEGOTIATE, 0,
                         "preference_nodes_for_tg : get node from slot - Step %s node %d, worker %d, "
                         "nodes_to_go %d\n",
                         id, n, acc->worker, toGo);
                continue;
            }
            // This row is short and there is nothing left to give it, so the step cannot be
            // completed and the count stays above 0.
            if (np.empty()) break;
            for (size_t i = 0; i < np.size(); i++) {
                cmMachine *m = np[i]->machine;
                dprintfx(D_NEGOTIATE, 0,
                         "preference_nodes_for_tg: - Step %s, list size %d, i %d, machine %s\n", id,
                         static_cast<int>(np.size()), static_cast<int>(i), m->name().c_str());
                size_t mi = static_cast<size_t>(std::max(m->index, 0));
                int at = mi < acc->non_pref_seq.size() ? acc->non_pref_seq[mi] : 0;
                // The machine was noted for a lower row than this one and may not meet what this
                // row asks for. One noted at row 3 is passed over for row 2 and can serve row 3 or
                // later.
                if (at > r) continue;
                // Moved out before the entry is erased, and the loop is left at once, because the
                // erase shifts the positions behind it.
                run.push_back(std::move(np[i]));
                np.erase(np.begin() + static_cast<long>(i));
                acc->incrementTaskCount(nodes[k]->initiatorCount(0));
                acc->worker--;
                break;
            }
        }
        if (static_cast<int>(run.size()) == min)
            toGo--;
        else
            usable = false;
    }
    return toGo == 0 ? 0 : -1;
}
