// The gang scheduler's start-up, its disjoint-set management, the START_CLASS candidates and the
// accounting of steps that leave or are found running.
#include "Gang.h"

#include <algorithm>
#include <numeric>

#include "ClassRec.h"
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
#include "model/machine/RSetReq.h"
#include "model/machine/ZvAdapterUsage.h"
#include "sched/Accumulator.h"
#include "sched/Backfill.h"
#include "thread/LockOrder.h"
#include "thread/ZvClock.h"

namespace {
// With no cm::thecm the count is 0 and the lookup gives null, so loops over machine indexes run
// zero times instead of failing. Callers still have to test each machine for null.
cmMachine *machineAt(int i) { return cm::thecm ? cm::thecm->machineAt(i) : nullptr; }
int machineCount() { return cm::thecm ? cm::thecm->machineCount() : 0; }

// The class domain of a machine: its first run class's; without one the "default" class's, else 0.
int domainOf(cmMachine *m) {
    // The first entry that has a class record decides, in the path's own iteration order. Entries
    // whose class_rec is null are passed over rather than ending the search.
    for (auto &e : m->runclasspath)
        if (e.second->class_rec) return e.second->class_rec->domain;
    if (cm::thecm)
        for (auto &e : cm::thecm->classRecords())
            if (e.first == "default") return e.second->domain;
    return 0;
}
}  // namespace

Gang::Gang(int bitmap_length)
    : Scheduler(GANG, bitmap_length), created_(static_cast<long>(ZvClock::seconds())) {
    last_complete_cycle = ZvClock::seconds();
}

Gang::~Gang() {
    // The tree owns its sets: whoever takes one out for good, as the merges do, must delete it.
    for (Gdisjset *s : sets_) delete s;
    sets_.clear();
}

int Gang::nodeSubsetSize() const {
    ZvCluster *c = ZvConfig::this_cluster;
    // A missing cluster, zero or a negative setting all give the default, so callers can rely on a
    // target of at least 1.
    return c && c->gang_node_subset_size > 0 ? c->gang_node_subset_size : 1024;
}

int Gang::reorgCycle() const {
    ZvCluster *c = ZvConfig::this_cluster;
    return c && c->gang_reorg_cycle > 0 ? c->gang_reorg_cycle : 10;
}

// Rounds up to whole groups of 32 and never narrows: 33 machines give (33 + 31) / 32 * 32 = 64,
// and 0 machines give the floor of 32. A later call with fewer machines leaves the width alone.
void Gang::raiseWidth(int machines) {
    int w = std::max(32, (machines + 31) / 32 * 32);
    if (w > NumberOfBits) NumberOfBits = w;
}

// The lock order is noted before blocking on the mutex, and the owner is written only once the
// mutex is held, so setsLockedByMe() is true just for the holding thread. The mutex is not
// recursive: a thread that already holds the sets must not call this again.
void Gang::lockSets(const char *who) {
    dprintfx(D_LOCKING, 0, " LOCK: Requesting lock for Gdisjsetpath in %s.\n", who);
    LockOrder::acquire(LockOrder::GDISJSET, who);
    sets_lock_.lock();
    sets_owner_ = std::this_thread::get_id();
    dprintfx(D_LOCKING, 0, " LOCK: Acquired lock for Gdisjsetpath in %s.\n", who);
}

void Gang::unlockSets(const char *who) {
    // The owner is cleared while the mutex is still held. Done after the unlock, it could wipe out
    // the id that the next holder has just written.
    sets_owner_ = std::thread::id();
    sets_lock_.unlock();
    LockOrder::release(LockOrder::GDISJSET);
    dprintfx(D_LOCKING, 0, " LOCK: Gang Released lock for Gdisjsetpath in %s\n", who);
}

void Gang::scheduler_init() {
    Scheduler::scheduler_init();
    // The width must be raised before the first set is made, because that set is built with
    // NumberOfBits.
    raiseWidth(machineCount());
    logged_subset_size_ = nodeSubsetSize();
    dprintfx(D_ALWAYS, 0, "Gang Matrix Node Subset Size = %d\n", logged_subset_size_);
    lockSets("virtual void Gang::scheduler_init()");
    for (Gdisjset *s : sets_) delete s;
    sets_.clear();
    // The set operations rely on the tree never being empty.
    Gdisjset *s = new Gdisjset(NumberOfBits);
    s->set_class_domain = 0;
    sets_.insert(s);
    unlockSets("virtual void Gang::scheduler_init()");
}

void Gang::addMachine(int index, cmMachine *m) {
    if (m) matrix_manager_.registerMachine(index, *m);
}

int Gang::check_adapter_usage(cmStep *s, cmMachine *m, Node *node, int when, int mpl) {
    int from = mpl, to = mpl + 1;
    // Level 2 stands for all levels of the machine, other values for that level alone: mpl 1 tries
    // level 1 only, while mpl 2 on a machine with max_mpl_cnt 4 tries levels 0 to 3. The first
    // positive answer ends the search; otherwise the last level's answer is returned, or 0 if no
    // level was tried.
    if (mpl == 2) {
        from = 0;
        to = m->max_mpl_cnt;
    }
    int r = 0;
    // Asked per machine and level: the step's id (a copy) is made only for lines that print.
    bool trace = dprintf_flag_is_set(D_NEGOTIATE);
    for (int l = from; l < to; l++) {
        r = Scheduler::check_adapter_usage(s, m, node, when, l);
        if (r > 0) {
            if (trace)
                dprintfx(D_NEGOTIATE, 0, " adapter on machine %s can service step %s for mpl %d \n",
                         m->name().c_str(), s->id().c_str(), l);
            return r;
        }
        if (trace)
            dprintfx(D_NEGOTIATE, 0, "adapter on machine %s cannot service step %s for mpl %d \n",
                     m->name().c_str(), s->id().c_str(), l);
    }
    return r;
}

// ---------------------------------------------------------------- disjoint sets

Gdisjset *Gang::setOf(int index) {
    for (Gdisjset *s : sets_)
        if (s->holds(index)) return s;
    return nullptr;
}

// The erase finds the set through Gdisjset::Order, so it works only while the fields compared
// there are what they were at insertion. That is why callers take a set out, change it, and only
// then enqueue it again.
bool Gang::dequeue(Gdisjset *s) {
    if (sets_.erase(s)) return true;
    dprintfx(D_FULLDEBUG, 0, "%s: can't dequeue disjoint set set %d\n", "Gang", s->set_id);
    return false;
}

void Gang::init_disjsets() {
    dprintfx(D_FULLDEBUG, 0, "Gang:: number of disjset set = %d\n", static_cast<int>(sets_.size()));
    std::vector<Gdisjset *> all(sets_.begin(), sets_.end());
    // The tree is emptied before any set is reset, because a reset may change what the tree sorts
    // by; each set then goes back in at its new place.
    sets_.clear();
    for (Gdisjset *s : all) {
        s->set_reset_data();
        sets_.insert(s);
    }
}

// Collects the machines tied together by shared steps: from a step to its machines, from those to
// the other steps on them, and so on. It returns how many machines it added. With step A on
// machines 1 and 2 and step B on 2 and 3, starting from A sets 1 and 2, meets B on 2, and the
// nested call adds 3, for a count of 3. The subset bits and the visited list end the recursion, so
// the caller must put the starting step into visited first.
int Gang::create_subset_by_step(cmStep *s, BitVector &subset, std::vector<cmStep *> &visited) {
    const char *who = "int Gang::create_subset_by_step(cmStep*, BitVector*, SimpleVector<cmStep*>*)";
    int count = 0;
    for (cmMachine *m : s->run_mach) {
        if (!m || subset.test(m->index)) continue;
        subset.set(m->index);
        count++;
        gang::lockMachine(m, who);
        // The step list is copied so that the machine's lock can be let go before recursing. The
        // walk therefore holds one machine lock at a time, and the list may change without
        // breaking the loop.
        std::vector<cmStep *> on(m->assigned_steps.begin(), m->assigned_steps.end());
        gang::unlockMachine(m, who);
        // Steps' machine lists are "Update Queues"' (held): no step lock is needed to follow them.
        for (cmStep *r : on) {
            if (std::find(visited.begin(), visited.end(), r) != visited.end()) continue;
            visited.push_back(r);
            count += create_subset_by_step(r, subset, visited);
        }
    }
    return count;
}

// Picks the set for a machine while keeping machines that share a step in one set. A sole set
// takes it directly, an idle machine goes to the first set of its domain, and a busy one follows
// its steps. The machine's lock is held on entry and on return but is dropped in between, so its
// state may have changed meanwhile.
void Gang::do_disjoint_add_node(cmMachine *m) {
    const char *who = "void Gang::do_disjoint_add_node(cmMachine*)";
    int d = domainOf(m);
    Gdisjset *target = nullptr;
    if (sets_.size() == 1) {
        target = *sets_.begin();
    } else if (m->assigned_steps.empty()) {
        for (Gdisjset *s : sets_)
            if (s->set_class_domain == d) {
                target = s;
                break;
            }
    }
    if (target) {
        dequeue(target);
        target->set_node_add(m, true);
        enqueue(target);
        return;
    }
    // The vector is made wide enough for this machine even if its index lies beyond the current
    // width: index 40 with 32 bits gives 41.
    BitVector subset(std::max(NumberOfBits, m->index + 1));
    subset.set(m->index);
    std::vector<cmStep *> visited;
    std::vector<cmStep *> on(m->assigned_steps.begin(), m->assigned_steps.end());
    // The machine's lock is let go while the steps' other machines are visited.
    gang::unlockMachine(m, who);
    for (cmStep *r : on) {
        if (std::find(visited.begin(), visited.end(), r) != visited.end()) continue;
        visited.push_back(r);
        create_subset_by_step(r, subset, visited);
    }
    gang::lockMachine(m, who);
    std::vector<Gdisjset *> found;
    for (int i = subset.next_one(0); i >= 0; i = subset.next_one(i + 1))
        for (Gdisjset *s : sets_)
            if (s->holds(i) && std::find(found.begin(), found.end(), s) == found.end()) found.push_back(s);
    // No set holds a machine reached through the steps. An idle machine whose domain matched no
    // set also ends here, since its subset is only itself; it then falls to the first set in the
    // tree.
    if (found.empty()) {
        for (Gdisjset *s : sets_)
            if (s->set_class_domain == d) {
                target = s;
                break;
            }
        if (!target) target = *sets_.begin();
        dequeue(target);
    } else {
        // The machine's steps may reach into several sets. These are folded into the first one
        // found, since leaving them apart would spread machines that share a step over more than
        // one set. Pointers to the other sets are invalid afterwards.
        target = found[0];
        dequeue(target);
        gang::unlockMachine(m, who);
        for (size_t k = 1; k < found.size(); k++) {
            dequeue(found[k]);
            target->set_merge(found[k]);
            delete found[k];
        }
        gang::lockMachine(m, who);
    }
    target->set_node_add(m, true);
    enqueue(target);
}

void Gang::merge_all_disjoint_sets() {
    if (sets_.empty()) return;
    std::vector<Gdisjset *> all(sets_.begin(), sets_.end());
    // The tree is cleared before merging because the survivor's contents change while it absorbs
    // the others. Only the survivor stays allocated.
    sets_.clear();
    Gdisjset *survivor = all[0];
    for (size_t k = 1; k < all.size(); k++) {
        survivor->set_merge(all[k]);
        delete all[k];
    }
    sets_.insert(survivor);
}

// Packs the bitmaps greedily, largest first, into groups of at least target machines. With target
// 10 and sizes 7, 5, 3, 2, the 7 lacks 3 and takes the 3, giving a group of 10; the 5 takes the 2,
// stops at 7 and is not output. The result is 1 if some group was output, else 0. Sizes are simply
// added, so the bitmaps must not overlap.
int Gang::merge_subset_by_size(int target, const std::vector<BitVector> &in, const std::vector<int> &in_sizes,
                               std::vector<BitVector> &out, std::vector<int> &out_sizes) {
    dprintfx(D_FULLDEBUG, 0, "%s: Number of bitmaps in: %d.\n",
             "int Gang::merge_subset_by_size(int, SimpleVector<BitVector*>*, SimpleVector<int>*, "
             "SimpleVector<BitVector*>*, SimpleVector<int>*)",
             static_cast<int>(in.size()));
    std::vector<size_t> order(in.size());
    std::iota(order.begin(), order.end(), 0);
    // Indexes are sorted rather than the bitmaps, which keeps in and in_sizes parallel; equal
    // sizes keep their input order.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return in_sizes[a] > in_sizes[b]; });
    std::vector<bool> taken(order.size(), false);
    int result = 0;
    for (size_t f = 0; f < order.size(); f++) {
        if (taken[f]) continue;
        taken[f] = true;
        BitVector group(in[order[f]]);
        int total = in_sizes[order[f]];
        bool complete = total >= target;
        while (!complete) {
            size_t fit = order.size();
            for (size_t k = f + 1; k < order.size(); k++)
                if (!taken[k] && in_sizes[order[k]] <= target - total) {
                    fit = k;
                    break;
                }
            // Overshooting is accepted here: with target 10 and sizes 7, 6, 5, nothing fits the
            // missing 3, so the 5 closes the group at 12. Searching from the end finds the
            // smallest because the order is descending.
            if (fit == order.size()) {
                // Nothing fits what is missing: the smallest left closes the group, if any is left.
                for (size_t k = order.size(); k-- > f + 1;)
                    if (!taken[k]) {
                        fit = k;
                        break;
                    }
                if (fit == order.size()) break;
            }
            taken[fit] = true;
            group |= in[order[fit]];
            total += in_sizes[order[fit]];
            complete = total >= target;
        }
        // A group that ran out of partners is left out of the output although its members are
        // marked taken. In reorganize_disjoint_sets() such machines simply stay in the surviving
        // set.
        if (!complete) continue;
        out.push_back(group);
        out_sizes.push_back(total);
        result = 1;
    }
    return result;
}

// Leaves sets of exactly the configured size alone and pools the rest. The pool is split into
// clusters of machines tied by running steps, small clusters are combined up to the size, and the
// resulting groups are cut out of one merged set. A cluster is never divided, so no running step
// ends up spanning two sets. It returns the number of sets.
int Gang::reorganize_disjoint_sets() {
    const char *who = "void Gang::reorganize_disjoint_sets()";
    int size = nodeSubsetSize();
    std::vector<Gdisjset *> rebuild;
    BitVector not_assign(NumberOfBits);
    int total = 0;
    // The loop walks a copy of the tree because its body erases from the tree itself.
    for (Gdisjset *s : std::vector<Gdisjset *>(sets_.begin(), sets_.end())) {
        if (s->set_nodes == size) continue;
        BitVector members(std::max(NumberOfBits, s->set_node_vec.size()));
        members |= s->set_node_vec;
        if (not_assign.size() < members.size()) {
            BitVector w(members.size());
            w |= not_assign;
            not_assign = w;
        }
        not_assign |= members;
        total += s->set_nodes;
        rebuild.push_back(s);
        sets_.erase(s);
    }
    if (rebuild.empty()) {
        dprintfx(D_FULLDEBUG, 0, "%s: disjoints sets do not need to be reorganized.\n", who);
        return static_cast<int>(sets_.size());
    }
    dprintfx(D_FULLDEBUG, 0, "%s: not_assign_vec: %s\n", who, static_cast<string>(not_assign).c_str());
    std::vector<BitVector> small, large;
    std::vector<int> small_n, large_n;
    int n = machineCount();
    for (int i = 0; i < n; i++) {
        if (!not_assign.test(i)) continue;
        cmMachine *m = machineAt(i);
        if (!m) continue;
        BitVector tmp(not_assign.size());
        tmp.set(i);
        int count = 1;
        std::vector<cmStep *> visited;
        gang::lockMachine(m, who);
        dprintfx(D_FULLDEBUG, 0, "%s: Looking at machine %s, running steps = %d.\n", who, m->name().c_str(),
                 static_cast<int>(m->assigned_steps.size()));
        std::vector<cmStep *> on(m->assigned_steps.begin(), m->assigned_steps.end());
        gang::unlockMachine(m, who);
        for (cmStep *r : on) {
            if (std::find(visited.begin(), visited.end(), r) != visited.end()) continue;
            visited.push_back(r);
            count += create_subset_by_step(r, tmp, visited);
        }
        // The first machine of a subset counts once even when a step's walk met it again.
        count = tmp.ones();
        dprintfx(D_FULLDEBUG, 0, "%s: After create_subset_by_step tmp_set_vec = %s\n", who,
                 static_cast<string>(tmp).c_str());
        // The whole cluster is struck off, not just this machine, so its other members are skipped
        // later in the loop and each cluster is listed once.
        not_assign.andNot(tmp);
        if (count < size) {
            small.push_back(tmp);
            small_n.push_back(count);
        } else {
            large.push_back(tmp);
            large_n.push_back(count);
        }
    }
    merge_subset_by_size(size, small, small_n, large, large_n);
    Gdisjset *survivor = rebuild[0];
    for (size_t k = 1; k < rebuild.size(); k++) {
        survivor->set_merge(rebuild[k]);
        delete rebuild[k];
    }
    for (size_t j = 0; j < large.size(); j++) {
        // A cut is made only if at least size machines stay behind. With size 1024 and 3000
        // machines, a first group of 1024 leaves 1976 and is cut; a second would leave 952 and is
        // skipped, so those machines stay with the survivor.
        if (total - large_n[j] < size) continue;
        total -= large_n[j];
        sets_.insert(survivor->set_bisect(large[j]));
    }
    // The survivor goes in last, after the cuts have finished changing it.
    sets_.insert(survivor);
    return static_cast<int>(sets_.size());
}

// Looks up only the step's first machine, relying on the other machines of the step being in the
// same set. It returns 0 with the set appended, or 1 when the step has no machine or no set holds
// it.
int Gang::InitGangDisjSet(cmStep *s, std::vector<Gdisjset *> &selected) {
    cmMachine *first = s->firstMachine();
    if (!first) return 1;
    for (Gdisjset *set : sets_)
        if (set->holds(first->index)) {
            selected.push_back(set);
            return 0;
        }
    return 1;
}

// Gathers the sets worth searching for a step: those with a positive set_max_mpl_cnt and at least
// one machine eligible for one of its node requirements. One shared machine is enough, so being
// selected does not mean the step fits. It returns -1 when nothing qualifies.
int Gang::schedule_disjset_select(cmStep *s, std::vector<Gdisjset *> &selected) {
    BitVector eligible(NumberOfBits);
    for (size_t k = 0; k < s->step_vector.size(); k++) {
        if (s->step_vector[k]) {
            if (eligible.size() < s->step_vector[k]->size()) {
                BitVector w(s->step_vector[k]->size());
                w |= eligible;
                eligible = w;
            }
            eligible |= *s->step_vector[k];
        }
        // With task geometry only the first requirement's vector is considered.
        if (s->hasTaskGeometry()) break;
    }
    dprintfx(D_NEGOTIATE, 0, "Gang: combined eligible vector for all node requirements %s\n",
             static_cast<string>(eligible).c_str());
    for (Gdisjset *set : sets_) {
        if (set->set_max_mpl_cnt <= 0) continue;
        // Every set descends from the start-up set of domain 0: the eligible machines decide, not
        // the set's domain.
        BitVector common(set->set_node_vec);
        common &= eligible;
        if (common.ones() > 0) selected.push_back(set);
    }
    dprintfx(D_NEGOTIATE, 0, "Gang: selected disjset sets for scheduling %d\n",
             static_cast<int>(selected.size()));
    return selected.empty() ? -1 : 0;
}

// ---------------------------------------------------------------- START_CLASS candidates

void Gang::noteStartExpr(cmMachine *m, const std::string &cls, int running, int limit) {
    // The excess is how many must leave for the count to fall below the limit: 5 running with
    // limit 3 gives 3, leaving 2. A limit of 0 can never be undercut, so there all running ones
    // are counted, not one more than exist.
    int excess = limit == 0 ? running : running - limit + 1;
    dprintfx(D_FULLDEBUG, 0, "Gang::InsertStartExprList size=%d before insert for class=%s on machine %s\n",
             static_cast<int>(m->start_expr_list.size()), cls.c_str(), m->name().c_str());
    auto it = std::find_if(m->start_expr_list.begin(), m->start_expr_list.end(),
                           [&](const cmMachine::StartExpr &e) { return e.class_name == cls; });
    // A machine keeps one entry per class, so a repeated check overwrites the earlier excess
    // instead of adding a second entry.
    if (it != m->start_expr_list.end()) {
        it->excess = excess;
        it->second = 0;
    } else {
        dprintfx(D_FULLDEBUG, 0, "Gang::InsertStartExprList inserting %s with count %d\n", cls.c_str(),
                 excess);
        m->start_expr_list.push_back({cls, excess, 0});
    }
    dprintfx(D_FULLDEBUG, 0, "Gang::InsertStartExprList size=%d after insert for class=%s on machine %s\n",
             static_cast<int>(m->start_expr_list.size()), cls.c_str(), m->name().c_str());
}

// Tests the machine's total of running tasks against the limit; ChkMachineLoad() calls it with the
// machine locked. An empty machine passes whatever the limit.
int Gang::ScanRunningSteps(int limit, cmMachine *m) {
    if (m->assigned_steps.empty()) return 1;
    dprintfx(
        D_FULLDEBUG, 0,
        "Gang::ScanRunningSteps(): Class is \"allclasses\", There are a total of %d jobs running on machine "
        "(\"%s\")\n",
        static_cast<int>(m->assigned_steps.size()), m->name().c_str());
    if (m->tasks_running.real() < limit) return 1;
    dprintfx(D_NEGOTIATE, 0,
             "Gang::ScanRunningSteps(): START_CLASS failed on machine %s: %d tasks_running >= %d\n",
             m->name().c_str(), m->tasks_running.real(), limit);
    for (cmStep *r : m->assigned_steps) {
        if (!r->class_rec) continue;
        RunClassRec *rc = m->find_runclass(r->class_rec->name().c_str());
        int running = rc ? rc->count.real() : 0;
        // Only classes that reach the limit by themselves are noted. With limit 4 and two classes
        // running 2 each, the machine fails but no entry is made.
        if (running >= limit) noteStartExpr(m, r->class_rec->name().c_str(), running, limit);
    }
    return 0;
}

int Gang::ChkMachineLoad(const std::string &cls, int limit, cmMachine *m) {
    const char *who = "int Gang::ChkMachineLoad(String&, int, cmMachine*, String&)";
    int result = 1;
    gang::lockMachine(m, who);
    if (cls == "allclasses") {
        result = ScanRunningSteps(limit, m);
    } else if (RunClassRec *rc = m->find_runclass(cls)) {
        dprintfx(D_FULLDEBUG, 0,
                 "Gang::ChkMachineLoad(): There are %d copies of class(\"%s\") running on machine(\"%s\")\n",
                 rc->count.real(), cls.c_str(), m->name().c_str());
        if (rc->count.real() >= limit) {
            noteStartExpr(m, cls, rc->count.real(), limit);
            result = 0;
        }
    }
    gang::unlockMachine(m, who);
    return result;
}

int Gang::IsMachineCandidate(cmMachine *m, cmStep *s) {
    const char *who = "int Gang::IsMachineCandidate(cmMachine*, cmStep*)";
    int result = 1;
    ZvCluster *c = ZvConfig::this_cluster;
    if (const StartClassRule *all = c ? c->getCMStartclass("allclasses") : nullptr) {
        dprintfx(D_FULLDEBUG, 0,
                 "%s: There is an implied START_CLASS[allclasses] resulting from a PREEMPT_CLASS in the "
                 "configuration with ALL{allclasses}\n",
                 who);
        // The loop goes on after a failure because each check also records its class in the
        // machine's start_expr_list; stopping early would leave later classes unrecorded.
        for (int i = 0; i < all->size(); i++)
            if (ChkMachineLoad(all->names[i].c_str(), all->limits[i], m) == 0) result = 0;
    }
    if (s->class_rec && !s->class_rec->start_rules.empty()) {
        const char *cn = s->class_rec->name().c_str();
        dprintfx(D_FULLDEBUG, 0,
                 "%s: There is a START_CLASS[%s] either coded in the configuration or implied as result of a "
                 "PREEMPT_CLASS in the configuration with ALL{%s}\n",
                 who, cn, cn);
        for (const ClassRec::StartClassRec &r : s->class_rec->start_rules)
            if (ChkMachineLoad(r.name, r.limit, m) == 0) result = 0;
    } else {
        dprintfx(D_FULLDEBUG, 0, "%s: StartClassObj is null\n", who);
    }
    dprintfx(D_FULLDEBUG, 0, "%s: IsMachineCandidate is returning %d\n", who, result);
    return result;
}

// Splits one node's candidates: machines that pass the START_CLASS rules are copied to the run
// list, the others become future slots. The two accumulators must differ, since the target's list
// is emptied first. The caller must not hold a machine's lock, as the checks take it.
void Gang::ChkStartExpression(cmStep *s, Accumulator *from, Accumulator *to, int node) {
    to->run_list[node].clear();
    for (auto &a : from->run_list[node]) {
        cmMachine *m = a->machine;
        if (IsMachineCandidate(m, s)) {
            auto copy = std::make_unique<Machine_Allocation>();
            copy->machine = m;
            copy->max_tasks = a->max_tasks;
            copy->num_tasks = a->num_tasks;
            to->run_list[node].push_back(std::move(copy));
            to->cpu_list[node] = from->cpu_list[node];
            continue;
        }
        // Not now: when the steps holding its slices end.
        long long t = 0;
        m->machineLock("void Gang::ChkStartExpression(cmStep*, Accumulator*, Accumulator*, int)");
        for (int l = 0; l < m->currentMPL(); l++)
            for (int c = 0; c < m->max_smp_tasks; c++)
                if (cmStep *r = m->queryGangMatrixSlot(c, l)) t = std::max(t, r->expected_end_time);
        m->machineUnlock("void Gang::ChkStartExpression(cmStep*, Accumulator*, Accumulator*, int)");
        dprintfx(D_FULLDEBUG, 0, "Gang::ChkStartExpression():adding slot for machine %s, time %d\n",
                 m->name().c_str(), static_cast<int>(t));
        Slot *slot = new Slot(m->index, m, static_cast<int>(t));
        slot->order_insert(&to->slot_list[node]);
        to->num_slot[node]++;
    }
}

int Gang::running_steps_mpl(cmMachine *m, int level) {
    // A set is used because a step may hold several columns at one level: a step with three cells
    // counts once.
    std::set<cmStep *> at;
    for (int c = 0; c < m->max_smp_tasks; c++)
        if (cmStep *r = m->queryGangMatrixSlot(c, level)) at.insert(r);
    return static_cast<int>(at.size());
}

// ---------------------------------------------------------------- accounting

void Gang::stepLeaves(cmStep *s) {
    const char *who = "void Gang::stepLeaves(cmStep*)";
    int level = s->mplID();
    int cpus = 0, nodes = 0;
    cmMachine *first = nullptr;
    for (cmMachine *m : s->run().counted_mach) {
        if (!m) continue;
        if (!first) first = m;
        gang::lockMachine(m, who);
        int freed = 0;
        // All levels are cleared, not only the step's own, because recovered cells may have been
        // put at a different level.
        for (int l = 0; l < m->currentMPL(); l++) freed += m->releaseGangCellsOf(s, l);
        releaseRecovery(s, m);
        gang::unlockMachine(m, who);
        cpus += freed;
        nodes++;
    }
    leaveRecovery(s);
    // Inside the cycle the set gets its columns back at once; outside it the next count does.
    if (!first || level < 0 || !setsLockedByMe()) return;
    if (Gdisjset *set = setOf(first->index)) {
        dequeue(set);
        set->set_mpl_update(level, cpus, nodes);
        enqueue(set);
    }
}

void Gang::recovered(cmStep *s) {
    const char *who = "void cmStep::increment_count()";
    // A step already on the path is left alone, so finding it twice does not count its initiators
    // twice.
    if (!recoverypath.insert(s).second) return;
    s->in_recovery_path = 1;
    // The level is saved before takeRecoveredCells() runs, since that call may give a level to a
    // step that had none.
    recovery_level_[s] = s->mplID();
    dprintfx(D_NEGOTIATE, 0, "Running Step %s enqueued to recoverypath\n", s->id().c_str());
    for (cmMachine *m : s->run().counted_mach) {
        if (!m) continue;
        gang::lockMachine(m, who);
        // The lookup creates a zero entry for a new pair, and zero means not counted yet. A
        // machine listed twice for the step therefore adds its initiators once.
        int &held = recovery_counted_[{s, m}];
        if (held == 0) {
            held = s->initiatorsOn(m);
            m->recovery_initiators += held;
            m->set(cmMachine::MATRIX_CHANGED, true);
        }
        dprintfx(D_NEGOTIATE, 0, "%s: recovery_initiators is %d, on machine %s\n", who,
                 m->recovery_initiators, m->name().c_str());
        gang::unlockMachine(m, who);
    }
    takeRecoveredCells(s);
}

int Gang::recoveredLevel(cmStep *s) const {
    auto it = recovery_level_.find(s);
    return it == recovery_level_.end() ? -1 : it->second;
}

// Gives back exactly the amount recorded for this step and machine, then drops the record, so a
// second call does nothing. The total is kept from going below 0.
void Gang::releaseRecovery(cmStep *s, cmMachine *m) {
    auto it = recovery_counted_.find({s, m});
    if (it == recovery_counted_.end()) return;
    m->recovery_initiators = std::max(0, m->recovery_initiators - it->second);
    recovery_counted_.erase(it);
}

// Clears only the mark, the saved level and the path entry. Initiators still held back on machines
// are given up separately through releaseRecovery().
void Gang::leaveRecovery(cmStep *s) {
    s->in_recovery_path = 0;
    recovery_level_.erase(s);
    recoverypath.erase(s);
}

void Gang::takeRecoveredCells(cmStep *s) {
    const char *who = "void Gang::recovered(cmStep*)";
    int level = s->mplID();
    for (cmMachine *m : s->run().counted_mach) {
        gang::lockMachine(m, who);
        // A machine whose row has no columns yet (it has not reported since the negotiator's
        // start) is done once it has them.
        bool holds = false;
        // A cell at whichever level means this machine was already handled, which makes it
        // possible to call this again every cycle without taking cells twice.
        for (int l = 0; l < m->currentMPL() && !holds; l++) holds = m->gangCellsOf(s, l) > 0;
        if (holds || m->max_smp_tasks <= 0) {
            gang::unlockMachine(m, who);
            continue;
        }
        // Its cells, as many as it has initiators here, so that no step is placed on them: at its
        // level, or (a level it does not name or that is taken) the lowest with room.
        int want = s->initiatorsOn(m);
        // The demand is capped at the machine's columns: 4 initiators on a machine with 2 columns
        // ask for 2 free ones, otherwise no level could ever satisfy them.
        int at = level >= 0 && m->freeGangColumns(level) >= std::min(want, m->max_smp_tasks) ? level : -1;
        // The search includes the level just above those in use. With currentMPL 2 it tries 0, 1
        // and 2; if only 2 has room, the step goes there and the count is then raised to 3.
        for (int l = 0; at < 0 && l <= m->currentMPL(); l++)
            if (m->freeGangColumns(l) >= std::min(want, m->max_smp_tasks)) at = l;
        if (at < 0) at = m->currentMPL();
        // For a step without a level, the one found on its first machine becomes the preferred one
        // on the rest, so its cells line up where there is room.
        if (level < 0) level = at;
        m->takeFreeGangCells(s, at, want);
        if (m->currentMPL() < at + 1) m->setCurrentMPL(at + 1);
        gang::unlockMachine(m, who);
    }
    // Only a step that named no level gets one here. An existing level stays, even if some machine
    // had to place the cells elsewhere.
    if (s->mplID() < 0) s->mplID(level);
}
