/*
 * Ranks the preemption candidates of one waiting step. The constructor wraps them in StepPosition
 * records, compares the step's needs with the virtual counts of its user, group, schedd machine
 * and cluster resources, and adds a ValueSorter per obstacle plus two unconditional ones. sort()
 * lets the sorters order their own copies of the same pointers, then merges these orders by random
 * draws, with the shared taken flag placing each candidate once. The result overwrites the
 * caller's vector, which must outlive the object and not shrink between construction and sort().
 */
#include "JobSortHeuristic.h"

#include <algorithm>
#include <cstring>

#include "GroupRec.h"
#include "JobStartPreemptCollection.h"
#include "LimitRec.h"
#include "ResourceUpdatingContainer.h"
#include "UserRec.h"
#include "cmMachine.h"
#include "cmStep.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "log/dprintf.h"
#include "model/job/Node.h"
#include "model/job/Task.h"
#include "model/machine/ZvResource.h"
#include "thread/ZvClock.h"

namespace {
// Widens to long long before multiplying, so large steps do not wrap in int. Nodes of 2 instances
// with 4 initiators and 1 instance with 3 give 8 + 3 = 11; a step without a node list counts 0.
long long taskCount(cmStep *s) {
    long long n = 0;
    if (!s->nodes) return 0;
    UiLink<Node> *nc = nullptr;
    for (Node *node = s->getFirstNode(nc); node; node = s->nodes->next(nc))
        n += static_cast<long long>(node->maxInstances) * node->initiatorCount(0);
    return n;
}

// Supplies a candidate's value to the NUMBER_NODES sorter; the need it is held against comes from
// maxInstances of the waiting step.
long long machineCount(cmStep *s) {
    long long n = 0;
    if (!s->nodes) return 0;
    UiLink<Node> *nc = nullptr;
    for (Node *node = s->getFirstNode(nc); node; node = s->nodes->next(nc)) n += node->machineCount();
    return n;
}

// Leaves out the initiator factor that taskCount applies: nodes with maxInstances 2 and 3 give 5
// whatever runs on them.
long long maxInstances(cmStep *s) {
    long long n = 0;
    if (!s->nodes) return 0;
    UiLink<Node> *nc = nullptr;
    for (Node *node = s->getFirstNode(nc); node; node = s->nodes->next(nc)) n += node->maxInstances;
    return n;
}

// The first task that is not the master; the first task when all are.
Task *representative(cmStep *s) {
    Task *first = nullptr;
    if (!s->nodes) return nullptr;
    UiLink<Node> *nc = nullptr;
    for (Node *node = s->getFirstNode(nc); node; node = s->nodes->next(nc)) {
        UiLink<Task> *tc = nullptr;
        for (Task *t = node->getFirstTask(tc); t; t = node->tasks->next(tc)) {
            // Remembered as the fallback for a step made of master tasks alone; null is returned
            // when no node has a task.
            if (!first) first = t;
            if (!t->isMaster()) return t;
        }
    }
    return first;
}

// Searches the representative task's parallel name and amount lists, ignoring case. An absent
// name, a name without an amount entry or a step without tasks yields 0, which ranks the candidate
// behind those that would free some of the resource.
long long perTask(cmStep *s, const std::string &name) {
    Task *t = representative(s);
    if (!t) return 0;
    for (int i = 0; i < t->resource_names.size(); i++)
        if (strcasecmp(t->resource_names[i].c_str(), name.c_str()) == 0 && i < t->resource_amounts.size())
            return t->resource_amounts[i];
    return 0;
}

// A negative limit means no limit. Reaching the limit already counts as broken, because the
// waiting step would add one more: with limit 5 a virtual count of 5 is broken and 4 is not.
bool broken(const ResourceAmount<int> &a, int limit) { return limit >= 0 && a.getVirtual() >= limit; }
}  // namespace

// The type tag selects the static_cast, so tag and real class must agree. Other container types
// keep a null step, which gives them the value 0 in a ValueSorter and the last place in a tie.
StepPosition::StepPosition(ResourceUpdatingContainer *c, int i)
    : container(c), step(nullptr), kind(0), index(i) {
    if (c->type() == ResourceUpdatingContainer::CMSTEP) {
        step = static_cast<ResourceUpdatingCMStepContainer *>(c)->step;
    } else if (c->type() == ResourceUpdatingContainer::STARTING_CMSTEP) {
        step = static_cast<ResourceUpdatingStartingCMStepContainer *>(c)->starting->step;
        kind = 1;
    }
}

bool greater_than_heuristic_2(cmStep *a, cmStep *b) {
    // A real step goes before a null one and two nulls are equal, which keeps the ordering strict
    // as the sort requires.
    if (!a || !b) return a && !b;
    if (a->preempt_count != b->preempt_count) return a->preempt_count < b->preempt_count;
    if (a->last_preempt_time != b->last_preempt_time) return a->last_preempt_time < b->last_preempt_time;
    return strcmp(a->id().c_str(), b->id().c_str()) < 0;
}

const char *ValueSorter::kindName(Kind k) {
    // Indexed by the enum value, so the names must stay in the order of Kind.
    static const char *const names[] = {"UserRec_stepsRunning_Sorter",
                                        "GroupRec_stepsRunning_Sorter",
                                        "Machine_stepsScheduled_Sorter",
                                        "UserRec_tasksRunning_Sorter",
                                        "GroupRec_tasksRunning_Sorter",
                                        "ZvResource_floating_Sorter",
                                        "ALL_ENOUGH_Sorter",
                                        "NumberNodes_Sorter"};
    return names[k];
}

ValueSorter::ValueSorter(Kind k, cmStep *s, const std::vector<StepPosition *> &p, long long n,
                         const std::string &res)
    : StepSorter(s, p), kind(k), need(n), resource(res), values(p.size(), 0) {
    // Values are computed once and stored by position index, not by list place, so sort() can move
    // the pointers about without disturbing the lookup in before().
    for (StepPosition *pos : p) {
        cmStep *c = pos->step;
        long long v = 0;
        if (c) switch (k) {
                case USER_STEPS:
                    // Yes-or-no kinds store 1 or 0 and are built with a need of 1, so matching
                    // candidates cover the need and the rest fall behind.
                    v = c->user_rec == s->user_rec;
                    break;
                case GROUP_STEPS:
                    v = c->group_rec == s->group_rec;
                    break;
                case MACHINE_STEPS:
                    v = c->schedd_machine == s->schedd_machine;
                    break;
                case USER_TASKS:
                case GROUP_TASKS:
                    // Stores the size alone; before() checks whether the candidate belongs to the
                    // same user or group.
                    v = taskCount(c);
                    break;
                case FLOATING:
                    // Estimates the use from the representative task: 8 tasks at 2 units each give
                    // 16.
                    v = taskCount(c) * perTask(c, res);
                    break;
                case ALL_ENOUGH: {
                    // The value is 1 only when the lookup succeeds and reports type 0; starting at
                    // 1 keeps a type left unset from passing.
                    int type = 1;
                    v = s->getPreemptRuleForStep(c, type) && type == 0;
                    break;
                }
                case NUMBER_NODES:
                    v = machineCount(c);
                    break;
            }
        values[pos->index] = v;
    }
}

bool ValueSorter::before(const StepPosition *a, const StepPosition *b) const {
    long long va = values[a->index], vb = values[b->index];
    // Membership outranks size for the task kinds, since preempting a large step of another user
    // or group frees nothing under the limit in question.
    if (kind == USER_TASKS || kind == GROUP_TASKS) {
        bool ma = a->step && (kind == USER_TASKS ? a->step->user_rec == step->user_rec
                                                 : a->step->group_rec == step->group_rec);
        bool mb = b->step && (kind == USER_TASKS ? b->step->user_rec == step->user_rec
                                                 : b->step->group_rec == step->group_rec);
        if (ma != mb) return ma;
        // Two outsiders are equal here, so the stable sort leaves them in candidate order.
        if (!ma) return false;
    }
    if (va != vb) {
        if (kind == FLOATING)
            return greater_than_heuristic<unsigned long long>(va, vb, static_cast<unsigned long long>(need));
        // With a need of 10, the values 12, 20, 8 and 3 come out in that order: the two that cover
        // it, tighter first, then the larger of the others.
        return greater_than_heuristic<long long>(va, vb, need);
    }
    return greater_than_heuristic_2(a->step, b->step);
}

void ValueSorter::sort() {
    std::stable_sort(positions.begin(), positions.end(),
                     [this](const StepPosition *a, const StepPosition *b) { return before(a, b); });
}

JobSortHeuristic::JobSortHeuristic(cmStep *s, std::vector<ResourceUpdatingContainer *> *candidates)
    : step_(s), candidates_(candidates) {
    // With fewer than two candidates there is nothing to order; positions_ stays empty and sort()
    // returns at once.
    if (!candidates || candidates->size() < 2) return;
    for (size_t i = 0; i < candidates->size(); i++)
        positions_.push_back(new StepPosition((*candidates)[i], static_cast<int>(i)));
    long long N = s->get_maximum_initiators();
    dprintfx(D_FULLDEBUG, 0, "BF PR: JSH for %s:\n", s->id().c_str());
    dprintfx(D_FULLDEBUG, 0, "BF PR: JSH - Need in total %d initiators\n", static_cast<int>(N));
    // A sorter copies positions_ when it is built, so the list has to be complete before the first
    // call.
    auto add = [&](ValueSorter::Kind k, long long need, const std::string &res = "") {
        sorters_.push_back(new ValueSorter(k, s, positions_, need, res));
    };
    // A need of 1 is enough for the step-count limits, as a single matching step gives back one
    // place.
    if (s->user_rec && broken(s->user_rec->steps_running, s->user_rec->max_jobs)) {
        dprintfx(D_FULLDEBUG, 0, "BF PR: JSH - too many user_rec->steps_running\n");
        add(ValueSorter::USER_STEPS, 1);
    }
    if (s->group_rec && broken(s->group_rec->steps_running, s->group_rec->max_jobs)) {
        dprintfx(D_FULLDEBUG, 0, "BF PR: JSH - too many group_rec->steps_running\n");
        add(ValueSorter::GROUP_STEPS, 1);
    }
    if (s->schedd_machine &&
        broken(s->schedd_machine->steps_scheduled, s->schedd_machine->max_jobs_scheduled)) {
        dprintfx(D_FULLDEBUG, 0, "BF PR: JSH - too many cm_machine->steps_scheduled\n");
        add(ValueSorter::MACHINE_STEPS, 1);
    }
    // Tasks needed beyond a record's total-task limit.
    auto tasks = [&](LimitRec *r, const char *what, ValueSorter::Kind k) {
        if (!r || r->max_total_tasks < 0) return;
        // With N = 8, a limit of 20 and a virtual count of 15, 8 - (20 - 15) = 3 more tasks must
        // be freed; zero or less means the step fits.
        long long more = N - (static_cast<long long>(r->max_total_tasks) - r->cur_total_tasks.getVirtual());
        if (more <= 0) return;
        dprintfx(D_FULLDEBUG, 0, "BF PR: JSH - too many %s->cur_total_tasks (need %d more)\n", what,
                 static_cast<int>(more));
        add(k, more);
    };
    tasks(s->user_rec, "user_rec", ValueSorter::USER_TASKS);
    tasks(s->group_rec, "group_rec", ValueSorter::GROUP_TASKS);
    ZvCluster *cluster = ZvConfig::this_cluster;
    Task *t = representative(s);
    if (cluster && t)
        for (int i = 0; i < t->resource_names.size() && i < t->resource_amounts.size(); i++) {
            ZvResource *r = cluster->getResource(t->resource_names[i], 0);
            // A resource the cluster does not know is no cluster-wide constraint and gets no
            // sorter.
            if (!r) continue;
            long long needed = static_cast<long long>(t->resource_amounts[i]) * N;
            unsigned long long available = r->availableVirtual();
            // The sign is tested before the cast, which would turn a negative product into a huge
            // need. At 4 units per task and N = 10, needed is 40; with 25 available the sorter
            // gets a need of 15.
            if (needed < 0 || available >= static_cast<unsigned long long>(needed)) continue;
            dprintfx(D_FULLDEBUG, 0,
                     "BF PR: JSH - too many ZvResource(%s) used (need %lld, but %lld is available)\n",
                     t->resource_names[i].c_str(), needed, static_cast<long long>(available));
            add(ValueSorter::FLOATING, static_cast<long long>(needed - available),
                t->resource_names[i].c_str());
        }
    // Tested before the two unconditional sorters are added, so an empty list here means that no
    // limit stood in the way.
    if (sorters_.empty()) dprintfx(D_FULLDEBUG, 0, "BF PR: JSH - no global constraints found\n");
    add(ValueSorter::ALL_ENOUGH, 1);
    add(ValueSorter::NUMBER_NODES, maxInstances(s));
}

// The positions and sorters are owned here; the containers they point to are not and stay with the
// caller.
JobSortHeuristic::~JobSortHeuristic() {
    for (StepPosition *p : positions_) delete p;
    for (StepSorter *s : sorters_) delete s;
}

void JobSortHeuristic::sort() {
    if (!candidates_ || positions_.size() < 2) return;
    dprintfx(D_FULLDEBUG, 0, "BF PR: JSH - sorting %d steps for each of %d resource(s)\n",
             static_cast<int>(positions_.size()), static_cast<int>(sorters_.size()));
    // A copy, because spent sorters are swapped out of the active range below and sorters_ has to
    // stay whole for another call.
    std::vector<StepSorter *> order = sorters_;
    std::vector<std::vector<StepPosition *>::iterator> cursor;
    for (StepSorter *s : order) {
        s->sort();
        cursor.push_back(s->begin());
    }
    // Cleared so that a repeated sort() does not find the candidates taken by the previous one.
    for (StepPosition *p : positions_) p->taken = false;
    // Our own generator, seeded with the driven clock's second: no other thread's draws move.
    std::minstd_rand draw(static_cast<unsigned int>(ZvClock::seconds()));
    size_t active = order.size();
    std::vector<StepPosition *> merged;
    while (active > 0 && merged.size() < positions_.size()) {
        // The sorters still in play fill the first active places; with one left, no draw is spent.
        size_t pick = active > 1 ? draw() % active : 0;
        while (cursor[pick] != order[pick]->end() && (*cursor[pick])->taken) ++cursor[pick];
        if (cursor[pick] == order[pick]->end()) {
            active--;
            if (active == 0) break;
            // Moves the spent sorter and its cursor together out of the active range. With 4
            // active and pick 1, active drops to 3 and entries 1 and 3 change places; the loop
            // then draws again.
            if (pick != active) {
                std::swap(order[pick], order[active]);
                std::swap(cursor[pick], cursor[active]);
            }
            continue;
        }
        (*cursor[pick])->taken = true;
        merged.push_back(*cursor[pick]);
        ++cursor[pick];
    }
    // Makes merged a full permutation even if the draws stopped early; otherwise the write-back
    // could leave one container twice in the vector and lose another.
    for (StepPosition *p : positions_)
        if (!p->taken) {
            p->taken = true;
            merged.push_back(p);
        }
    for (size_t u = 0; u < merged.size(); u++) {
        (*candidates_)[u] = merged[u]->container;
        dprintfx(D_FULLDEBUG, 0, "BF PR: JSH [%d] = %s\n", static_cast<int>(u),
                 merged[u]->container->name().c_str());
    }
}
