/*
 * Keeps the books of one node set: which machines belong, how many time-slice levels they share
 * and how many CPU columns are free at each level. After set_reset_data the members must be
 * counted again through set_node_update, which leaves a raised level count pending in the new_
 * fields until update_mpl_counts hands it to the counted machines. Step starts and ends move the
 * counts through set_mpl_update, and merging and bisecting are built from the same add and delete
 * operations. set_preemptable_create stands apart: it lists the running steps that a waiting step
 * may displace.
 */
#include "Gdisjset.h"

#include <algorithm>
#include <atomic>

#include "ClassRec.h"
#include "Gang.h"
#include "GangHelpers.h"
#include "cm.h"
#include "cmMachine.h"
#include "cmStep.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "log/dprintf.h"
#include "model/job/Node.h"
#include "model/job/StepVars.h"
#include "model/machine/GangSchedulingMatrix.h"
#include "model/machine/NodeSchedule.h"

namespace {
std::atomic<int> next_set_id{1};

// Null when there is no central object or its scheduler is not a Gang, so each use has to test the
// result.
Gang *theGang() {
    cm *c = cm::thecm;
    return c ? dynamic_cast<Gang *>(c->getScheduler()) : nullptr;
}
int width() {
    Gang *g = theGang();
    return g ? g->NumberOfBits : 32;
}
// A machine's levels decide its adapter check in the steps' machine maps: maps shared in the
// cycle are made again.
void levelsChanged() {
    if (Gang *g = theGang()) g->forgetSharedMaps();
}
string vecText(const BitVector &v) { return static_cast<string>(v); }

// A vector of the new size holding the old one's members.
void resize(BitVector &v, int bits) {
    if (v.size() >= bits) return;
    BitVector n(bits);
    n |= v;
    v = n;
}

cmMachine *machineAt(int i) { return cm::thecm ? cm::thecm->machineAt(i) : nullptr; }
}  // namespace

// A set kept in a container sorted by this must be taken out before set_avail_mpl, set_nodes or
// set_class_domain changes, and put back afterwards. A set free at level 0 with five nodes sorts
// ahead of one free at level 1 with two.
bool Gdisjset::Order::operator()(const Gdisjset *a, const Gdisjset *b) const {
    if (a->set_avail_mpl != b->set_avail_mpl) return a->set_avail_mpl < b->set_avail_mpl;
    if (a->set_nodes != b->set_nodes) return a->set_nodes < b->set_nodes;
    if (a->set_class_domain != b->set_class_domain) return a->set_class_domain < b->set_class_domain;
    return a->set_id < b->set_id;
}

// The set holds one reference to its matrix from the start, and the destructor gives it back.
Gdisjset::Gdisjset(int bits)
    : set_id(next_set_id++), set_node_vec(bits), set_counted_vec(bits), set_mpl_cpus(1, 0) {
    Gang *g = theGang();
    ZvCluster *c = ZvConfig::this_cluster;
    set_matrix = new GangSchedulingMatrix(c ? c->gang_matrix_param : 0, g ? g->created() : 0);
    set_matrix->get_ref(nullptr);
}

Gdisjset::~Gdisjset() {
    if (set_matrix) set_matrix->rel_ref(nullptr);
}

void Gdisjset::grow(bool keep_counted) {
    Gang *g = theGang();
    cm *c = cm::thecm;
    if (g && c && set_node_vec.size() < c->machineCount()) g->raiseWidth(c->machineCount());
    int w = width();
    resize(set_node_vec, w);
    // A new cycle forgets which machines were counted but keeps the members. The fresh vector is
    // at least as long as the member vector, which set_node_update may have made longer than the
    // scheduler's width.
    if (keep_counted)
        resize(set_counted_vec, w);
    else
        set_counted_vec = BitVector(std::max(w, set_node_vec.size()));
}

// With set_max_mpl_cnt back at 0, the first machine counted adds no free columns by itself: one
// with three levels only sets the pending count to 3, and update_mpl_counts then adds its levels 0
// to 2.
void Gdisjset::set_reset_data() {
    set_avail_mpl = new_set_avail_mpl = 1;
    set_cur_mpl_cnt = new_cur_mpl_cnt = set_max_mpl_cnt = new_max_mpl_cnt = 0;
    set_cpus = set_nodes = set_node_cnt = 0;
    std::fill(set_mpl_cpus.begin(), set_mpl_cpus.end(), 0);
    grow(false);
}

// The level to is not included, so ranges that follow each other never count a level twice.
void Gdisjset::addFree(cmMachine *m, int from, int to) {
    if (static_cast<int>(set_mpl_cpus.size()) < to) set_mpl_cpus.resize(to, 0);
    for (int l = from; l < to; l++) set_mpl_cpus[l] += m->freeGangColumns(l);
}

void Gdisjset::set_node_add(cmMachine *m, bool update) {
    const char *who = "void Gdisjset::set_node_add(cmMachine*, Boolean)";
    dprintfx(D_MACHINE, 0, "%s: Add machine %s (index=%d) to set %d.\n", who, m->name().c_str(), m->index,
             set_id);
    grow(true);
    NodeSchedule *row = m->nodeSchedule();
    set_matrix->addNode(m, row);
    set_node_update(m, update);
}

// A machine with fewer levels than the set is raised at once. One with more only leaves its count
// pending, since the machines counted earlier have to be raised with it. The caller holds the
// machine's lock.
void Gdisjset::set_node_update(cmMachine *m, bool update) {
    const char *who = "void Gdisjset::set_node_update(cmMachine*, Boolean)";
    resize(set_node_vec, m->index + 1);
    resize(set_counted_vec, m->index + 1);
    set_node_vec.set(m->index);
    set_counted_vec.set(m->index);
    int a = m->getLowestAvailableMPL();
    if (a < set_avail_mpl && a < new_set_avail_mpl) new_set_avail_mpl = a;
    if (m->max_mpl_cnt > set_max_mpl_cnt) {
        if (new_max_mpl_cnt < m->max_mpl_cnt) new_max_mpl_cnt = m->max_mpl_cnt;
    } else if (m->max_mpl_cnt < set_max_mpl_cnt) {
        m->max_mpl_cnt = set_max_mpl_cnt;
        levelsChanged();
    }
    int c = m->currentMPL();
    if (c > set_cur_mpl_cnt) {
        if (new_cur_mpl_cnt < c) new_cur_mpl_cnt = c;
    } else if (c < set_cur_mpl_cnt) {
        m->setCurrentMPL(set_cur_mpl_cnt);
    }
    set_cpus += m->max_smp_tasks;
    set_node_cnt++;
    // Only the levels the set has now are counted. When a set of two levels takes a machine of
    // three, levels 0 and 1 are added here, and update_mpl_counts adds level 2 for the counted
    // machines, this one included.
    addFree(m, 0, set_max_mpl_cnt);
    set_avail_mpl = new_set_avail_mpl;
    set_nodes = set_node_cnt;
    if (update && (new_max_mpl_cnt != set_max_mpl_cnt || new_cur_mpl_cnt != set_cur_mpl_cnt)) {
        // update_mpl_counts locks the counted machines in turn, this one among them, so the lock
        // is given up first. The machine may change meanwhile, so the caller must not rely on what
        // it read before the call.
        gang::unlockMachine(m, who);
        update_mpl_counts();
        gang::lockMachine(m, who);
    }
}

// Walks the counted machines, not all members. A member still to be counted gets its levels from 0
// upwards in set_node_update, so adding its new levels here would count them twice.
void Gdisjset::update_mpl_counts() {
    const char *who = "void Gdisjset::update_mpl_counts()";
    dprintfx(D_FULLDEBUG, 0,
             "%s: set_max_mpl_cnt=%d, new_max_mpl_cnt=%d, set_cur_mpl_cnt=%d, new_cur_mpl_cnt=%d\n", who,
             set_max_mpl_cnt, new_max_mpl_cnt, set_cur_mpl_cnt, new_cur_mpl_cnt);
    for (int i = set_counted_vec.next_one(0); i >= 0; i = set_counted_vec.next_one(i + 1)) {
        cmMachine *m = machineAt(i);
        if (!m) continue;
        gang::lockMachine(m, who);
        if (m->max_mpl_cnt != new_max_mpl_cnt) levelsChanged();
        m->max_mpl_cnt = new_max_mpl_cnt;
        m->setCurrentMPL(new_cur_mpl_cnt);
        // set_max_mpl_cnt must still hold the old count here, which is why it is assigned after
        // the loop. Going from 2 to 3 levels adds level 2 for each machine; an earlier assignment
        // would leave the later machines an empty range.
        addFree(m, set_max_mpl_cnt, new_max_mpl_cnt);
        gang::unlockMachine(m, who);
    }
    set_max_mpl_cnt = new_max_mpl_cnt;
    set_cur_mpl_cnt = new_cur_mpl_cnt;
    // A new empty set compares as free at level 1 until a node free at 0 is counted.
    if (set_avail_mpl > set_max_mpl_cnt && set_max_mpl_cnt > 0) set_avail_mpl = new_set_avail_mpl;
}

// With update false the larger counts stay pending, so the level change is handed out once at the
// end, when no machine lock from this loop is held.
void Gdisjset::set_node_add(const std::vector<cmMachine *> &machines) {
    const char *who = "void Gdisjset::set_node_add(UiList<cmMachine>*)";
    for (cmMachine *m : machines) {
        gang::lockMachine(m, who);
        set_node_add(m, false);
        gang::unlockMachine(m, who);
    }
    if (new_max_mpl_cnt != set_max_mpl_cnt || new_cur_mpl_cnt != set_cur_mpl_cnt) update_mpl_counts();
}

void Gdisjset::set_node_add(const BitVector &nodes) {
    std::vector<cmMachine *> ms;
    for (int i = nodes.next_one(0); i >= 0; i = nodes.next_one(i + 1))
        if (cmMachine *m = machineAt(i)) ms.push_back(m);
    set_node_add(ms);
}

// If levels 0 to 2 are in use and full, the answer is 3, the first level not yet opened.
int Gdisjset::lowestFreeLevel() const {
    for (int l = 0; l < set_cur_mpl_cnt && l < static_cast<int>(set_mpl_cpus.size()); l++)
        if (set_mpl_cpus[l] > 0) return l;
    return set_cur_mpl_cnt;
}

// The columns taken back are those the machine has free now, so the caller holds its lock and its
// row must agree with what the set has counted.
void Gdisjset::set_node_delete(cmMachine *m) {
    const char *who = "void Gdisjset::set_node_delete(cmMachine*)";
    dprintfx(D_MACHINE, 0, "%s: Delete machine %s (index=%d) from set %d.\n", who, m->name().c_str(),
             m->index, set_id);
    if (set_node_vec.test(m->index)) {
        set_cpus -= m->max_smp_tasks;
        set_node_cnt--;
        bool emptied = false;
        for (int l = 0; l < m->max_mpl_cnt && l < static_cast<int>(set_mpl_cpus.size()); l++) {
            int f = m->freeGangColumns(l);
            if (f > 0) set_mpl_cpus[l] -= f;
            // Only a lowest level left without columns moves up. With free columns {1, 3}, a
            // machine with one free at level 0 and two at level 1 leaves {0, 1}, and the lowest
            // free level goes from 0 to 1.
            if (set_mpl_cpus[l] < 1 && l == set_avail_mpl) emptied = true;
        }
        set_node_vec.clear(m->index);
        // The lowest level that still has a free column, or the level count without one.
        if (emptied) new_set_avail_mpl = lowestFreeLevel();
    }
    set_matrix->removeNode(m->name());
    set_avail_mpl = new_set_avail_mpl;
    set_nodes = set_node_cnt;
}

// The sign of nodes tells a start from an end. With four free columns at each of three opened
// levels, (0, -4, -2) empties level 0 and moves the lowest free level to 1, and (0, 4, 2) moves it
// back to 0. With nodes at 0 the lowest free level stays.
void Gdisjset::set_mpl_update(int level, int cpus, int nodes) {
    new_set_avail_mpl = set_avail_mpl;
    if (level < 0) return;
    if (static_cast<int>(set_mpl_cpus.size()) <= level) set_mpl_cpus.resize(level + 1, 0);
    set_mpl_cpus[level] += cpus;
    if (nodes < 0) {
        // A step placed above the levels in use opens them up to its own: level 2 makes the count
        // 3, which update_mpl_counts passes to the machines below.
        if (level >= set_cur_mpl_cnt) new_cur_mpl_cnt = level + 1;
        // The lowest level that still has a free column: the tree is ordered by it.
        if (set_mpl_cpus[level] <= 0 && level == set_avail_mpl) {
            for (int l = level + 1; l < new_cur_mpl_cnt; l++)
                if (l < static_cast<int>(set_mpl_cpus.size()) && set_mpl_cpus[l] > 0) {
                    new_set_avail_mpl = l;
                    break;
                }
        }
    } else if (nodes > 0 && level < new_set_avail_mpl) {
        new_set_avail_mpl = level;
    }
    set_avail_mpl = new_set_avail_mpl;
    if (new_cur_mpl_cnt != set_cur_mpl_cnt) update_mpl_counts();
    dprintfx(D_FULLDEBUG, 0, "%s: new_set_avail_mpl=%d, set_cur_mpl_cnt=%d, set_mpl_cpus[%d]=%d\n",
             "void Gdisjset::set_mpl_update(int, int, int)", new_set_avail_mpl, set_cur_mpl_cnt, level,
             set_mpl_cpus[level]);
}

// The machines end up in both sets, so the caller has to discard the other one to keep sets
// disjoint. The two must share no node beforehand, or its CPUs and columns would be counted twice.
void Gdisjset::set_merge(Gdisjset *other) {
    const char *who = "void Gdisjset::set_merge(Gdisjset*)";
    dprintfx(D_FULLDEBUG, 0, "%s: this set %d: %s\n", who, set_id, vecText(set_node_vec).c_str());
    dprintfx(D_FULLDEBUG, 0, "%s: in set %d: %s\n", who, other->set_id, vecText(other->set_node_vec).c_str());
    set_node_add(other->set_node_vec);
    dprintfx(D_FULLDEBUG, 0, "%s: after merge: set_id=%d: %s\n", who, set_id, vecText(set_node_vec).c_str());
}

// The caller owns the returned set. Members leave this set before the new one adds them, and each
// machine's lock is let go before the new set takes it again. This set's node count changes, and
// with it its place in the tree.
Gdisjset *Gdisjset::set_bisect(const BitVector &part) {
    const char *who = "Gdisjset* Gdisjset::set_bisect(BitVector*)";
    dprintfx(D_FULLDEBUG, 0, "%s: Before: set_id=%d: %s\n", who, set_id, vecText(set_node_vec).c_str());
    int n = std::min(set_node_vec.size(), part.size());
    for (int i = 0; i < n; i++) {
        if (!set_node_vec.test(i) || !part.test(i)) continue;
        cmMachine *m = machineAt(i);
        if (!m) continue;
        gang::lockMachine(m, who);
        set_node_delete(m);
        gang::unlockMachine(m, who);
    }
    Gdisjset *s = new Gdisjset(width());
    s->set_class_domain = set_class_domain;
    s->set_node_add(part);
    dprintfx(D_FULLDEBUG, 0, "%s: After - original set %d: %s\n", who, set_id, vecText(set_node_vec).c_str());
    dprintfx(D_FULLDEBUG, 0, "%s: After - new set %d: %s\n", who, s->set_id,
             vecText(s->set_node_vec).c_str());
    return s;
}

// The path is kept sorted by this, so the fields read here must not change while a step is in it.
// step_cnt settles what is still equal at the end.
bool Gdisjset::step_preempt_prio_compare(const cmStep *a, const cmStep *b) {
    if ((a->gang_preempt_type == 0) != (b->gang_preempt_type == 0)) return a->gang_preempt_type == 0;
    if ((a->use_pre == 0) != (b->use_pre == 0)) return a->use_pre == 0;
    if (a->bias != b->bias) return a->bias < b->bias;
    if (a->preempts != b->preempts) return a->preempts < b->preempts;
    if (a->last_preempt_time != b->last_preempt_time) return a->last_preempt_time < b->last_preempt_time;
    return a->step_cnt < b->step_cnt;
}

// Gathers candidates node by node under each machine's lock. The old list is cleared before the
// first return, so a class without rules leaves an empty list and not a stale one.
void Gdisjset::set_preemptable_create(cmStep *waiting, const BitVector &nodes, int mode) {
    const char *who = "void Gdisjset::set_preemptable_create(cmStep*, BitVector*, int)";
    const char *pre = "Gang::Gdisjset:set_preemptable_create: ";
    preemptable_steppath.clear();
    preempt_all_steps = 0;
    ClassRec *cls = waiting->class_rec;
    if (!cls || cls->preempt_rules.empty()) return;
    // The need: machines for a step laid out by nodes, tasks for one whose tasks are counted.
    StepVars *sv = waiting->stepVars();
    bool by_tasks = waiting->hasTaskGeometry() || (sv && sv->blocking != 0);
    int need = 0;
    // (A step of counted tasks names them as its node's instances.)
    for (Node *n : gang::nodesOf(waiting)) need += by_tasks ? n->minInstances : n->maxInstances;
    // An allclasses rule anywhere in the list overrides the rules by class, which are then not
    // looked at.
    const ClassRec::PreemptClassRec *all = nullptr;
    for (const ClassRec::PreemptClassRec &e : cls->preempt_rules)
        if (e.name == "allclasses") {
            all = &e;
            break;
        }
    // Runs with a machine's lock held and takes the step's lock inside it, so the order is machine
    // first, step second.
    auto take = [&](cmStep *r, int type) {
        r->gang_preempt_type = type;
        if (type == 0) preempt_all_steps++;
        dprintfx(D_LOCKING, 0, "%s: Attempting to lock Step %s for read, value = %d\n", who, r->id().c_str(),
                 1);
        r->contextReadLock();
        dprintfx(D_LOCKING, 0, "%s: Got Step read lock, value = %d\n", who, 1);
        int have;
        if (!by_tasks) {
            have = static_cast<int>(r->run().counted_mach.size());
            dprintfx(D_FULLDEBUG, 0, "%srunning_step->num_nodes = %d\n", pre, have);
            dprintfx(D_FULLDEBUG, 0, "%smax_req_nodes = %d\n", pre, need);
        } else {
            have = r->num_cpus;
            dprintfx(D_FULLDEBUG, 0, "%srunning_step->num_cpus = %d\n", pre, have);
            dprintfx(D_FULLDEBUG, 0, "%smax_req_tasks = %d\n", pre, need);
        }
        // A step at least as large as the need comes first, the closest first; a smaller one by
        // its shortfall over the whole need.
        r->bias = have >= need ? have - need : (need - have) * need;
        dprintfx(D_LOCKING, 0, "%s: Releasing lock on Step %s , value = %d\n", who, r->id().c_str(), 0);
        r->contextUnLock();
        // The type and the bias must be final before this search, as the comparison reads both.
        // With a need of 3, sizes 3, 5, 2 and 7 give a bias of 0, 2, 3 and 4.
        auto at = std::lower_bound(preemptable_steppath.begin(), preemptable_steppath.end(), r,
                                   &Gdisjset::step_preempt_prio_compare);
        preemptable_steppath.insert(at, r);
        dprintfx(D_FULLDEBUG, 0, "%sadd preemptable step %s with bias %d\n", pre, r->id().c_str(), r->bias);
    };
    for (int i = nodes.next_one(0); i >= 0; i = nodes.next_one(i + 1)) {
        cmMachine *m = machineAt(i);
        if (!m) continue;
        gang::lockMachine(m, who);
        std::vector<cmStep *> here;
        for (cmStep *r : m->assigned_steps)
            if (r != waiting && r->state_code == Step::STATE_RUNNING) here.push_back(r);
        std::sort(here.begin(), here.end(), [](cmStep *a, cmStep *b) { return a->step_cnt < b->step_cnt; });
        if (!here.empty() && m->unpreemptable_running == 0) {
            for (cmStep *r : here) {
                dprintfx(D_FULLDEBUG, 0, "%srunning step %s on machine %s\n", pre, r->id().c_str(),
                         m->name().c_str());
                if (r->mplID() < 0) {
                    dprintfx(D_FULLDEBUG, 0, "%sskip preeempted step %s\n", pre, r->id().c_str());
                    continue;
                }
                // A step that spans several of the nodes is met on each of them; taking it again
                // would also count it twice in preempt_all_steps.
                if (std::find(preemptable_steppath.begin(), preemptable_steppath.end(), r) !=
                    preemptable_steppath.end()) {
                    dprintfx(D_FULLDEBUG, 0, "%srunning step %s already on preemptable_steppath\n", pre,
                             r->id().c_str());
                    continue;
                }
                if (all) {
                    if (r->class_rec == cls) continue;
                    dprintfx(D_FULLDEBUG, 0,
                             "%sallclasses is TRUE and running_step not same class as cm_step\n", pre);
                    if (mode == 1) {
                        dprintfx(D_FULLDEBUG, 0, "%sto add ALLs and ENOUGHs\n", pre);
                        take(r, all->type);
                    } else if (mode == 0 && all->type == 0) {
                        dprintfx(D_FULLDEBUG, 0, "%sto add only ALLs and ALL{allclasses} was specified\n",
                                 pre);
                        take(r, 0);
                    }
                    continue;
                }
                dprintfx(D_FULLDEBUG, 0, "%sallclasses is FALSE\n", pre);
                for (const ClassRec::PreemptClassRec &e : cls->preempt_rules) {
                    // A rule without a class record matches nothing. In mode 1 the first match
                    // decides the type; in mode 0 the search goes on past other types to a type 0
                    // rule for the same class.
                    if (!e.cls || e.cls != r->class_rec) continue;
                    dprintfx(D_FULLDEBUG, 0, "%srunning_step class matches one in preempt_rec list\n", pre);
                    if (mode == 1) {
                        dprintfx(D_FULLDEBUG, 0, "%sto add ALLs and ENOUGHs\n", pre);
                        take(r, e.type);
                        break;
                    }
                    if (mode == 0 && e.type == 0) {
                        dprintfx(D_FULLDEBUG, 0, "%sto add only ALLs\n", pre);
                        take(r, 0);
                        break;
                    }
                }
            }
        }
        gang::unlockMachine(m, who);
    }
    if (dprintf_flag_is_set(D_NEGOTIATE)) {
        dprintfx(D_NEGOTIATE, 0, "%spreemptable_steppath contains %d steps:\n", pre,
                 static_cast<int>(preemptable_steppath.size()));
        for (cmStep *r : preemptable_steppath)
            dprintfx(D_NEGOTIATE, 0, "\t%s  type(%d) use_pre(%d) bias(%d) preempts(%d) time(%d)\n",
                     r->id().c_str(), r->gang_preempt_type, r->use_pre, r->bias, r->preempts,
                     r->last_preempt_time);
    }
    dprintfx(D_FULLDEBUG, 0, "%snumber of ALL steps is %d\n", pre, preempt_all_steps);
}
