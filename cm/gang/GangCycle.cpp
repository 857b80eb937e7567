// One gang cycle: the machines' inventory brings the disjoint sets up to date, then the waiting
// steps in priority order, each domain's top dog first; a blocked top dog reserves machines in time
// and the later steps of its domain only backfill around it.
#include <algorithm>
#include <climits>
#include <map>

#include "ClassRec.h"
#include "Gang.h"
#include "GangHelpers.h"
#include "cm.h"
#include "cmMachine.h"
#include "cmStep.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "log/dprintf.h"
#include "machine/RunClassRec.h"
#include "machine/ServerPath.h"
#include "model/job/Node.h"
#include "model/job/StepVars.h"
#include "model/machine/RSetReq.h"
#include "model/machine/ZvAdapter.h"
#include "model/machine/ZvAdapterUsage.h"
#include "model/machine/ZvSwitchAdapter.h"
#include "sched/Accumulator.h"
#include "sched/Backfill.h"
#include "thread/LockOrder.h"
#include "thread/ZvClock.h"

namespace {
const char *kCycle = "virtual void Gang::do_dispatching()";

int maxNodes(cmStep *s) {
    if (s->total_tasks <= 0) {
        int t = 0;
        for (Node *n : gang::nodesOf(s)) t += n->taskCount();
        s->total_tasks = t;
    }
    return std::max<int>({s->total_tasks, static_cast<int>(gang::nodesOf(s).size()), 1});
}
}  // namespace

int Gang::schedule_placed(cmStep *s, Backfill *b, std::vector<Backfill *> &backfills, int &fabric,
                          std::vector<std::unique_ptr<Accumulator>> &accs, int &last) {
    ZvCluster *cl = ZvConfig::this_cluster;
    int low = cl ? cl->low_fabric : 0, high = cl ? cl->high_fabric : 0;
    // A step that names no fabric is tried once, on the lowest.
    if (s->requires_fabric.empty() || high < low) high = low;
    unsigned int n = static_cast<unsigned int>(high - low + 1);
    dprintfx(D_NEGOTIATE, 0, "%s:: low_fabric = %d, high_fabric = %d\n",
             b ? "schedule_top_dog" : "schedule_others", low, high);
    unsigned int c = ++fabric_rotation;
    last = -1;
    for (unsigned int i = 0; i < n; i++) {
        fabric = static_cast<int>(static_cast<unsigned int>(low) + (c + i) % n);
        dprintfx(D_NEGOTIATE, 0,
                 "Attempting fabric number %d, low fabric index = %d, high fabric index = %d.\n", fabric, low,
                 high);
        accs.push_back(std::make_unique<Accumulator>(maxNodes(s)));
        Accumulator *a = accs.back().get();
        a->mpl_id = 0;
        if (s->host_list.size() > 0)
            last = schedule_by_hostlist(s, a, fabric, b, backfills);
        else if (s->stepVars() && s->stepVars()->blocking != 0)
            last = schedule_by_blocking(s, a, fabric, b, backfills);
        else
            last = schedule_by_nodes(s, a, fabric, b, backfills);
        if (last >= 0) return static_cast<int>(accs.size()) - 1;
    }
    return -1;
}

bool Gang::freeCellsFor(cmStep *s) {
    StepVars *sv = s->stepVars();
    int need = 0;
    for (Node *n : gang::nodesOf(s)) need += n->minInstances * instanceInitiators(n);
    // A blocked step may start on one CPU.
    if (sv && sv->blocking != 0) need = 1;
    need = std::max(need, 1);
    for (Gdisjset *set : sets_)
        for (int l = 0; l < set->set_max_mpl_cnt; l++)
            if (set->freeCpus(l) >= need) return true;
    return false;
}

int Gang::schedule_top_dog(cmStep *s, Backfill *b, std::vector<Backfill *> &backfills) {
    const string sid = s->id();
    const char *id = sid.c_str();
    std::vector<std::unique_ptr<Accumulator>> accs;
    int fabric = 0, last = -1;
    int k = schedule_placed(s, b, backfills, fabric, accs, last);
    if (k >= 0) {
        dprintfx(D_NEGOTIATE, 0, "Step %s can start\n", id);
        go_start_job(s, accs[k].get(), fabric, 0);
        for (auto &a : accs) gang::freeSlots(a.get());
        return 1;
    }
    auto release = [&] {
        for (auto &a : accs) gang::freeSlots(a.get());
    };
    if (last == -4 || accs.empty()) {
        release();
        return 1;
    }
    Accumulator *A = accs[0].get();
    for (auto &a : accs)
        if (a->taskCount() >= A->taskCount()) A = a.get();
    std::vector<Node *> nodes = gang::nodesOf(s);
    dprintfx(D_NEGOTIATE, 0, "Step %s can't start. Reserve nodes\n", id);
    for (size_t j = 0; j < nodes.size(); j++)
        dprintfx(D_NEGOTIATE, 0, "Step %s min nodes is %d, busy slots # is %d\n", id, nodes[j]->minInstances,
                 A->num_slot[j]);
    if (s->step_flags & Step::IMMEDIATE) {
        release();
        return 1;
    }
    StepVars *sv = s->stepVars();
    int blocking = sv ? sv->blocking : 0;
    int factor = sv ? (blocking == 1 ? 1 : sv->blocking_factor) : 0;
    for (size_t j = 0; j < nodes.size(); j++) {
        bool feasible =
            blocking == 0 ? nodes[j]->minInstances <= static_cast<int>(A->run_list[j].size()) + A->num_slot[j]
                          : nodes[j]->minInstances <= factor * A->num_slot[j] + A->taskCount();
        if (!feasible) {
            if (blocking)
                dprintfx(D_NEGOTIATE, 0,
                         "Cannot reserve nodes, assigned tasks = %d, future block slots = %d, "
                         "blocking_factor = %d, "
                         "total tasks = %d\n",
                         A->taskCount(), A->num_slot[j], factor, nodes[j]->minInstances);
            release();
            return 1;
        }
        if (blocking) break;
    }
    dprintfx(D_FULLDEBUG, 0,
             "Gang::schedule_top_dog: attempt to reserve machines for step %s with scheduling rc=%d\n", id,
             last);
    b->mpl = last == -1 ? A->mpl_id : -1;
    b->delay_time = static_cast<int>(std::min<long long>(ZvClock::seconds(), INT_MAX));
    // The node requirements in geometry order (a task geometry's first group reserves first).
    std::vector<size_t> order;
    for (size_t j = 0; j < nodes.size(); j++) order.push_back(j);
    if (s->hasTaskGeometry() && s->node_order.size() == nodes.size())
        for (size_t p = 0; p < nodes.size(); p++) order[p] = static_cast<size_t>(s->node_order[p]);
    for (size_t p = 0; p < order.size(); p++) {
        size_t j = order[p];
        if (j >= nodes.size() || j >= b->vector_map.size()) continue;
        int workers = blocking == 0 ? nodes[j]->minInstances - static_cast<int>(A->run_list[j].size())
                                    : (nodes[j]->minInstances - A->taskCount()) / std::max(1, factor);
        if (workers < 0) workers = 0;
        if (reserving_nodes(b, static_cast<int>(j), A->slot_list[j], 0, workers) < 0) {
            release();
            return 1;
        }
        // The machines free now are the top dog's at the delay time too.
        for (auto &a : A->run_list[j]) b->vector_map[j]->set(a->machine->index);
        // A machine reserved for this node requirement is not there for the later ones: they take
        // others, and the delay time is when all of them are free.
        if (!blocking)
            for (size_t q = p + 1; q < order.size(); q++) {
                size_t k = order[q];
                if (k >= A->slot_list.size()) continue;
                bool gone = false;
                for (Slot *sl = A->slot_list[j]; sl; sl = sl->next)
                    if (b->vector_map[j]->test(sl->machine_index)) {
                        Slot::find_delete(&A->slot_list[k], sl->machine);
                        gone = true;
                    }
                if (!gone) continue;
                int count = 0;
                for (Slot *sl = A->slot_list[k]; sl; sl = sl->next) count++;
                A->num_slot[k] = count;
            }
        dprintfx(D_NEGOTIATE, 0,
                 "Step %s delay start time is %d; additional nodes req'd %d, available nodes %d \n", id,
                 b->delay_time, workers, static_cast<int>(A->run_list[j].size()));
        if (blocking) break;
    }
    // What each reserved machine has free at the delay time, for the steps placed beside it.
    for (size_t j = 0; j < nodes.size() && j < b->vector_map.size(); j++) {
        if (!b->vector_map[j]) continue;
        for (int i = 0; i < b->vector_map[j]->size(); i++)
            if (b->vector_map[j]->test(i))
                if (cmMachine *m = cm::thecm->machineAt(i)) resource_at_delay_time(b, m, nodes[j]);
        if (blocking) break;
    }
    release();
    dprintfx(D_FULLDEBUG, 0,
             "Gang::schedule_top_dog: check if need to reserve machines for step %s by mpl %d\n", id, b->mpl);
    if (static_cast<unsigned int>(b->mpl) < 2) {
        BitVector all(NumberOfBits);
        for (BitVector *v : b->vector_map)
            if (v) all |= *v;
        reserving_nodes_mpl(b, all, b->mpl);
    }
    return -1;
}

int Gang::schedule_others(cmStep *s, std::vector<Backfill *> &backfills) {
    const char *who = "int Gang::schedule_others(cmStep*, UiList<Backfill>&)";
    std::vector<std::unique_ptr<Accumulator>> accs;
    int fabric = 0, last = -1;
    int k = schedule_placed(s, nullptr, backfills, fabric, accs, last);
    if (k < 0) {
        dprintfx(D_NEGOTIATE, 0, "Gang::schedule_other: Step %s can't start\n", s->id().c_str());
        for (auto &a : accs) gang::freeSlots(a.get());
        return last;
    }
    dprintfx(D_NEGOTIATE, 0, "Gang::schedule_other: Step %s can start\n", s->id().c_str());
    Accumulator *a = accs[k].get();
    std::vector<Node *> nodes = gang::nodesOf(s);
    // What the step takes of a reserved top dog's machines is no longer free for it (counted before
    // the allocations go to the step).
    for (size_t j = 0; j < nodes.size() && j < a->run_list.size(); j++) {
        for (auto &al : a->run_list[j]) gang::lockMachine(al->machine, who);
        adjust_resource_count(backfills, a->run_list[j], s, nodes[j]);
        for (auto &al : a->run_list[j]) gang::unlockMachine(al->machine, who);
    }
    go_start_job(s, a, fabric, 0);
    for (auto &x : accs) gang::freeSlots(x.get());
    return last;
}

int Gang::go_start_job(cmStep *s, Accumulator *acc, int fabric, int when) {
    const char *who = "int Gang::go_start_job(cmStep*, Accumulator*, int, ZvAdapter::_can_service_when)";
    s->mplID(acc->mpl_id);
    std::vector<Node *> nodes = gang::nodesOf(s);
    std::vector<cmMachine *> machines;
    std::vector<int> tasks;  // per machine of machines
    int cpus = 0;
    for (size_t j = 0; j < nodes.size() && j < acc->run_list.size(); j++)
        for (auto &a : acc->run_list[j]) {
            int n = std::max(1, a->num_tasks) * instanceInitiators(nodes[j]);
            auto at = std::find(machines.begin(), machines.end(), a->machine);
            if (at == machines.end()) {
                machines.push_back(a->machine);
                tasks.push_back(n);
            } else {
                tasks[at - machines.begin()] += n;
            }
            cpus += n;
        }
    // Steps of classes it preempts by an ALL rule leave its machines first.
    if (!machines.empty() && s->class_rec && !s->class_rec->preempt_rules.empty()) do_preempt_alls(s, acc);
    if (machines.empty() || assign_step(s, acc, fabric, when) < 0) {
        s->mplID(-1);
        // Nothing waits for the steps preempted for it any more.
        if (!s->run().preempt_wait_steps.empty()) {
            for (cmStep *p : s->run().preempt_wait_steps) p->rel_ref(nullptr);
            s->runEdit().preempt_wait_steps.clear();
        }
        dprintfx(D_ALWAYS, 0, "%s: step %s is not started in this cycle.\n", who, s->id().c_str());
        return -1;
    }
    if (Gdisjset *set = setOf(machines[0]->index)) {
        dequeue(set);
        set->set_mpl_update(acc->mpl_id, -cpus, -static_cast<int>(machines.size()));
        enqueue(set);
    }
    cm::thecm->start_step(s);
    cm::thecm->adjust_loadavg_machs(machines, &tasks);
    return 0;
}

void Gang::do_dispatching() {
    cm *c = cm::thecm;
    if (!c) return;
    Scheduler::do_dispatching();
    ServerPath &sp = c->serverPath();
    dprintfx(D_LOCKING, 0, " LOCK: Requested lock for serverpath in Gang::do_dispatching\n");
    sp.writeLock("Gang::do_dispatching");
    dprintfx(D_LOCKING, 0, " LOCK: Acquired lock for serverpath in Gang::do_dispatching\n");
    c->lockQueues("do_dispatching");
    c->refuse_never_fitting();
    lockSets("Gang::do_dispatching");
    long long us0 = ZvClock::microseconds();
    ZvCluster *cl = ZvConfig::this_cluster;
    // The settings are read at every configuration reading: a changed one shows from this cycle.
    if (nodeSubsetSize() != logged_subset_size_) {
        logged_subset_size_ = nodeSubsetSize();
        dprintfx(D_ALWAYS, 0, "Gang Matrix Node Subset Size = %d\n", logged_subset_size_);
    }
    // Class set-up: the cycle's counts of machines and initiators with room.
    {
        std::lock_guard<std::mutex> g(c->classRecordsLock());
        LockOrder::Mark mark(LockOrder::CLASSPATH, kCycle);
        auto &tree = c->classRecords();
        for (auto &e : tree) {
            ClassRec *k = e.second;
            dprintfx(D_FULLDEBUG, 0, "Gang::do_dispatch: set up class name = %s\n", k->name().c_str());
            k->free_nodes.setReal(0);
            k->free_inits.setReal(0);
            for (const ClassRec::StartClassRec &r : k->start_rules)
                dprintfx(D_FULLDEBUG, 0, "Class name %s has start_class %s\n", k->name().c_str(),
                         r.name.c_str());
            // The rules take the records the tree holds now: a re-read may have replaced one.
            for (ClassRec::PreemptClassRec &r : k->preempt_rules) {
                dprintfx(
                    D_FULLDEBUG, 0,
                    "Class name %s has preempt_class %s with preemption_type %d and preemption_priority %d\n",
                    k->name().c_str(), r.name.c_str(), r.type, r.position);
                auto at = r.name == "allclasses" ? tree.end() : tree.find(r.name);
                r.cls = at == tree.end() ? nullptr : at->second;
            }
        }
    }
    // Machine pass: every machine counted into its set (or placed in one).
    raiseWidth(c->machineCount());
    free_machines = 0;
    for (cmStep *r : recoverypath) takeRecoveredCells(r);
    init_disjsets();
    std::vector<cmMachine *> machines = sp.inOrder();
    for (cmMachine *m : machines) {
        gang::lockMachine(m, kCycle);
        dprintfx(D_FULLDEBUG, 0, "Machine %s with index number %d\n", m->name().c_str(), m->index);
        m->top_dog_inits_at_delay_time = 0;
        m->backfill_starters = m->backfill_class_inits = 0;
        // A class's initiators are free only while the machine has starters free: no more than
        // those, however many the class may still have.
        int starters = m->max_starters - m->tasks_running.real();
        if (starters > 0) {
            free_machines++;
            for (auto &e : m->runclasspath) {
                RunClassRec *r = e.second;
                int room = r->max_count - r->count.real();
                if (room > 0 && r->class_rec) {
                    r->class_rec->free_nodes.realChange(1);
                    r->class_rec->free_inits.realChange(std::min(starters, room));
                }
            }
        }
        const SimpleVector<ZvAdapter *> &as = m->adapters();
        if (as.size() > 0) {
            dprintfx(D_NEGOTIATE, 0, "adapter list size is %d\n", as.size());
            for (int i = 0; i < as.size(); i++) {
                ZvAdapter *ad = as[i];
                // x: the adapter's exclusive uses.
                auto *sw = ad->isType(ZV_SWITCHADAPTER_KIND) ? dynamic_cast<ZvSwitchAdapter *>(ad) : nullptr;
                if (sw)
                    dprintfx(
                        D_NEGOTIATE, 0,
                        "adapter_name %s, type %s, use count=%d, x=%d, isCurrent=%d, windows = %d, memory = "
                        "%llu.\n",
                        ad->adapterName().c_str(), ad->networkType().c_str(), ad->uses(0), ad->exclusive(),
                        ad->isCurrent() ? 1 : 0, sw->windowsAvailable(), sw->memoryAvailable());
                else
                    dprintfx(D_NEGOTIATE, 0, "adapter_name %s, type %s, use count=%d, x=%d, isCurrent=%d\n",
                             ad->adapterName().c_str(), ad->networkType().c_str(), ad->uses(0),
                             ad->exclusive(), ad->isCurrent() ? 1 : 0);
            }
        }
        dprintfx(D_FULLDEBUG, 0, "Gang: Machine %s has max_mpl_cnt = %d, cpu_count =%d\n", m->name().c_str(),
                 m->max_mpl_cnt, m->max_smp_tasks);
        if (Gdisjset *set = setOf(m->index)) {
            dequeue(set);
            set->set_node_update(m, true);
            enqueue(set);
        } else {
            do_disjoint_add_node(m);
        }
        gang::unlockMachine(m, kCycle);
    }
    // The inventory the cycle works from.
    for (Gdisjset *set : sets_) {
        dprintfx(D_FULLDEBUG, 0, "Gang::do_dispatching(): Disjoint set %d:\n", set->set_id);
        dprintfx(D_FULLDEBUG, 0, "\t\t set_nodes=%d %s\n", set->set_nodes,
                 static_cast<string>(set->set_node_vec).c_str());
        dprintfx(D_FULLDEBUG, 0, "\t\t set_max_mpl_cnt=%d, set_cur_mpl_cnt=%d, set_avail_mpl=%d\n",
                 set->set_max_mpl_cnt, set->set_cur_mpl_cnt, set->set_avail_mpl);
        string cpus = string::format("\t\t set_cpus=%d :", set->set_cpus);
        for (int l = 0; l < set->set_max_mpl_cnt; l++)
            cpus += string::format(" [%d]=%d", l, set->freeCpus(l));
        dprintfx(D_FULLDEBUG, 0, "%s\n", cpus.c_str());
    }
    dprintfx(D_ALWAYS, 0, "Resource inventory: \n");
    {
        std::lock_guard<std::mutex> g(c->classRecordsLock());
        LockOrder::Mark mark(LockOrder::CLASSPATH, kCycle);
        for (auto &e : c->classRecords())
            dprintfx(D_NEGOTIATE, 0, "\t\tClass (%s):  # of node(s) %d, # of init(s) %d\n",
                     e.second->name().c_str(), e.second->free_nodes.real(), e.second->free_inits.real());
    }
    dprintfx(D_NEGOTIATE, 0, "\t\t# of machines which have free initiators: %d \n", free_machines);
    dprintfx(D_NEGOTIATE, 0, "Resource inventory completed\n");
    // The walk: each domain's first eligible step is its top dog; behind a blocked one, backfill.
    std::vector<Backfill *> backfill_list;
    Backfill *bp = nullptr;
    blocked_domains_.clear();
    std::map<int, bool> &blocked = blocked_domains_;
    cycle_steps_looked_at = 0;
    cycle_deadline_ = 0;
    // Steps found running after a restart go back into their rows first, whatever the time.
    if (!recoverypath.empty()) {
        dprintfx(D_ALWAYS, 0, "Gang:: scheduling recovery job steps\n");
        schedule_recovery_steps(backfill_list);
        dprintfx(D_ALWAYS, 0, "Gang:: done scheduling recovery job steps\n");
    }
    int limit = cl ? cl->cycle_time_limit : 0;
    long long deadline = limit > 0 ? ZvClock::seconds() + limit : 0;
    bool cut = false;
    cycle_deadline_ = deadline;
    cycle_limit_ = limit;
    // While steps are still being preempted the cycle is cut (a cycle that was complete less than
    // 300 s ago): what they free is not known yet.
    bool cancelled = false;
    if (c->pendingPreempt() && ZvClock::seconds() - last_complete_cycle < 300) {
        dprintfx(D_FULLDEBUG, 0, "%s: steps in pending preempt state cancelling this scheduling cycle \n",
                 kCycle);
        cancelled = cut = true;
        deadline = ZvClock::seconds();
        cycle_deadline_ = deadline;
    }
    // Steps this scheduler preempted come back onto their machines before new work is placed.
    if (!cancelled && !c->systemPreempted().empty()) {
        dprintfx(D_ALWAYS, 0, "Gang:: scheduling preempted job steps\n");
        schedule_preempted_steps(backfill_list);
        dprintfx(D_ALWAYS, 0, "Gang:: done scheduling preempted job steps\n");
        cut = deadline && ZvClock::seconds() > deadline;
    }
    // Like waiting steps share the machine maps made in the walk ("serverpath" stays held).
    shareMaps(true);
    for (cmStep *s : cancelled ? std::vector<cmStep *>() : c->waitingSteps()) {
        cycle_steps_looked_at++;
        if (deadline && ZvClock::seconds() > deadline) {
            dprintfx(D_ALWAYS, 0,
                     "Exceeded NEGOTIATOR_CYCLE_TIME_LIMIT of %d, ending this dispatching cycle after "
                     "looking at %d "
                     "steps\n",
                     limit, cycle_steps_looked_at);
            cut = true;
            break;
        }
        gang::lockStep(s, kCycle);
        dprintfx(D_NEGOTIATE, 0, "Looking at step %s\n", s->id().c_str());
        // A step an earlier placement of this cycle moved on is no longer waiting.
        if (s->state_code != Step::STATE_IDLE || !s->class_rec || check_max_limit(s) < 0 ||
            check_global_quotas(s) < 0) {
            gang::unlockStep(s, kCycle);
            continue;
        }
        dprintfx(D_NEGOTIATE, 0,
                 "step %s's machine # %d, cmMachine's # %d, map time %d, domain_changed time %d\n",
                 s->id().c_str(), s->map_machines, c->machineCount(), static_cast<int>(s->map_time),
                 static_cast<int>(domain_changed));
        int d = s->class_rec->domain;
        // Behind a blocked top dog a step takes only cells free now: with too few in every set it
        // cannot start, and its machine map and the walk over the machines are spared (unless its
        // class may preempt).
        if (blocked[d] && s->class_rec->preempt_rules.empty() && !freeCellsFor(s)) {
            dprintfx(D_NEGOTIATE, 0, "Gang::schedule_other: Step %s can't start, no set has its CPUs free\n",
                     s->id().c_str());
            gang::unlockStep(s, kCycle);
            continue;
        }
        create_vector_map(s);
        if (blocked[d]) {
            dprintfx(D_NEGOTIATE, 0,
                     "Scheduling secondary job - step %s in domain %d; backfill_list size=%d\n",
                     s->id().c_str(), d, static_cast<int>(backfill_list.size()));
            schedule_others(s, backfill_list);
        } else {
            int mx = maxNodes(s);
            if (!bp)
                bp = new Backfill(mx, NumberOfBits);
            else
                bp->reallocate_vector_map_to_run(mx, NumberOfBits);
            bp->class_rec = s->class_rec;
            bp->user_rec = s->user_rec;
            bp->group_rec = s->group_rec;
            bp->schedd_machine = s->schedd_machine;
            bp->step = s;
            bp->delay_time = 0;
            bp->mpl = -1;
            dprintfx(D_NEGOTIATE, 0, "Scheduling top dog - step %s in domain %d\n", s->id().c_str(), d);
            if (schedule_top_dog(s, bp, backfill_list) < 0) {
                dprintfx(D_NEGOTIATE, 0, "Gang: step %s is the top dog of domain %d, reserved until %d\n",
                         s->id().c_str(), d, bp->delay_time);
                backfill_list.push_back(bp);
                bp = nullptr;
                blocked[d] = true;
            }
        }
        gang::unlockStep(s, kCycle);
    }
    shareMaps(false);
    delete bp;
    for (Backfill *b : backfill_list) delete b;
    backfill_list.clear();
    // The sets: one while work waits, split again when nothing does.
    reorg_counter++;
    if (c->anyStepWaits() || !recoverypath.empty()) {
        if (sets_.size() > 1) merge_all_disjoint_sets();
    } else if (reorg_counter >= reorgCycle()) {
        reorg_counter = 0;
        int n = reorganize_disjoint_sets();
        dprintfx(D_ALWAYS, 0, "Gang: done reorganizing scheduling disjset sets = %d\n", n);
    }
    // The nodes switch by the rows this cycle left.
    pushMatrices();
    unlockSets("Gang:do_dispatching");
    dprintfx(D_LOCKING, 0, " LOCK: Released lock for serverpath in Gang::do_dispatching\n");
    sp.unlock("Gang::do_dispatching");
    c->refuse_unplaced_immediate(kCycle, true);
    if (!cut) last_complete_cycle = ZvClock::seconds();
    c->cycle_requested = 0;
    c->unlockQueues("do_dispatching");
    dprintfx(D_ALWAYS, 0, "Do_Gang_dispatching_time = %f seconds\n\n",
             static_cast<double>(ZvClock::microseconds() - us0) / 1000000.0);
}
