// The gang slot searches (a level free on enough machines of one set), the placement over the
// disjoint sets, and the three strategies that build a step's candidate machines.
#include <algorithm>
#include <climits>

#include "ClassRec.h"
#include "Gang.h"
#include "GangHelpers.h"
#include "cm.h"
#include "cmJob.h"
#include "cmMachine.h"
#include "cmStep.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "log/dprintf.h"
#include "machine/RunClassRec.h"
#include "machine/ServerPath.h"
#include "model/job/Node.h"
#include "model/job/StepVars.h"
#include "model/machine/ClusterResources.h"
#include "model/machine/RSetReq.h"
#include "model/machine/ZvAdapterUsage.h"
#include "sched/Accumulator.h"
#include "sched/Backfill.h"

namespace {
// The machines in the order of the server path, returned by value, so a caller can keep the list
// while it locks and unlocks machines. With no cm::thecm the list is empty and every search over
// it simply finds nothing.
std::vector<cmMachine *> servers() {
    return cm::thecm ? cm::thecm->serverPath().inOrder() : std::vector<cmMachine *>();
}
// False both for a step with no adapter list and for one whose list is empty. The searches then
// skip the adapter test and count the adapters as INT_MAX, so that they set no bound.
bool hasAdapters(cmStep *s) { return s->adapter_requirements && s->adapter_requirements.count() > 0; }

// Occupancy of the machine's row at a level: used columns, and whether a sole-use step holds one.
struct Occupancy {
    // Columns held at the level by any step. The searches subtract it from max_smp_tasks to get
    // the free ones: 8 CPUs with 3 used leave 5.
    int used = 0;
    // Set when a step with node_usage 4 holds a column. The machine is then out at this level for
    // other steps, however many columns are still free.
    bool exclusive = false;
};
// Reads the matrix row column by column, so the caller must hold the machine's lock; the three
// searches do. A machine with no CPUs reported yet (max_smp_tasks 0) gives 0 used and 0 free, and
// fails the later room tests.
Occupancy occupancy(cmMachine *m, int level) {
    Occupancy o;
    for (int c = 0; c < m->max_smp_tasks; c++)
        if (cmStep *r = m->queryGangMatrixSlot(c, level)) {
            o.used++;
            if (r->node_usage == 4) o.exclusive = true;
        }
    return o;
}
// Applies just to machines with rgm_enabled(). The limit is reached, not passed, when this returns
// true: with a limit of 4, a level with 3 running steps still takes one more and a level with 4
// takes none. Without cm::thecm the limit is INT_MAX.
bool stepLimitHit(cmMachine *m, int level, cmStep *s) {
    cm *c = cm::thecm;
    int limit = c ? c->max_steps_running_per_machine : INT_MAX;
    if (!m->rgm_enabled() || Gang::running_steps_mpl(m, level) < limit) return false;
    dprintfx(
        D_NEGOTIATE, 0,
        "RGM(schedule_gang_slot): Machine %s has %d steps running at mpl %d. Scheduling a new step %s would "
        "exceed the number of allowed steps %d.\n",
        m->name().c_str(), Gang::running_steps_mpl(m, level), level, s->id().c_str(), limit);
    return true;
}
// Tests the consumables with a null context, that is, against the cluster and no machine. The undo
// after the resolve matters: this is a probe repeated for each level and node requirement, and
// what it set aside would otherwise count against the next probe.
bool clusterResourcesFit(Node *node, int level) {
    ZvCluster *cl = ZvConfig::this_cluster;
    if (!cl || !node) return true;
    cl->initResolveResources();
    cl->initializeResourceReqState(node, 0);
    int r = cl->resolveResources(node, 0, nullptr, level, 0);
    cl->undoResolveResources(node, nullptr, level, 0);
    return r >= 0;
}
// Appends the lowest free columns to cpus and does not clear it first. With 4 CPUs, columns 0 and
// 2 held and want 2, it adds 1 and 3. Nothing in the list tells which machine a column belongs to,
// so callers must append in the order of the run_list. It adds fewer than want when the row is too
// full.
void takeColumns(cmMachine *m, int level, int want, std::vector<int> &cpus) {
    int taken = 0;
    for (int c = 0; c < m->max_smp_tasks && taken < want; c++)
        if (!m->queryGangMatrixSlot(c, level)) {
            cpus.push_back(c);
            taken++;
        }
}
// A step may displace others when its class names at least one preemption rule. The strategies ask
// this both before they give up and before they let go of the candidate list the preemption needs.
bool preempts(cmStep *s) { return s->class_rec && !s->class_rec->preempt_rules.empty(); }
// Empties the machine and column lists of every node requirement but keeps the lists themselves,
// so indexing by node stays valid. The level, the worker count and the slot chains are left for
// the caller to set.
void clearLists(Accumulator *a) {
    for (auto &l : a->run_list) l.clear();
    for (auto &l : a->cpu_list) l.clear();
}
// The end of a task search: on success each machine's first free columns at the level, else the
// best level.
int taskOutcome(cmStep *s, Accumulator *work, int best, const char *who, const char *kind) {
    // Both conditions are needed: worker tells how many tasks are still unplaced, and mpl_id is
    // set by the searches just when a level took them all. With zero tasks left but no level
    // recorded there is nothing to start on.
    if (work->worker < 1 && work->mpl_id >= 0) {
        dprintfx(D_NEGOTIATE, 0, "Gang::schedule_gang_slot_%s: Step %s can start at mpl = %d \n", kind,
                 s->id().c_str(), work->mpl_id);
        // The search counted columns without naming them. They are picked here, machine by machine
        // in run_list order and under each machine's lock, so the column list lines up with the
        // num_tasks of each allocation.
        work->cpu_list[0].clear();
        for (auto &a : work->run_list[0]) {
            gang::lockMachine(a->machine, who);
            takeColumns(a->machine, work->mpl_id, a->num_tasks, work->cpu_list[0]);
            gang::unlockMachine(a->machine, who);
        }
        return 0;
    }
    // On failure the caller still gets a level to compare with other sets. The run_list then holds
    // what the last level tried gave, which need not be the best one, so schedule_by_disjset
    // searches that level again before it uses the list.
    work->mpl_id = best;
    dprintfx(D_NEGOTIATE, 0,
             "Gang::schedule_gang_slot_%s: Step %s can not find a mpl to run, best possible mpl is %d\n",
             kind, s->id().c_str(), best);
    return -1;
}
}  // namespace

// Looks for one level in [beg, end) at which every node requirement finds its machines in the
// selected set. The first level that gives all the maximum instances ends the search; failing
// that, the level with most instances among those that cover the minimums is taken. It returns 0
// then, and -1 otherwise, with work filled at the nearest level. Candidates are read from acc,
// which stays unchanged.
int Gang::schedule_gang_slot(cmStep *s, const BitVector &select, Accumulator *acc, int beg, int end,
                             Accumulator *work) {
    const char *who =
        "int Gang::schedule_gang_slot(cmStep*, BitVector*, Accumulator*, int, int, Accumulator*)";
    std::vector<Node *> nodes = gang::nodesOf(s);
    // Both the node list and acc's run_list are indexed by the same p below, so the shorter one
    // sets the bound.
    int n = static_cast<int>(std::min(nodes.size(), acc->run_list.size()));
    std::vector<int> order;
    if (s->hasTaskGeometry() && static_cast<int>(s->node_order.size()) == n)
        order = s->node_order;
    else
        for (int p = 0; p < n; p++) order.push_back(p);
    int total_min = 0, total_max = 0;
    // One bit per machine index for each node requirement, wide enough for the index range of
    // either source. A bit means: candidate, in the set, and allowed to serve this node.
    std::vector<BitVector> reduction(n, BitVector(std::max(NumberOfBits, select.size())));
    for (int p = 0; p < n; p++) {
        total_min += nodes[p]->minInstances;
        total_max += nodes[p]->maxInstances;
        for (auto &a : acc->run_list[p])
            if (select.test(a->machine->index) && gang::serves(s, a->machine, p))
                reduction[p].set(a->machine->index);
        if (dprintf_flag_is_set(D_NEGOTIATE))
            dprintfx(D_NEGOTIATE, 0,
                     "Gang::schedule_gang_slot reduction vector for each node requirement %s\n",
                     static_cast<string>(reduction[p]).c_str());
    }
    std::vector<cmMachine *> fresh;
    if (!scan_walk_) fresh = servers();
    // The walk order decides which machines are chosen, since the first free ones win. When the
    // caller has set scan_walk_, its list is used as it is; otherwise the local copy must stay
    // alive for as long as this reference.
    const std::vector<cmMachine *> &walk = scan_walk_ ? *scan_walk_ : fresh;
    int levels = std::max(0, end - beg);
    // Each level gets its own copy of the candidate bits. A machine struck out at one level
    // because its columns are taken there is still a candidate at the next.
    std::vector<std::vector<BitVector>> avail(levels, reduction);
    std::vector<std::vector<int>> counts(levels, std::vector<int>(n, 0));
    // Node 0 of a step whose class asks for a master: one master-only machine, the rest others.
    const bool master = gang::masterRequired(s) && n > 0;
    std::vector<int> masters(levels, 0);
    // Three ranks of outcome: taken is a level with every maximum met, fit_level the best that
    // meets every minimum, part_level the nearest miss. The -1 values mean none so far, and
    // part_nodes starts below 0 so that even a level where nothing fits is recorded.
    int taken = -1, fit_level = -1, fit_count = 0, part_level = -1, part_nodes = -1, part_count = 0;
    for (int L = beg; L < end && taken < 0; L++) {
        std::vector<BitVector> &S = avail[L - beg];
        std::vector<int> &cnt = counts[L - beg];
        // The cluster's own consumables, once per level and node requirement.
        std::vector<bool> cluster_ok(n);
        for (int p = 0; p < n; p++) cluster_ok[p] = clusterResourcesFit(nodes[p], L);
        // Marks the machines already passed at this level. When a node requirement fills up, it
        // separates those it accepted, whose bits must stay, from those not reached, whose bits
        // go.
        BitVector visited(S.empty() ? NumberOfBits : S[0].size());
        const bool traced = dprintf_flag_is_set(D_NEGOTIATE);
        for (cmMachine *m : walk) {
            int x = m->index;
            visited.set(x);
            // Only the selected machines are looked at, so only they are locked; one that no node
            // requirement still wants at this level changes nothing (it is looked at only for
            // its trace lines).
            bool wanted = traced;
            for (int p = 0; p < n && !wanted; p++) wanted = S[p].test(x);
            if (wanted && select.test(x)) {
                gang::lockMachine(m, who);
                if (traced)
                    dprintfx(
                        D_NEGOTIATE, 0,
                        "Gang::schedule_gang_slot: checking availability for machine %s with index = %d, "
                        "max_mpl = "
                        "%d\n",
                        m->name().c_str(), x, m->max_mpl_cnt);
                Occupancy occ = occupancy(m, L);
                bool limit = stepLimitHit(m, L, s);
                for (int k = 0; k < n; k++) {
                    int p = order[k];
                    if (!S[p].test(x)) continue;
                    const bool mex = master && p == 0 && gang::masterOnly(m);
                    // Node 0 of a step that needs a master keeps one place for the master-only
                    // machine. With maxInstances 3 it accepts at most two ordinary machines, so
                    // that a master-only one late in the walk still finds its place; a second
                    // master-only machine is refused. A level beyond the machine's own max_mpl_cnt
                    // rules it out for any node.
                    if (L >= m->max_mpl_cnt ||
                        (master && p == 0 &&
                         (mex ? masters[L - beg] >= 1
                              : cnt[0] - masters[L - beg] >= nodes[0]->maxInstances - 1))) {
                        S[p].clear(x);
                        continue;
                    }
                    int adapter = hasAdapters(s) ? check_adapter_usage(s, m, nodes[p], 0, L) : INT_MAX;
                    // The cluster's answer was worked out once for the level; the machine's own
                    // consumables are resolved just when that answer was yes.
                    bool res = cluster_ok[p] && gang::resourcesFit(nodes[p], m, L);
                    int free = m->max_smp_tasks - occ.used;
                    int needed = instanceInitiators(nodes[p]);
                    // An instance needs all its initiators on one machine: with 8 CPUs and 3 used,
                    // a node of 4 initiators fits in the 5 free columns. A sole-use step
                    // (node_usage 4) is refused there, since it wants the row empty at this level.
                    if (free < needed || (s->node_usage == 4 && free < m->max_smp_tasks) || occ.exclusive ||
                        !res || adapter == 0 || limit) {
                        S[p].clear(x);
                        if (traced)
                            dprintfx(
                                D_NEGOTIATE, 0,
                                "Gang::schedule_gang_slot: not available mpl=%d on this machine index %d\n",
                                L, x);
                        continue;
                    }
                    if (traced)
                        dprintfx(D_NEGOTIATE, 0,
                                 "Gang::schedule_gang_slot: available mpl=%d on this machine index %d\n", L,
                                 x);
                    if (mex) masters[L - beg]++;
                    // Once the maximum is reached, the unvisited machines lose their bit. For a
                    // maximum of 2 and a walk a, b, c, d where a is full, accepting b and c clears
                    // d and leaves exactly b and c, which is what the filling pass below relies
                    // on.
                    if (++cnt[p] == nodes[p]->maxInstances)
                        for (int i = S[p].next_one(0); i >= 0; i = S[p].next_one(i + 1))
                            if (!visited.test(i)) S[p].clear(i);
                    // A machine serves one node requirement: the first it is available for.
                    for (int q = k + 1; q < n; q++) S[order[q]].clear(x);
                }
                gang::unlockMachine(m, who);
            }
        }
        int satisfied = 0, count = 0;
        for (int p = 0; p < n; p++) {
            // Node 0 of a step that needs a master counts as satisfied just when a master-only
            // machine is among its machines, even if ordinary ones already reach the minimum.
            if (cnt[p] >= nodes[p]->minInstances && (p > 0 || !master || masters[L - beg] > 0)) satisfied++;
            count += std::min(cnt[p], nodes[p]->maxInstances);
        }
        if (count >= total_max && satisfied == n) {
            // Take two nodes with 2 to 4 and 1 to 1 instances: the totals are 3 and 5. Levels
            // giving 3, 4 and 5 machines are first a fit, then a better fit, then taken, and the
            // search stops. Had the last given 4 too, the strict comparison would keep the earlier
            // level.
            taken = L;
        } else if (count >= total_min && satisfied == n) {
            if (count > fit_count || fit_level < 0) {
                fit_count = count;
                fit_level = L;
            }
        } else if (satisfied > part_nodes || (satisfied == part_nodes && count > part_count)) {
            // Near misses rank by the number of satisfied node requirements first and by machines
            // second; on a tie the lower level stays.
            part_nodes = satisfied;
            part_count = count;
            part_level = L;
        }
    }
    int rc = 0;
    // A level that fills every maximum wins over any mere fit. On failure K becomes the near miss,
    // and the lists are filled there all the same: the caller uses them to tell which machines are
    // free at that level. K stays negative just when the range held no level.
    int K = taken >= 0 ? taken : fit_level;
    if (K < 0) {
        rc = -1;
        K = part_level;
        dprintfx(D_NEGOTIATE, 0,
                 "Gang::schedule_gang_slot: Step %s can not find a mpl to run, best possible mpl is %d\n",
                 s->id().c_str(), K);
    }
    work->mpl_id = K;
    clearLists(work);
    work->setTaskCount(0);
    if (K >= 0) {
        std::vector<BitVector> &S = avail[K - beg];
        std::vector<int> &cnt = counts[K - beg];
        int placed = 0;
        // The master-only machine first: it heads node 0's machines.
        for (int pass = 0; pass < (master ? 2 : 1); pass++)
            for (cmMachine *m : walk) {
                // The first pass takes master-only machines and the second the others, so the
                // master stands at the head of run_list[0]. Without a need for a master there is a
                // single pass and this test does nothing.
                if (master && gang::masterOnly(m) != (pass == 0)) continue;
                // A first look without the lock finds whether any node requirement still wants
                // this machine, so the ones that will not be used are not locked.
                int p = 0;
                for (; p < n; p++)
                    if (S[p].test(m->index) &&
                        static_cast<int>(work->run_list[p].size()) < std::min(cnt[p], nodes[p]->maxInstances))
                        break;
                if (p == n) continue;
                gang::lockMachine(m, who);
                for (; p < n; p++) {
                    int want = std::min(cnt[p], nodes[p]->maxInstances);
                    if (!S[p].test(m->index) || static_cast<int>(work->run_list[p].size()) >= want) continue;
                    auto a = std::make_unique<Machine_Allocation>();
                    a->machine = m;
                    // One allocation here stands for one node instance on the machine; how many
                    // CPUs that takes is seen in the columns and in the task count, both from
                    // instanceInitiators().
                    a->num_tasks = 1;
                    work->run_list[p].push_back(std::move(a));
                    // Appended right after the allocation, so the columns of the list follow the
                    // machines of run_list[p], instance by instance.
                    takeColumns(m, K, instanceInitiators(nodes[p]), work->cpu_list[p]);
                    work->incrementTaskCount(instanceInitiators(nodes[p]));
                    placed++;
                    break;
                }
                gang::unlockMachine(m, who);
            }
        if (rc == 0)
            dprintfx(D_NEGOTIATE, 0, "Gang: Step %s can start at mpl = %d with number of nodes = %d \n",
                     s->id().c_str(), K, placed);
    }
    // No partial credit: worker is 0 when the step can start and the whole minimum when it cannot,
    // even if some machines were found.
    work->worker = rc == 0 ? 0 : total_min;
    return rc;
}

// The machine test both task searches share: false when the machine is out at the level.
namespace {
struct TaskRoom {
    int columns = 0, used = 0, adapter = INT_MAX, resources = INT_MAX;
    bool exclusive = false, limit = false;
};
}  // namespace

// Places the tasks of the first node requirement on as few machines as it can by filling those
// with the most room first. It tries the levels upwards and stops at the first that takes all
// tasks. Each machine's max_tasks must be set beforehand; a candidate left at 0 is ignored. It
// returns -1 when there is no node or no candidate list.
int Gang::schedule_gang_slot_packing(cmStep *s, const BitVector &select, Accumulator *acc, int beg, int end,
                                     Accumulator *work) {
    const char *who =
        "int Gang::schedule_gang_slot_packing(cmStep*, BitVector*, Accumulator*, int, int, Accumulator*)";
    std::vector<Node *> nodes = gang::nodesOf(s);
    if (nodes.empty() || acc->run_list.empty()) return -1;
    Node *node = nodes[0];
    int T = node->minInstances;
    std::vector<std::pair<int, cmMachine *>> order;
    for (auto &a : acc->run_list[0])
        if (a->max_tasks > 0) order.push_back({a->max_tasks, a->machine});
    // The sort is stable, so machines with equal room keep the order of the candidate list. It is
    // done once, because max_tasks does not depend on the level.
    std::stable_sort(order.begin(), order.end(), [](auto &a, auto &b) { return a.first > b.first; });
    int best = -1;
    work->mpl_id = -1;
    for (int L = beg; L < end && work->mpl_id < 0; L++) {
        // Every level starts again with all tasks unplaced; tasks placed at a level that proved
        // too small must not count at the next, as a step runs at one level.
        work->worker = T;
        clearLists(work);
        work->setTaskCount(0);
        for (auto &[count, m] : order) {
            if (work->mpl_id >= 0) break;
            gang::lockMachine(m, who);
            dprintfx(D_NEGOTIATE, 0,
                     "Gang::schedule_gang_slot_packing: Consider machine %s, max_tasks = %d, at mpl = %d, "
                     "workers_needed = %d\n",
                     m->name().c_str(), count, L, work->worker);
            if (!select.test(m->index) || L >= m->max_mpl_cnt) {
                gang::unlockMachine(m, who);
                continue;
            }
            // The best level is the lowest at which some machine of the set could be looked at,
            // not the one that took the most tasks. It stays -1 when no candidate is in the set or
            // has such a level.
            if (best < 0) best = L;
            Occupancy occ = occupancy(m, L);
            int adapter = hasAdapters(s) ? check_adapter_usage(s, m, node, 0, L) : INT_MAX;
            // The cluster's floating consumables are left out of this count (floating is false);
            // it bounds the tasks by what this machine itself offers.
            int N = gang::resourcesHowMany(node, m, L, false);
            // The tightest bound wins. With 8 CPUs of which 3 are used, no adapter need,
            // consumables for 6, a max_tasks of 4 and 10 tasks left, the machine gets 4, and 6
            // remain for the next ones.
            int cnt = std::min({m->max_smp_tasks - occ.used, adapter, N, count, work->worker});
            if ((s->node_usage == 4 && cnt < m->max_smp_tasks) || occ.exclusive || stepLimitHit(m, L, s) ||
                cnt <= 0) {
                dprintfx(D_NEGOTIATE, 0,
                         "Gang::schedule_gang_slot_packing: not available mpl=%d on this machine index %d\n",
                         L, m->index);
                gang::unlockMachine(m, who);
                continue;
            }
            auto a = std::make_unique<Machine_Allocation>();
            a->machine = m;
            a->num_tasks = cnt;
            work->run_list[0].push_back(std::move(a));
            work->incrementTaskCount(cnt);
            work->worker -= cnt;
            dprintfx(D_NEGOTIATE, 0,
                     "Gang::schedule_gang_slot_packing: Machine %s[%d] assigned %d tasks, machine_total = "
                     "%d, tasks "
                     "remaining = %d\n",
                     m->name().c_str(), m->index, cnt, cnt, work->worker);
            // Recording the level is what ends both loops: the inner one breaks at its next
            // machine and the outer one's condition fails.
            if (work->worker == 0) work->mpl_id = L;
            gang::unlockMachine(m, who);
        }
    }
    return taskOutcome(s, work, best, who, "packing");
}

// Deals tasks out in blocks of the blocking factor, one block a machine in each round, and goes
// round again until all are placed or a whole round gives nothing. The remainder of the division
// goes out once. The first level that takes every task wins. It returns -1 for a factor below 1,
// which could not be divided by.
int Gang::schedule_gang_slot_blocking(cmStep *s, const BitVector &select, Accumulator *acc, int beg, int end,
                                      Accumulator *work) {
    const char *who =
        "int Gang::schedule_gang_slot_blocking(cmStep*, BitVector*, Accumulator*, int, int, Accumulator*)";
    std::vector<Node *> nodes = gang::nodesOf(s);
    int B = gang::blockingFactor(s);
    if (nodes.empty() || acc->run_list.empty() || B <= 0) return -1;
    Node *node = nodes[0];
    int T = node->minInstances;
    int best = -1, best_placed = -1;
    work->mpl_id = -1;
    for (int L = beg; L < end; L++) {
        work->worker = T;
        clearLists(work);
        work->setTaskCount(0);
        // Bp is the block size in use and shrinks at the end; R is the odd remainder, set to 0
        // once placed. For 10 tasks in blocks of 4, R is 2.
        int placed = 0, Bp = B, R = T % B;
        // Machines found unusable at this level. A later round skips them without working out
        // their occupancy, adapters and consumables again.
        BitVector out(std::max(NumberOfBits, select.size()));
        bool served = true;
        while (work->worker > 0 && served) {
            // Cleared at the start of a round and set by any machine that takes tasks. Each round
            // therefore either lowers the number of tasks left or is the last, so the loop ends.
            served = false;
            for (auto &e : acc->run_list[0]) {
                if (work->worker <= 0) break;
                cmMachine *m = e->machine;
                gang::lockMachine(m, who);
                if (!select.test(m->index) || out.test(m->index) || L >= m->max_mpl_cnt) {
                    out.set(m->index);
                    gang::unlockMachine(m, who);
                    continue;
                }
                Occupancy occ = occupancy(m, L);
                // What this search gave the machine in former rounds. The matrix does not show
                // those tasks yet, so they have to be taken off the free columns, adapters and
                // consumables by hand.
                Machine_Allocation *mine = nullptr;
                for (auto &a : work->run_list[0])
                    if (a->machine == m) mine = a.get();
                int already = mine ? mine->num_tasks : 0;
                int adapter = hasAdapters(s) ? check_adapter_usage(s, m, node, 0, L) : INT_MAX;
                int N = gang::resourcesHowMany(node, m, L, false);
                // INT_MAX means no bound and must stay that value; subtracting from it would turn
                // it into an ordinary count.
                if (adapter != INT_MAX) adapter -= already;
                if (N != INT_MAX) N -= already;
                int cnt = std::min({m->max_smp_tasks - occ.used - already, adapter, N});
                // When fewer tasks are left than a block holds, the block shrinks to them, so the
                // last tasks can still be placed. For 10 tasks in blocks of 4 on machines with 8
                // free CPUs each, three machines get 4, 4 and 2.
                if (work->worker < Bp) Bp = work->worker;
                if ((s->node_usage == 4 && cnt < m->max_smp_tasks) || occ.exclusive ||
                    stepLimitHit(m, L, s)) {
                    out.set(m->index);
                    dprintfx(
                        D_NEGOTIATE, 0,
                        "Gang::schedule_gang_slot_blocking: mpl=%d is not available on this machine %s\n", L,
                        m->name().c_str());
                    gang::unlockMachine(m, who);
                    continue;
                }
                int given = 0;
                int running = m->tasks_running.real();
                // The remainder goes where whole blocks would leave columns over. For 10 tasks in
                // blocks of 4, a machine with 8 free has 8 % 4 = 0 over and gets just a block; the
                // next with 6 free has 2 over and takes the remainder 2 and then a block of 4,
                // which makes 10.
                if (R != 0 && R <= cnt % std::max(1, Bp) && R + running + already <= m->max_starters) {
                    work->worker -= R;
                    given = R;
                    cnt -= R;
                    R = 0;
                }
                // The block has to fit in the columns still free after the remainder, and the
                // machine's starters must cover it together with the running tasks, the remainder
                // just given and the tasks from former rounds.
                if (Bp > 0 && Bp <= cnt && Bp <= work->worker &&
                    Bp + running + given + already <= m->max_starters) {
                    work->worker -= Bp;
                    given += Bp;
                }
                if (given > 0) {
                    placed += given;
                    served = true;
                    work->incrementTaskCount(given);
                    if (mine) {
                        mine->num_tasks += given;
                    } else {
                        auto a = std::make_unique<Machine_Allocation>();
                        a->machine = m;
                        a->num_tasks = given;
                        work->run_list[0].push_back(std::move(a));
                    }
                }
                gang::unlockMachine(m, who);
            }
        }
        if (work->worker <= 0) {
            work->mpl_id = L;
            break;
        }
        // Unlike the packing search, this one calls the level best where the most tasks found a
        // place; on a tie the lower level stays.
        if (placed > best_placed) {
            best_placed = placed;
            best = L;
        }
    }
    return taskOutcome(s, work, best, who, "blocking");
}

// Picks the search by kind: 0 for whole nodes, 1 for packing, anything else for blocking. The
// machines of the set are the selection, so a step is not spread over two sets. The result, a near
// miss included, is in work and not in acc.
int Gang::search(int kind, cmStep *s, Gdisjset *set, Accumulator *acc, int beg, int end, Accumulator *work) {
    if (kind == 0) return schedule_gang_slot(s, set->set_node_vec, acc, beg, end, work);
    if (kind == 1) return schedule_gang_slot_packing(s, set->set_node_vec, acc, beg, end, work);
    return schedule_gang_slot_blocking(s, set->set_node_vec, acc, beg, end, work);
}

// Tries the candidates gathered so far at one level, to spare the rest of the scan. It returns 0
// with the placement moved into acc, -1 when it does not fill there but more candidates might
// help, and -2 when the level itself rules the shortcut out. On either failure acc keeps its
// candidates, as the scan goes on adding to them.
int Gang::placedOnFirstTry(cmStep *s, Accumulator *acc) {
    std::vector<Node *> nodes = gang::nodesOf(s);
    std::vector<Gdisjset *> candidates;
    if (nodes.empty() || schedule_disjset_select(s, candidates) != 0) return -1;
    int need_cpus = 0, need_nodes = 0, most = 0;
    for (Node *nd : nodes) {
        need_cpus += nd->minInstances * instanceInitiators(nd);
        need_nodes += nd->minInstances;
        most += nd->maxInstances;
    }
    // The set the search tries first, as schedule_by_disjset picks it.
    Gdisjset *set = nullptr;
    for (Gdisjset *c : candidates)
        if (c->set_cpus >= need_cpus && c->set_nodes >= need_nodes && c->set_avail_mpl < c->set_max_mpl_cnt) {
            set = c;
            break;
        }
    if (!set) return -1;
    Accumulator work(std::max<int>(static_cast<int>(acc->run_list.size()), 1));
    // The first level alone: it is searched as in the whole search, which takes it when it fills.
    int beg = set->set_avail_mpl;
    if (beg >= std::min(set->set_cur_mpl_cnt + 1, set->set_max_mpl_cnt)) return -2;
    // The set counts no free column there: the whole scan decides (a count that is off only
    // costs this shortcut).
    if (set->freeCpus(beg) <= 0) return -2;
    int rc = search(0, s, set, acc, beg, beg + 1, &work);
    int placed = 0;
    for (auto &l : work.run_list) placed += static_cast<int>(l.size());
    // A placement that meets just the minimums is not accepted here: a machine later in the walk
    // could still add an instance or make the choice different. Nothing but every maximum at the
    // first level settles it.
    if (rc != 0 || work.mpl_id != beg || placed != most) {
        gang::freeSlots(&work);
        return -1;
    }
    acc->mpl_id = work.mpl_id;
    acc->master = work.master;
    for (size_t p = 0; p < acc->run_list.size() && p < work.run_list.size(); p++) {
        acc->run_list[p] = std::move(work.run_list[p]);
        acc->cpu_list[p] = work.cpu_list[p];
    }
    gang::freeSlots(&work);
    return 0;
}

// Runs the search over the candidate sets and takes the first that can start the step. If none
// can, several sets are merged and searched as one, and last the best level is searched alone to
// describe what is free there. It returns 0 when placed, -1 for a near miss with its level and
// machines, -2 when no set is found, and -9 for a bad blocking factor or when no search was run.
int Gang::schedule_by_disjset(cmStep *s, Accumulator *acc, Backfill *window) {
    const char *who = "int Gang::schedule_by_disjset(cmStep*, Accumulator*, Backfill*)";
    std::vector<Node *> nodes = gang::nodesOf(s);
    int max_nodes = std::max<int>(static_cast<int>(acc->run_list.size()), 1);
    Accumulator work(max_nodes);
    std::vector<Gdisjset *> candidates;
    if (schedule_disjset_select(s, candidates) != 0) {
        dprintfx(D_FULLDEBUG, 0, "Gang::schedule_by_disjset: failed to find scheduling machine set\n");
        return -2;
    }
    int bk = gang::blockingKind(s);
    int kind = bk == 0 ? 0 : bk == 1 ? 1 : 2;
    if (kind == 2 && gang::blockingFactor(s) <= 0) {
        dprintfx(D_ALWAYS, 0,
                 "Gang::schedule_by_disjset: step %s has a blocking factor of %d; it is not placed.\n",
                 s->id().c_str(), gang::blockingFactor(s));
        if (candidates.size() >= 2) merge_all_disjoint_sets();
        return -9;
    }
    int need_cpus = 0, need_nodes = 0;
    for (Node *nd : nodes) {
        if (kind != 0) {
            // Packed and blocked steps are not measured in whole nodes, so a set is passed over
            // here just when it has no CPU or no machine; whether the tasks fit is left to the
            // search.
            need_cpus = need_nodes = 1;
        } else {
            need_cpus += nd->minInstances * instanceInitiators(nd);
            need_nodes += nd->minInstances;
        }
    }
    int rc = -9;
    dprintfx(D_NEGOTIATE, 0,
             "Gang::schedule_by_disjset: Looking at all available MPL for each disjoint set.\n");
    Gdisjset *chosen = nullptr, *best = nullptr;
    int best_level = INT_MAX;
    // The end is exclusive and reaches one level past the set's current count, so a step may open
    // a new level but not beyond the maximum. A count of 2 with a maximum of 4 gives levels up to
    // 2; a count of 4 with that maximum gives levels up to 3.
    auto endLevel = [](Gdisjset *set) { return std::min(set->set_cur_mpl_cnt + 1, set->set_max_mpl_cnt); };
    for (Gdisjset *set : candidates) {
        if (set->set_cpus < need_cpus || set->set_nodes < need_nodes ||
            set->set_avail_mpl >= set->set_max_mpl_cnt)
            continue;
        rc = search(kind, s, set, acc, set->set_avail_mpl, endLevel(set), &work);
        if (rc == 0) {
            chosen = set;
            break;
        }
        // Among sets that failed, the one with the lowest best level is remembered, and on a tie
        // the first. Later searches reuse work, so just the set and the level are kept, not the
        // lists.
        if (work.mpl_id >= 0 && work.mpl_id < best_level) {
            best = set;
            best_level = work.mpl_id;
        }
    }
    if (!chosen) {
        if (candidates.size() >= 2) {
            dprintfx(
                D_NEGOTIATE, 0,
                "Gang::schedule_by_disjset: Failed to schedule into one set.  Merging all sets into one.\n");
            // The remembered set is one of those about to be merged, so it is forgotten first and
            // the merged set has to supply a new best.
            best = nullptr;
            best_level = INT_MAX;
            merge_all_disjoint_sets();
            Gdisjset *m = *sets_.begin();
            if (m->set_avail_mpl < m->set_max_mpl_cnt) {
                rc = search(kind, s, m, acc, m->set_avail_mpl, endLevel(m), &work);
                if (rc == 0)
                    chosen = m;
                else if (work.mpl_id >= 0) {
                    best = m;
                    best_level = work.mpl_id;
                }
            }
        }
        if (!chosen && best) {
            chosen = best;
            // Searched again for the single level [best_level, best_level + 1), because work may
            // hold the lists of another set or level by now. After this its run_list tells which
            // machines are free at that level, which the slots below depend on.
            rc = search(kind, s, best, acc, best_level, best_level + 1, &work);
            if (rc == -1 && window) {
                // Future slots: the eligible machines of the set not free at the best level, by when
                // they free up there.
                for (size_t p = 0; p < acc->run_list.size(); p++) {
                    BitVector free_now(std::max(NumberOfBits, best->set_node_vec.size()));
                    for (auto &a : work.run_list[p]) free_now.set(a->machine->index);
                    for (auto &a : acc->run_list[p]) {
                        cmMachine *m = a->machine;
                        if (!best->holds(m->index) || free_now.test(m->index)) continue;
                        gang::lockMachine(m, who);
                        // The machine is free at the level when the last step there ends: expected
                        // ends of 100, 250 and 180 give 250. If no step holds a column, the
                        // machine was refused for another reason and the time stays 0.
                        long long t = 0;
                        for (int c = 0; c < m->max_smp_tasks; c++)
                            if (cmStep *r = m->queryGangMatrixSlot(c, work.mpl_id))
                                t = std::max(t, r->expected_end_time);
                        gang::unlockMachine(m, who);
                        Slot *slot = new Slot(m->index, m, static_cast<int>(t));
                        slot->order_insert(&acc->slot_list[p]);
                        acc->num_slot[p]++;
                    }
                }
            }
        }
    }
    // A near miss is handed over as well as a success, and it replaces the candidates in acc. With
    // -2 or -9 nothing is copied and acc keeps its lists.
    if (rc >= -1 && chosen) {
        acc->mpl_id = work.mpl_id;
        acc->master = work.master;
        acc->worker = work.worker;
        for (size_t p = 0; p < acc->run_list.size() && p < work.run_list.size(); p++) {
            acc->run_list[p] = std::move(work.run_list[p]);
            work.run_list[p].clear();
            acc->cpu_list[p] = work.cpu_list[p];
        }
        acc->setTaskCount(work.taskCount());
    }
    dprintfx(D_FULLDEBUG, 0,
             "Gang:: schedule_by_disjset: after copy rc=%d, acc->mpl.id=%d, acc->run_list->size=%d\n", rc,
             acc->mpl_id, acc->run_list.empty() ? 0 : static_cast<int>(acc->run_list[0].size()));
    // The allocations free themselves, but the slot chains are plain linked lists and have to be
    // deleted by hand.
    gang::freeSlots(&work);
    return rc;
}

// Moves the window's delay time out to the latest expected end among the steps at this level on
// the given machines. It can raise the time but not lower it: from 500, steps ending at 400 and
// 700 give 700. Ends beyond the int range are held at INT_MAX. The window must not be null, and
// the return value is 0 in all cases.
int Gang::reserving_nodes_mpl(Backfill *window, const BitVector &machines, int level) {
    const char *who = "int Gang::reserving_nodes_mpl(Backfill*, BitVector*, int)";
    for (int x = machines.next_one(0); x >= 0; x = machines.next_one(x + 1)) {
        cmMachine *m = cm::thecm ? cm::thecm->machineAt(x) : nullptr;
        if (!m) continue;
        gang::lockMachine(m, who);
        dprintfx(D_FULLDEBUG, 0, "Gang::reserving_nodes_mpl: look at machine %s at mpl=%d\n",
                 m->name().c_str(), level);
        for (int c = 0; c < m->max_smp_tasks; c++)
            if (cmStep *r = m->queryGangMatrixSlot(c, level))
                if (r->expected_end_time > window->delay_time) {
                    window->delay_time = static_cast<int>(std::min<long long>(r->expected_end_time, INT_MAX));
                    dprintfx(D_FULLDEBUG, 0, "Gang::reserving_nodes_mpl: backfill delay time %d\n",
                             window->delay_time);
                }
        gang::unlockMachine(m, who);
    }
    return 0;
}

// ---------------------------------------------------------------- strategies

int Gang::schedule_by_nodes(cmStep *s, Accumulator *A, int fabric, Backfill *B,
                            std::vector<Backfill *> &backfills) {
    (void)fabric;
    // Places a step that asks for whole nodes. One walk over the machines collects in A every
    // candidate, in T those counted towards each node's maximum, and for the top dog the busy
    // machines; F then gets the filtered candidates for the set search. If that fails, preemption
    // is tried, and if that fails too, A is left with the machines free now and the times the
    // others free up.
    const char *who = "int Gang::schedule_by_nodes(cmStep*, Accumulator*, int, Backfill*, UiList<Backfill>&)";
    std::vector<Node *> nodes = gang::nodesOf(s);
    int n = static_cast<int>(nodes.size());
    std::vector<cmMachine *> walk = servers();
    A->worker = 0;
    int rc = 0;
    for (int i = 0; i < n; i++) {
        A->worker += nodes[i]->minInstances;
        // The groups of a geometry share the eligibility vector at index 0; otherwise each node
        // has its own.
        size_t k = s->hasTaskGeometry() ? 0 : static_cast<size_t>(i);
        int eligible = k < s->step_vector.size() && s->step_vector[k] ? s->step_vector[k]->ones() : 0;
        dprintfx(D_FULLDEBUG, 0, "Gang::schedule_by_nodes: eligible machine for node[%d]=%d\n", i, eligible);
        // Only noted here, so that the eligible count of every node is still traced before the
        // return.
        if (eligible < nodes[i]->minInstances) rc = -4;
    }
    // A class that asks for a master has node 0's first machine a master-only one.
    const bool masterNeeded = gang::masterRequired(s) && n > 0;
    A->master = masterNeeded ? 1 : 0;
    // The master is one of node 0's minimum instances, not an extra one: a minimum of 3 becomes 1
    // master and 2 workers.
    A->worker -= A->master;
    int t_masters = 0;  // master-only machines counted for node 0
    // The start-class counts of every machine start empty: only the filter after the scan reads
    // and fills them, so each machine's are emptied under the scan's own lock of it.
    if (rc == -4) {
        for (cmMachine *m : walk) {
            gang::lockMachine(m, who);
            m->start_expr_list.clear();
            gang::unlockMachine(m, who);
        }
        dprintfx(D_NEGOTIATE, 0, "Gang::schedule_by_nodes: not enough eligible machines for step %s\n",
                 s->id().c_str());
        return -4;
    }
    Accumulator T(A->max_nodes), F(A->max_nodes);
    // The top dog's busy machines, put in time order once the scan is done (as one by one).
    std::vector<std::vector<Slot *>> busy(static_cast<size_t>(n));
    for (int j = 0; j < n; j++) A->run_list[j].reserve(walk.size());
    ZvCluster *cl = ZvConfig::this_cluster;
    bool rules =
        (s->class_rec && !s->class_rec->start_rules.empty()) || (cl && cl->getCMStartclass("allclasses"));
    // The search walks the machines in this order and takes, level by level, the first that are
    // free: once the candidates found so far fill every node at the first level tried, no later
    // machine can change that choice, and on success nothing else of the scan is kept. So a plain
    // step (no start-class or preemption rules, no geometry, no explanations collected, nothing
    // traced) asks the search about that first level (twice at most), and stops the scan once its
    // candidates fill it. The start-class counts of the machines not reached stay as they were: every reader
    // empties them first.
    const bool early = !rules && !preempts(s) && !s->hasTaskGeometry() &&
                       !(s->cm_flags & cmStep::COLLECT_MESSAGES) && !dprintf_flag_is_set(D_NEGOTIATE) &&
                       !dprintf_flag_is_set(D_FULLDEBUG);
    int most = 0, candidates = 0, next_try = 0, tries = 2;
    for (int j = 0; j < n; j++) most += nodes[j]->maxInstances;
    for (cmMachine *m : walk) {
        gang::lockMachine(m, who);
        m->start_expr_list.clear();
        // The step's id is a copy: made only for a line that prints (once per machine and step).
        if (dprintf_flag_is_set(D_NEGOTIATE))
            dprintfx(D_NEGOTIATE, 0, "schedule_by_nodes:Step %s is looking at Machine %s\n", s->id().c_str(),
                     m->name().c_str());
        // A machine counted for one node is not offered to the following ones. If it is a
        // candidate but the node already holds its maximum, it stays uncounted and the next node
        // may still count it.
        bool counted = false;
        for (int p = 0; p < n && !counted; p++) {
            size_t k = s->hasTaskGeometry() ? 0 : static_cast<size_t>(p);
            int j = s->hasTaskGeometry() && p < static_cast<int>(s->node_order.size()) ? s->node_order[p] : p;
            if (k >= s->step_vector.size() || !s->step_vector[k] || !s->step_vector[k]->test(m->index))
                continue;
            if (!gang::serves(s, m, j)) continue;
            if (m->recovery_initiators != 0) {
                dprintfx(D_NEGOTIATE, 0,
                         "Gang::schedule_by_nodes: machine %s not available, recovery_initiators = %d\n",
                         m->name().c_str(), m->recovery_initiators);
                continue;
            }
            // The top dog (B given) needs just the resources free now; any other step must also
            // keep clear of the windows in backfills.
            int r = B ? check_resources(s, nodes[j], m) : check_backfill_resources(s, nodes[j], m, backfills);
            if (r != 0) {
                // For the top dog a busy machine is kept with the time it frees up. The count is
                // raised at once, while the slot itself joins A's chain in time order after the
                // scan.
                if (B)
                    if (Slot *slot = update_busy_list(B, s, nodes[j], m)) {
                        busy[j].push_back(slot);
                        A->num_slot[j]++;
                    }
                continue;
            }
            if (check_machine(s, m) != 0) continue;
            auto a = std::make_unique<Machine_Allocation>();
            a->machine = m;
            // A master-only machine heads node 0's candidates and counts only as its master.
            const bool mex = gang::masterOnly(m);
            if (mex) {
                A->run_list[j].insert(A->run_list[j].begin(), std::move(a));
            } else {
                A->run_list[j].push_back(std::move(a));
                A->incrementTaskCount(instanceInitiators(nodes[j]));
            }
            // Node 0 of a step that needs a master counts one master-only machine and, besides it,
            // one machine fewer than its most.
            const int held = static_cast<int>(T.run_list[j].size());
            if (j == 0 && masterNeeded) {
                if (mex ? t_masters > 0 : held - t_masters >= nodes[0]->maxInstances - 1) continue;
            } else if (held >= nodes[j]->maxInstances) {
                continue;
            }
            // The tallies may go below 0, since machines are counted up to the maximum and not
            // just the minimum: 0 or less means covered. They are sums over all nodes; whether
            // each node has its own minimum is settled in the search.
            if (mex) t_masters++;
            if (mex)
                A->master--;
            else
                A->worker--;
            counted = true;
            auto t = std::make_unique<Machine_Allocation>();
            t->machine = m;
            if (mex) {
                T.run_list[j].insert(T.run_list[j].begin(), std::move(t));
            } else {
                T.run_list[j].push_back(std::move(t));
                T.incrementTaskCount(instanceInitiators(nodes[j]));
            }
            // A geometry's groups are alike but for their place: a machine counted for one is a
            // candidate for every later one (and marked so for the top dog).
            if (s->hasTaskGeometry())
                for (int q = p + 1; q < n && q < static_cast<int>(s->node_order.size()); q++) {
                    int g = s->node_order[q];
                    if (g < 0 || g >= n || !gang::serves(s, m, g)) continue;
                    auto c = std::make_unique<Machine_Allocation>();
                    c->machine = m;
                    A->run_list[g].push_back(std::move(c));
                    A->incrementTaskCount(instanceInitiators(nodes[g]));
                }
        }
        // Released before the early try, because the search takes the machine locks itself, one at
        // a time.
        gang::unlockMachine(m, who);
        if (!early) continue;
        candidates = 0;
        int tallied = 0;
        for (int j = 0; j < n; j++) {
            candidates += static_cast<int>(A->run_list[j].size());
            tallied += static_cast<int>(T.run_list[j].size());
        }
        // The early try needs every node at its maximum, the master and the minimums covered, and
        // enough candidates since the last try. With 16 candidates at the first try, the second
        // waits for 64.
        if (tries == 0 || tallied < most || candidates < next_try || A->master > 0 || A->worker > 0) continue;
        // A first try when the need is covered, one more with four times the candidates.
        next_try = 4 * candidates;
        tries--;
        // The search must walk the machines in this very order for the shortcut to give the same
        // choice as a full scan. The pointer is reset right after the call, as it points to a
        // local list.
        scan_walk_ = &walk;
        int first = placedOnFirstTry(s, A);
        scan_walk_ = nullptr;
        if (first == -2) tries = 0;
        if (first == 0) {
            for (int j = 0; j < n; j++)
                if (!busy[j].empty()) Slot::order_insert_all(&A->slot_list[j], busy[j]);
            return 0;
        }
    }
    for (int j = 0; j < n; j++)
        if (!busy[j].empty()) Slot::order_insert_all(&A->slot_list[j], busy[j]);
    for (int j = 0; j < n; j++) {
        if (rules) {
            // With start rules the filter builds F's list from A's. Without them F gets all
            // candidates, moved when nothing reads A's list again and copied when the preemption
            // fallback still needs it.
            ChkStartExpression(s, A, &F, j);
        } else if (!preempts(s)) {
            // F takes the candidates over; only placement by preemption reads A's list again.
            F.run_list[j] = std::move(A->run_list[j]);
            A->run_list[j].clear();
        } else {
            for (auto &a : A->run_list[j]) {
                auto c = std::make_unique<Machine_Allocation>();
                c->machine = a->machine;
                c->max_tasks = a->max_tasks;
                F.run_list[j].push_back(std::move(c));
            }
        }
    }
    if (A->master > 0 || A->worker > 0) {
        // Too few free machines even before levels are considered, so the set search is skipped;
        // the preemption fallback below still gets its turn.
        rc = -2;
    } else {
        F.master = A->master;
        F.worker = A->worker;
        scan_walk_ = &walk;
        rc = schedule_by_disjset(s, &F, B);
        scan_walk_ = nullptr;
    }
    dprintfx(D_FULLDEBUG, 0,
             "Gang::schedule_by_nodes:return code after schedule_by_disjset=%d, best possible mpl= %d\n", rc,
             F.mpl_id);
    if (rc >= 0) {
        A->mpl_id = F.mpl_id;
        A->master = F.master;
        for (int j = 0; j < n; j++) {
            A->run_list[j] = std::move(F.run_list[j]);
            A->cpu_list[j] = F.cpu_list[j];
        }
        gang::freeSlots(&F);
        return rc;
    }
    // Not on free levels: by preempting running steps of the classes this one may preempt.
    if (preempts(s)) {
        int pr = preemptFallback(s, A, B, backfills, 0);
        if (pr >= 0) {
            gang::freeSlots(&F);
            return pr;
        }
    }
    // Not now: the machines free now, and when the others free up.
    for (int j = 0; j < n; j++) {
        // A now reports the counted machines in place of all the candidates. Those in F's chain
        // passed the scan but are taken at the best level, so each moves from the free list to the
        // slots: with m1, m2, m3 counted and m2 free at 900, m1 and m3 stay and m2 becomes a slot.
        A->run_list[j] = std::move(T.run_list[j]);
        Slot *next = nullptr;
        for (Slot *sl = F.slot_list[j]; sl; sl = next) {
            next = sl->next;
            // The slot is cut from F's chain before it is put into A's, and its successor is saved
            // first because the insert relinks it. An older slot for the same machine is deleted
            // so that it does not appear twice.
            sl->next = nullptr;
            A->run_list[j].erase(std::remove_if(A->run_list[j].begin(), A->run_list[j].end(),
                                                [&](auto &a) { return a->machine == sl->machine; }),
                                 A->run_list[j].end());
            Slot::find_delete(&A->slot_list[j], sl->machine);
            sl->order_insert(&A->slot_list[j]);
        }
        // The slots belong to A now. Without this reset, freeSlots at the end would delete them a
        // second time.
        F.slot_list[j] = nullptr;
        int count = 0;
        for (Slot *sl = A->slot_list[j]; sl; sl = sl->next) count++;
        A->num_slot[j] = count;
    }
    if (F.mpl_id >= 0) A->mpl_id = F.mpl_id;
    dprintfx(
        D_FULLDEBUG, 0,
        "Gang::schedule_by_nodes: failed with return code=%d, number of possible nodes=%d, best mpl=%d\n", rc,
        n > 0 ? static_cast<int>(A->run_list[0].size()) : 0, A->mpl_id);
    gang::freeSlots(&F);
    return rc;
}

int Gang::schedule_by_blocking(cmStep *s, Accumulator *A, int fabric, Backfill *B,
                               std::vector<Backfill *> &backfills) {
    (void)fabric;
    (void)backfills;
    // Places a step by tasks rather than by nodes, for packing as well as blocking. It works out
    // how many tasks each eligible machine could start, goes on to the set search just when the
    // sum covers the step, and falls back on preemption. Only the first node requirement is used.
    const char *who =
        "int Gang::schedule_by_blocking(cmStep*, Accumulator*, int, Backfill*, UiList<Backfill>&)";
    std::vector<Node *> nodes = gang::nodesOf(s);
    if (nodes.empty() || s->step_vector.empty() || !s->step_vector[0]) return -4;
    Node *node = nodes[0];
    int T = node->minInstances;
    // A packed step (kind 1) has no use for the factor; for any other kind the tasks cannot be
    // dealt out without one.
    if (gang::blockingKind(s) != 1 && gang::blockingFactor(s) < 1) {
        dprintfx(D_ALWAYS, 0,
                 "Gang::schedule_by_blocking: step %s has a blocking factor of %d; it cannot be placed.\n",
                 s->id().c_str(), gang::blockingFactor(s));
        return -4;
    }
    int room = 0;
    for (cmMachine *m : servers()) {
        gang::lockMachine(m, who);
        if (s->step_vector[0]->test(m->index) && m->recovery_initiators == 0 && check_machine(s, m) == 0) {
            RunClassRec *rc = nullptr;
            for (auto &e : m->runclasspath)
                if (e.second->class_rec == s->class_rec) rc = e.second;
            // The room is the smaller of what the class and the starters leave. A class maximum of
            // 6 with 2 in use leaves 4, and 8 starters with 5 in use leave 3, so the machine
            // offers 3. A machine that does not run the step's class offers none.
            int max_tasks = rc ? std::min(rc->max_count - rc->count.getVirtual(),
                                          m->max_starters - m->tasks_running.getVirtual())
                               : 0;
            if (max_tasks > 0) {
                auto a = std::make_unique<Machine_Allocation>();
                a->machine = m;
                a->max_tasks = max_tasks;
                A->run_list[0].push_back(std::move(a));
                room += max_tasks;
            }
        }
        gang::unlockMachine(m, who);
    }
    // The top dog learns when blocks free up on the busy machines.
    if (B) {
        for (auto &a : A->run_list[0]) a->machine->top_dog_inits_at_delay_time = a->max_tasks;
        // A packed step can use a single task's worth of room, so its block size is 1; a blocked
        // one gains nothing until a whole block is free.
        get_future_machine_slots(A, s, node, gang::blockingKind(s) == 1 ? 1 : gang::blockingFactor(s));
    }
    int rc = -2;
    if (room >= T) {
        A->worker = T;
        rc = schedule_by_disjset(s, A, B);
    }
    if (rc < 0 && preempts(s)) {
        int pr = preemptFallback(s, A, B, backfills, 0);
        if (pr >= 0) return pr;
    }
    // Tells the caller how many tasks the machines could have started altogether, in place of the
    // count a failed search left behind.
    if (rc < 0) A->setTaskCount(room);
    return rc;
}

int Gang::schedule_by_hostlist(cmStep *s, Accumulator *A, int fabric, Backfill *B,
                               std::vector<Backfill *> &backfills) {
    (void)fabric;
    // Places a step on the machines its host list names, entry by entry. A wrong entry makes the
    // whole step unplaceable with -4; a named machine that is merely busy leads to -2, and then
    // preemption may still help. The search chooses the level among the named machines, not other
    // machines.
    const char *who =
        "int Gang::schedule_by_hostlist(cmStep*, Accumulator*, int, Backfill*, UiList<Backfill>&)";
    std::vector<Node *> nodes = gang::nodesOf(s);
    int n = static_cast<int>(nodes.size());
    bool immediate = (s->step_flags & Step::IMMEDIATE) != 0;
    // Explanations go to an immediate step only: it is told why it did not start.
    auto explain = [&](int number, const char *fmt, const char *a1, const char *a2) {
        if (!immediate) return;
        string m;
        dprintfToBuf(m, D_NLS | D_ALWAYS, 30, number, fmt, dprintf_command(), a1, a2);
        s->negotiator_messages += m;
    };
    // Before any machine is looked at: the step's consumables must be resolvable on the cluster
    // at all, every floating resource counted free.
    if (ZvCluster *cl = ZvConfig::this_cluster) {
        const unsigned long long cons = D_RESOURCE | D_FULLDEBUG;
        const string sid = s->id();
        const char *id = sid.c_str();
        cl->initFuture();
        dprintfx(cons, 0, "CONS %s: called initFuture for step %s\n", who, id);
        cl->initResolveResources();
        dprintfx(cons, 0, "CONS %s: called initResolveResources for step %s\n", who, id);
        int resolved = 0;
        for (Node *node : nodes) {
            resolved += cl->resolveResources(node, ClusterResources::WHEN_IDEAL, nullptr, 0, 0);
            dprintfx(cons, 0,
                     "CONS %s: called resolveResources IDEAL on cluster for step %s. allResolved=%d\n", who,
                     id, resolved);
        }
        // What the check set aside is not a use: the placement below resolves afresh.
        cl->initResolveResources();
        // Preempting frees nothing of a total the cluster does not have.
        if (resolved < 0) return -4;
    }
    // Each node takes its instances from its first host-list entry on (the entries after the
    // former node's when none is set).
    bool usable = true;
    // Carried over from node to node. If node 0 starts at entry 0 and wants 2 machines, it takes
    // entries 0 and 1, and a node 1 without an index of its own goes on with entry 2.
    int next_host = 0;
    std::vector<cmMachine *> listed = servers();
    for (int j = 0; j < n; j++) {
        Node *node = nodes[j];
        int want = node->minInstances;
        if (node->hostlist_index >= 0) next_host = node->hostlist_index;
        for (int k = 0; k < want && next_host < s->host_list.size(); k++, next_host++) {
            const char *host = s->host_list[next_host].c_str();
            cmMachine *m = cmMachine::find(host);
            if (!m) {
                explain(11,
                        "%s: 2544-860 Machine %s in hostlist is not in the cluster when Step %s is being "
                        "considered.\n",
                        host, s->id().c_str());
                // One bad entry settles the answer, but the walk goes on so that an immediate step
                // hears about the other bad entries too.
                usable = false;
                continue;
            }
            gang::lockMachine(m, who);
            if (std::find(listed.begin(), listed.end(), m) == listed.end()) {
                explain(
                    12,
                    "%s: 2544-861 Machine %s in hostlist is unavailable when Step %s is being considered.\n",
                    m->name().c_str(), s->id().c_str());
                usable = false;
            } else if (s->cm_job && s->cm_job->isInteractive() && m->machine_mode() == "batch") {
                dprintfx(D_NEGOTIATE, 0, "Interactive step %s cannot run on machine %s, mode is %s\n",
                         s->id().c_str(), m->name().c_str(), m->machine_mode().c_str());
                explain(25, "%s: 2544-875 Interactive step cannot run on machine %s, machine mode is %s.\n",
                        m->name().c_str(), m->machine_mode().c_str());
                usable = false;
            } else if (s->cm_job && !s->cm_job->isInteractive() && m->machine_mode() == "interactive") {
                dprintfx(D_NEGOTIATE, 0, "Batch step %s cannot run on machine %s, mode is %s\n",
                         s->id().c_str(), m->name().c_str(), m->machine_mode().c_str());
                usable = false;
            }
            // The flag is not reset between entries, so after a bad one the later machines are
            // checked for their own faults but no longer for resources. The lock has to be given
            // back on this path as well.
            if (!usable) {
                gang::unlockMachine(m, who);
                continue;
            }
            // A machine with recovery initiators counts as busy without its resources being
            // checked. For the top dog it can still get a slot below.
            int r = m->recovery_initiators != 0 ? -1
                    : B                         ? check_resources(s, node, m)
                                                : check_backfill_resources(s, node, m, backfills);
            if (r == 0 && hasAdapters(s) && check_adapter_usage(s, m, node, 1, 2) <= 0) {
                explain(17, "%s: 2544-867 Machine %s does not have free adapter to run the Step %s.\n",
                        m->name().c_str(), s->id().c_str());
                r = -1;
            }
            if (r == 0) {
                auto a = std::make_unique<Machine_Allocation>();
                a->machine = m;
                A->run_list[j].push_back(std::move(a));
                A->incrementTaskCount(instanceInitiators(node));
            } else if (B) {
                if (Slot *slot = update_busy_list(B, s, node, m)) {
                    slot->order_insert(&A->slot_list[j]);
                    A->num_slot[j]++;
                }
            }
            gang::unlockMachine(m, who);
        }
    }
    // Comes before the preemption fallback on purpose: no preemption makes an unknown, unavailable
    // or wrongly set machine usable.
    if (!usable) return -4;
    int rc = 0;
    for (int j = 0; j < n; j++)
        if (static_cast<int>(A->run_list[j].size()) < nodes[j]->minInstances) rc = -2;
    if (rc == 0) rc = schedule_by_disjset(s, A, B);
    if (rc < 0 && preempts(s)) {
        // The last argument, 1 here and 0 in the other two strategies, says that the machines are
        // fixed by the step.
        int pr = preemptFallback(s, A, B, backfills, 1);
        if (pr >= 0) return pr;
    }
    return rc;
}

// Works on copies in P, so a negative result leaves A exactly as the caller had it and the caller
// can go on to report what is free. On success the level, machines and columns replace those in A.
int Gang::preemptFallback(cmStep *s, Accumulator *A, Backfill *B, std::vector<Backfill *> &backfills,
                          int fixed_machines) {
    // The machines free now, as the caller found them; the placement replaces them on success.
    Accumulator P(static_cast<int>(A->run_list.size()));
    for (size_t j = 0; j < A->run_list.size(); j++)
        for (auto &a : A->run_list[j]) {
            // Allocations have a single owner, so each is made anew, and just the machine is
            // carried over, not the task counts.
            auto c = std::make_unique<Machine_Allocation>();
            c->machine = a->machine;
            P.run_list[j].push_back(std::move(c));
        }
    int rc = schedule_by_preempt_disjset(s, &P, B, backfills, fixed_machines);
    dprintfx(D_NEGOTIATE, 0, "Gang: step %s placed by preemption returned %d\n", s->id().c_str(), rc);
    if (rc < 0) return rc;
    A->mpl_id = P.mpl_id;
    for (size_t j = 0; j < A->run_list.size(); j++) {
        A->run_list[j] = std::move(P.run_list[j]);
        A->cpu_list[j] = P.cpu_list[j];
    }
    // The step has its place now, so the times at which busy machines would free up are of no more
    // use; the chains are deleted and their counts set to 0.
    gang::freeSlots(A);
    return rc;
}
