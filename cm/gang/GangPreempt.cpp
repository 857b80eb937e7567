// Gang placement by preemption: the machines that running steps of preemptable classes would free,
// those the start rules keep, one disjoint set, and there the lowest level at which offering the
// set's preemptable steps one by one lets a slot search place the step. The chosen steps are
// preempted at once; the placed step's start (or resume) waits for them.
#include <algorithm>
#include <climits>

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
#include "model/job/NodeMachineUsage.h"
#include "model/job/StepVars.h"
#include "model/machine/ZvAdapterUsage.h"
#include "sched/Accumulator.h"
#include "sched/Backfill.h"
#include "thread/LockOrder.h"

namespace {
bool hasAdapters(cmStep *s) { return s->adapter_requirements.count() > 0; }
// Both not-shared kinds count as sole use. The searches ask this of the step to place and of the
// steps already in the columns, so a level is refused when either side will not share it.
bool soleUse(const cmStep *s) {
    return s->node_usage == Step::NOT_SHARED || s->node_usage == Step::SLICE_NOT_SHARED;
}
// Matches on the class record itself, not on its name. Null means the machine does not list the
// class, and both candidate searches read that as no limit on initiators.
RunClassRec *runClassFor(cmMachine *m, ClassRec *c) {
    for (auto &e : m->runclasspath)
        if (e.second->class_rec == c) return e.second;
    return nullptr;
}
bool inList(const std::vector<cmStep *> &v, const cmStep *s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}
// The machines the running step holds, in its nodes' order, each once.
std::vector<cmMachine *> machinesOf(cmStep *s) {
    // Duplicates are dropped because a machine can stand in counted_mach more than once, and
    // preemptCandidates and the level vectors need to see it once. Null entries are skipped.
    std::vector<cmMachine *> out;
    for (cmMachine *m : s->run().counted_mach)
        if (m && std::find(out.begin(), out.end(), m) == out.end()) out.push_back(m);
    return out;
}
// Replaces the first n lists of the target with fresh allocations, so the two records own separate
// entries and either can be freed alone. Without tasks, num_tasks keeps the default of a new
// Machine_Allocation. Both records must have at least n lists.
void copyPlacement(Accumulator *to, Accumulator *from, int n, bool tasks) {
    for (int i = 0; i < n; i++) {
        to->run_list[i].clear();
        for (auto &a : from->run_list[i]) {
            auto c = std::make_unique<Machine_Allocation>();
            c->machine = a->machine;
            if (tasks) c->num_tasks = a->num_tasks;
            to->run_list[i].push_back(std::move(c));
        }
        to->cpu_list[i] = from->cpu_list[i];
    }
}
// The running steps of the machine that hold a level (the caller holds its lock), in arrival order.
std::vector<cmStep *> levelHolders(cmMachine *m) {
    // A running step with a negative mplID() holds no level and is left out, so it neither
    // qualifies a machine for preemption nor counts as a foreign step there.
    std::vector<cmStep *> v;
    for (cmStep *r : m->assigned_steps)
        if (r->state_code == Step::STATE_RUNNING && r->mplID() >= 0) v.push_back(r);
    std::sort(v.begin(), v.end(), [](cmStep *a, cmStep *b) { return a->step_cnt < b->step_cnt; });
    return v;
}

// One machine's columns at the level: usable (free, or held by a step to preempt), and how many
// the others hold, sole-use ones apart.
struct Columns {
    // Column numbers in ascending order. give() and the task search hand them out from the front,
    // so the lowest usable columns are used first.
    std::vector<int> free_cpus;
    int held = 0;
    // Counts columns, not steps: one sole-use step on three columns adds three. The searches only
    // compare it with zero.
    int exclusive_held = 0;
};
// With four columns, a step to preempt on 0 and 1, another step on 2 and nothing on 3, free_cpus
// is {0, 1, 3} and held is 1. The result depends on the preempt list, so it has to be taken again
// whenever one more step is offered. The caller holds the machine's lock.
Columns scanColumns(cmMachine *m, int mpl, const std::vector<cmStep *> &preempt) {
    Columns c;
    for (int x = 0; x < m->max_smp_tasks; x++) {
        cmStep *o = m->queryGangMatrixSlot(x, mpl);
        if (!o || inList(preempt, o)) {
            c.free_cpus.push_back(x);
            continue;
        }
        if (soleUse(o)) c.exclusive_held++;
    }
    // Derived rather than counted, so held and the number of free columns always add up to
    // max_smp_tasks.
    c.held = m->max_smp_tasks - static_cast<int>(c.free_cpus.size());
    return c;
}
// Gives the machine to node i of the search's work record (the master machine first in node 0's
// list), with ncpus of its usable columns.
void give(Accumulator &work, cmMachine *m, int i, int num_tasks, const std::vector<int> &cpus, int ncpus) {
    auto a = std::make_unique<Machine_Allocation>();
    a->machine = m;
    a->num_tasks = num_tasks;
    // A master-only machine counts against the master need only in node 0; given to another node
    // it counts as a worker. The master count can drop below zero when node 0 takes more such
    // machines than asked for, and schedule_preempt_gang_slot turns that into a failure.
    if (gang::masterOnly(m) && i == 0) {
        work.run_list[0].insert(work.run_list[0].begin(), std::move(a));
        work.master--;
    } else {
        work.run_list[i].push_back(std::move(a));
        work.worker--;
    }
    work.additional_needed[i]--;
    // Takes the first ncpus entries, or all of them when there are fewer. The columns of a node's
    // machines are appended one after another in cpu_list, in the order the machines are given.
    for (int c = 0; c < ncpus && c < static_cast<int>(cpus.size()); c++) work.cpu_list[i].push_back(cpus[c]);
}
// A slot search's start: the step's nodes, the level of the steps offered and the work record
// with the caller's counts, to be counted down. n is 0 when there is nothing to search.
struct Frame {
    // The counts are copied into a record of the search's own, so a failed search leaves the
    // caller's record as it was and the next attempt, with one more step offered, starts from the
    // full need.
    Frame(cmStep *s, const std::vector<BitVector> &node_vectors, Accumulator *preempt)
        : nodes(gang::nodesOf(s)), work(static_cast<int>(preempt->run_list.size())) {
        n = std::min<int>(static_cast<int>(nodes.size()), static_cast<int>(node_vectors.size()));
        if (preempt->preempt_steps.empty()) n = 0;
        // The first step's level stands for all: schedule_by_preemption offers steps of one level
        // at a time, and a mixed list would be searched at the wrong level.
        mpl = n > 0 ? preempt->preempt_steps.front()->mplID() : -1;
        work.master = preempt->master;
        work.worker = preempt->worker;
        for (int i = 0; i < n; i++) work.additional_needed[i] = preempt->additional_needed[i];
    }
    // Declared before the work record because members are initialized in declaration order; n and
    // mpl start from their defaults and are set in the constructor's body.
    std::vector<Node *> nodes;
    int n = 0, mpl = -1;
    Accumulator work;
};
}  // namespace

// ---------------------------------------------------------------- candidates

void Gang::resource_by_preemption(cmStep *s, Accumulator *acc) {
    // Adds to the machines already in the record those that could be used if running steps gave
    // way. On the way it notes the classes of the preemptable steps in StartExprRunClassList,
    // which TestStartExprRules needs afterwards. Each machine is locked only while it is judged.
    const char *who = "void Gang::resource_by_preemption(cmStep*, Accumulator*)";
    std::vector<Node *> nodes = gang::nodesOf(s);
    int n = std::min<int>(static_cast<int>(nodes.size()), static_cast<int>(acc->run_list.size()));
    dprintfx(D_FULLDEBUG, 0, "Gang::resource_by_preemption: StartExprRunClassList addr=%x, size=%d\n",
             static_cast<unsigned int>(reinterpret_cast<uintptr_t>(&StartExprRunClassList)),
             static_cast<int>(StartExprRunClassList.size()));
    // The list is shared state of the object and belongs to one attempt. Classes left from another
    // step would make ChkPreemptableList excuse machines that this step's start rules should drop.
    StartExprRunClassList.clear();
    std::vector<BitVector> available(n, BitVector(NumberOfBits));
    for (int i = 0; i < n; i++)
        for (auto &a : acc->run_list[i]) available[i].set(a->machine->index);
    ClassRec *K = s->class_rec;
    for (cmMachine *m : c_servers()) {
        gang::lockMachine(m, who);
        bool skip = false;
        // A machine that any node requirement already has is passed over for all of them, so the
        // list gains no second entry for it.
        for (int i = 0; i < n && !skip; i++) skip = available[i].test(m->index);
        int first = -1;
        for (int i = 0; i < n && first < 0 && !skip; i++) {
            // With task geometry the first vector alone is consulted and speaks for every node;
            // otherwise the machine needs to be in the vector of at least one node. A missing
            // vector admits nothing.
            size_t k = s->hasTaskGeometry() ? 0 : static_cast<size_t>(i);
            if (k < s->step_vector.size() && s->step_vector[k] && s->step_vector[k]->test(m->index))
                first = i;
            if (s->hasTaskGeometry()) break;
        }
        if (skip || first < 0) {
            gang::unlockMachine(m, who);
            continue;
        }
        dprintfx(D_FULLDEBUG, 0, "Gang::resource_by_preemption before preempt_rec for machine %s index %d\n",
                 m->name().c_str(), m->index);
        if (!startAllows(m, s)) {
            dprintfx(
                D_NEGOTIATE, 0,
                "\tGang::resource_by_preemption:  Start expression could not be evaluated or evaluated to "
                "FALSE\n");
            gang::unlockMachine(m, who);
            continue;
        }
        // Without preempt rules in the step's class there is nothing to test here, and the machine
        // goes on to the initiator limit as it is.
        bool qualifies = true;
        if (K && !K->preempt_rules.empty()) {
            bool found = false, foreign = false;
            for (cmStep *r : levelHolders(m)) {
                int type = 0;
                if (s->getPreemptRuleForStep(r, type)) {
                    found = true;
                    const std::string cn = r->class_rec ? r->class_rec->name().c_str() : "";
                    // Each class name is entered once, however many of its steps run here or on
                    // other machines. It is entered even if this machine is then turned down.
                    if (std::find(StartExprRunClassList.begin(), StartExprRunClassList.end(), cn) ==
                        StartExprRunClassList.end())
                        StartExprRunClassList.insert(StartExprRunClassList.begin(), cn);
                } else if (r->class_rec != K) {
                    // A step that no rule lets us preempt and that is of another class. It will
                    // stay on the machine, which matters only to a step that must not share nodes.
                    foreign = true;
                }
            }
            // At least one preemptable step is required. A machine with one preemptable step and
            // one foreign step still qualifies for a sharing step, but not for a NOT_SHARED one.
            qualifies = found && !(s->node_usage == Step::NOT_SHARED && foreign);
        }
        if (qualifies) {
            RunClassRec *rc = runClassFor(m, K);
            for (int j = 0; j < n; j++) {
                int inits = instanceInitiators(nodes[j]);
                // The machine joins a node requirement only if the initiators of one instance
                // still fit under the class's limit. With 3 in use, 2 needed and a limit of 4, 5
                // exceeds 4 and this node is skipped, while another that needs 1 gets the machine.
                if (rc && rc->count.real() + inits > rc->max_count) continue;
                auto a = std::make_unique<Machine_Allocation>();
                a->machine = m;
                acc->run_list[j].push_back(std::move(a));
                acc->incrementTaskCount(inits);
            }
        }
        gang::unlockMachine(m, who);
    }
}

// The variant for a step tied to named machines. It walks each node's own machines instead of the
// whole server path, asks no start expression, and needs at least one preemptable step only where
// the class has preempt rules.
void Gang::resource_by_preemption(cmStep *s, Accumulator *acc, int R) {
    const char *who = "void Gang::resource_by_preemption(cmStep*, Accumulator*, int)";
    std::vector<Node *> nodes = gang::nodesOf(s);
    int n = std::min<int>(static_cast<int>(nodes.size()), static_cast<int>(acc->run_list.size()));
    dprintfx(D_FULLDEBUG, 0, "Gang::resource_by_preemption(R=%d): StartExprRunClassList addr=%x, size=%d\n",
             R, static_cast<unsigned int>(reinterpret_cast<uintptr_t>(&StartExprRunClassList)),
             static_cast<int>(StartExprRunClassList.size()));
    StartExprRunClassList.clear();
    ClassRec *K = s->class_rec;
    for (int p = 0; p < n; p++) {
        // Marks the machines this node already has. Unlike the other variant, the marks are kept
        // per node, so a machine listed by one node can still be added to another.
        BitVector have(NumberOfBits);
        for (auto &a : acc->run_list[p]) have.set(a->machine->index);
        // The named machines: the host list, else the machines the node was given.
        std::vector<cmMachine *> walk;
        if (s->host_list.size() > 0) {
            // The node's own entries: from its first one, as many as its instances.
            int from = nodes[p]->hostlist_index >= 0 ? nodes[p]->hostlist_index : 0;
            // With hostlist_index 2 and minInstances 3 the node owns entries 2, 3 and 4. A node
            // with a negative index walks the whole list, and an instance count of zero still
            // gives one entry.
            int to = nodes[p]->hostlist_index >= 0 ? from + std::max(1, nodes[p]->minInstances)
                                                   : static_cast<int>(s->host_list.size());
            for (int h = from; h < to && h < s->host_list.size(); h++) {
                cmMachine *m = cmMachine::find(s->host_list[h].c_str());
                // A name that finds no machine ends the walk for this node; the machines gathered
                // before it are kept.
                if (!m) break;
                walk.push_back(m);
            }
        } else if (nodes[p]->machine_usages) {
            UiLink<NodeMachineUsage> *uc = nullptr;
            for (NodeMachineUsage *u = nodes[p]->machine_usages->first(uc); u;
                 u = nodes[p]->machine_usages->next(uc))
                if (cmMachine *m = cmMachine::find(u->machine_name.c_str())) walk.push_back(m);
        }
        for (cmMachine *m : walk) {
            gang::lockMachine(m, who);
            // Here pass means pass over: the machine is skipped when it is set, which is the
            // reverse of qualifies in the other variant.
            bool pass = have.test(m->index);
            if (!pass && K && !K->preempt_rules.empty()) {
                bool found = false, foreign = false;
                for (cmStep *r : levelHolders(m)) {
                    int type = 0;
                    // The step itself may be among the level holders of its own machines. It must
                    // not count as a step to preempt, and being of its own class it does not count
                    // as foreign either.
                    if (r != s && s->getPreemptRuleForStep(r, type)) {
                        found = true;
                        const std::string cn = r->class_rec ? r->class_rec->name().c_str() : "";
                        if (std::find(StartExprRunClassList.begin(), StartExprRunClassList.end(), cn) ==
                            StartExprRunClassList.end())
                            StartExprRunClassList.insert(StartExprRunClassList.begin(), cn);
                    } else if (r->class_rec != K) {
                        foreign = true;
                    }
                }
                // Skipped when no holder can be preempted, or when a step that must not share the
                // node would meet a foreign one that stays.
                pass = !found || (s->node_usage == Step::NOT_SHARED && foreign);
            }
            if (!pass) {
                RunClassRec *rc = runClassFor(m, K);
                int inits = instanceInitiators(nodes[p]);
                if (!rc || inits + rc->count.real() <= rc->max_count) {
                    auto a = std::make_unique<Machine_Allocation>();
                    a->machine = m;
                    acc->run_list[p].push_back(std::move(a));
                    acc->incrementTaskCount(inits);
                    // Keeps a host named twice for the same node from being added twice.
                    have.set(m->index);
                }
            }
            gang::unlockMachine(m, who);
        }
    }
}

std::vector<cmMachine *> Gang::c_servers() {
    // An empty list before the central object exists, so the candidate loop simply finds no
    // machines.
    return cm::thecm ? cm::thecm->serverPath().inOrder() : std::vector<cmMachine *>();
}

// Returns 0 when the class is among those whose running steps may be preempted, and 1 when it is
// not. The name allclasses matches as soon as the list has one entry; with an empty list even that
// returns 1.
int Gang::ChkPreemptableList(const std::string &cls) {
    for (const std::string &n : StartExprRunClassList)
        if (n == cls || cls == "allclasses") {
            dprintfx(D_FULLDEBUG, 0,
                     "ChkPreemptableList: ClassName is %s and TargetClassName is %s so return 0\n", n.c_str(),
                     cls.c_str());
            return 0;
        }
    dprintfx(D_FULLDEBUG, 0, "ChkPreemptableList: return 1\n");
    return 1;
}

// Removes from the first n node lists the machines where the class runs above the rule's limit. A
// machine that does not list the class is kept.
void Gang::ChkMachineStartExpr(Accumulator *R, const std::string &cls, int limit, int n) {
    const char *who = "void Gang::ChkMachineStartExpr(Accumulator*, String, int, int)";
    for (int p = 0; p < n && p < static_cast<int>(R->run_list.size()); p++) {
        auto &list = R->run_list[p];
        for (auto it = list.begin(); it != list.end();) {
            cmMachine *m = (*it)->machine;
            gang::lockMachine(m, who);
            bool drop = false;
            if (RunClassRec *rc = m->find_runclass(cls)) {
                int count = rc->count.real();
                if (count != 0)
                    dprintfx(D_FULLDEBUG, 0, "ChkMachineStartExpr: MatchRunClass->count = %d\n", count);
                // The limit is itself allowed: with a limit of 2, a count of 2 stays and a count
                // of 3 is dropped. A class in the preemptable list is excused whatever its count,
                // since preemption can bring that count down.
                if (ChkPreemptableList(cls) == 1 && count > limit) {
                    dprintfx(
                        D_FULLDEBUG, 0,
                        "ChkMachineStartExpr: TargetValue of %d is < MatchRunClass->count of %d so delete "
                        "element sub n=%d on the ReducedAcc->run_list\n",
                        limit, count, p);
                    drop = true;
                }
            }
            gang::unlockMachine(m, who);
            // The lock is released before the entry goes, and through the machine pointer, not the
            // entry. Erasing moves the later entries down, so the loop has to continue from the
            // iterator that erase returns.
            it = drop ? list.erase(it) : it + 1;
        }
    }
}

// Must run after resource_by_preemption, which fills StartExprRunClassList, and after the reduced
// lists are filled, because it only removes machines from them.
void Gang::TestStartExprRules(cmStep *s, Accumulator *R) {
    if (!s->class_rec || s->class_rec->start_rules.empty()) return;
    dprintfx(D_FULLDEBUG, 0,
             "Gang::TestStartExprRules: (StartClassObj->startclass_constraint_name).size() = %d\n",
             static_cast<int>(s->class_rec->start_rules.size()));
    int n = static_cast<int>(gang::nodesOf(s).size());
    // The rules are applied one after another to the same lists, so a machine has to satisfy all
    // of them to remain.
    for (const ClassRec::StartClassRec &r : s->class_rec->start_rules) {
        dprintfx(D_FULLDEBUG, 0, "Gang::TestStartExprRules: TargetClassName = %s TargetValue = %d\n",
                 r.name.c_str(), r.limit);
        ChkMachineStartExpr(R, r.name, r.limit, n);
    }
    dprintfx(D_FULLDEBUG, 0, "Gang::TestStartExprRules:: deleting StartExprRunClassList of size=%d\n",
             static_cast<int>(StartExprRunClassList.size()));
    // Emptied once the last rule has been tested, so the names do not reach the next step's
    // attempt.
    StartExprRunClassList.clear();
}

// ---------------------------------------------------------------- the placement

int Gang::schedule_by_preempt_disjset(cmStep *s, Accumulator *acc, Backfill *,
                                      std::vector<Backfill *> &backfills, int fixed_machines) {
    const char *who =
        "int Gang::schedule_by_preempt_disjset(cmStep*, Accumulator*, Backfill*, UiList<Backfill>&, int)";
    // A nonzero value means the step is bound to its machines: candidates come from the named
    // ones, and a step that is not idle stays in the set it already occupies.
    const int R = fixed_machines;
    std::vector<Node *> nodes = gang::nodesOf(s);
    int n = std::min<int>(static_cast<int>(nodes.size()), static_cast<int>(acc->run_list.size()));
    int width = static_cast<int>(acc->run_list.size());
    // Two working records: candidate gathers what is free plus what preemption could free, and
    // reduced holds what survives the start checks. The caller's placement is written only after
    // success, so a failure leaves its lists untouched.
    Accumulator candidate(width), reduced(width);
    int workers = 0;
    for (int i = 0; i < n; i++) {
        workers += nodes[i]->maxInstances;
        // A node without a minimum is taken to need its maximum.
        int need = nodes[i]->minInstances > 0 ? nodes[i]->minInstances : nodes[i]->maxInstances;
        candidate.additional_needed[i] = reduced.additional_needed[i] = need;
    }
    // The master machine is one of the step's, taken off once per step.
    int master = s->class_rec && (s->class_rec->flags & ClassRec::MASTER_REQUIRED) && n > 1 ? 1 : 0;
    candidate.master = reduced.master = master;
    candidate.worker = reduced.worker = workers - master;
    // Lower bounds a set must meet before the costly search is tried. Steps placed by blocking or
    // packing have no fixed number of tasks per machine, so one cpu and one machine is all that
    // can be demanded up front.
    int min_cpus = 1, min_nodes = 1;
    if (gang::blockingKind(s) == 0) {
        min_cpus = min_nodes = 0;
        for (int i = 0; i < n; i++) {
            // Two requirements of 2 initiators and at least 3 instances each give 12 cpus and 6
            // machines.
            min_cpus += instanceInitiators(nodes[i]) * nodes[i]->minInstances;
            min_nodes += nodes[i]->minInstances;
        }
    }
    for (int i = 0; i < n; i++) {
        for (auto &a : acc->run_list[i]) {
            // Fresh entries are made because the caller keeps ownership of its own; these are
            // released with the candidate record.
            auto c = std::make_unique<Machine_Allocation>();
            c->machine = a->machine;
            candidate.run_list[i].push_back(std::move(c));
        }
        dprintfx(D_FULLDEBUG, 0,
                 "Gang::schedule_by_preempt_disjset(R=%d): number of machines available before resources by "
                 "preemption %d\n",
                 R, static_cast<int>(candidate.run_list[i].size()));
    }
    if (R == 0)
        resource_by_preemption(s, &candidate);
    else
        resource_by_preemption(s, &candidate, R);
    bool any = false;
    for (int i = 0; i < n; i++) any = any || !candidate.run_list[i].empty();
    if (!any) {
        dprintfx(D_FULLDEBUG, 0,
                 "Gang::schedule_by_preempt_disjset(R=%d): no resource after resource_by_preemption\n", R);
        return -2;
    }
    // The reduced lists are empty until this call, which works node by node on the candidates. The
    // start rules after it can only shorten them.
    for (int i = 0; i < n; i++) ChkStartExpression(s, &candidate, &reduced, i);
    TestStartExprRules(s, &reduced);
    int sum = 0;
    for (int i = 0; i < n; i++) {
        dprintfx(
            D_FULLDEBUG, 0,
            "Gang::schedule_by_preempt_disjset(R=%d): number of machines obtained by preempting jobs %d\n", R,
            static_cast<int>(reduced.run_list[i].size()));
        sum += static_cast<int>(reduced.run_list[i].size());
    }
    // Every exit from here on goes through this, so the slots of both working records are released
    // on failure and on success alike.
    auto done = [&](int r) {
        gang::freeSlots(&reduced);
        gang::freeSlots(&candidate);
        return r;
    };
    std::vector<Gdisjset *> chosen;
    int rc = sum < 1 ? -2 : 0;
    if (rc == 0) {
        if (R != 0 && s->state_code != Step::STATE_IDLE) {
            // The set is found from the step's first machine. If the step has none, or no set
            // holds it, the result is 1 instead of the -2 used when nothing can be placed.
            cmMachine *first = s->firstMachine();
            Gdisjset *set = first ? setOf(first->index) : nullptr;
            if (set)
                chosen.push_back(set);
            else
                rc = 1;
        } else {
            rc = schedule_disjset_select(s, chosen);
        }
    }
    if (rc != 0) {
        dprintfx(D_FULLDEBUG, 0,
                 "Gang::schedule_by_preempt_disjset(R=%d): failed to find a set of schedulable machines\n",
                 R);
        return done(rc);
    }
    // Reset so that the outcome is a failure if every chosen set is too small and none is
    // searched.
    rc = -2;
    Gdisjset *won = nullptr;
    // The sets are tried in the order they were chosen, and the first one that yields a placement
    // ends the loop.
    for (size_t i = 0; i < chosen.size() && !won; i++) {
        Gdisjset *set = chosen[i];
        dprintfx(D_FULLDEBUG, 0, "Gang::schedule_by_preempt_disjset(R=%d): set_selected i = %d\n", R,
                 static_cast<int>(i));
        dprintfx(D_FULLDEBUG, 0,
                 "Gang::schedule_by_preempt_disjset(R=%d): min_cpus = %d, final_set->set_cpus = %d\n", R,
                 min_cpus, set->set_cpus);
        dprintfx(D_FULLDEBUG, 0,
                 "Gang::schedule_by_preempt_disjset(R=%d): min_nodes = %d, final_set->set_nodes = %d\n", R,
                 min_nodes, set->set_nodes);
        if (min_cpus <= set->set_cpus && min_nodes <= set->set_nodes) {
            rc = schedule_by_preemption(set, set->set_node_vec, s, &reduced, R);
            if (rc >= 0) won = set;
        }
    }
    // Last resort for a step that fits in no single chosen set: its machines may lie in several.
    // With one set there would be nothing to merge.
    if (!won && sets_.size() > 1) {
        dprintfx(D_FULLDEBUG, 0, "Gang::schedule_by_preempt_disjset(R=%d) merging all disjoint sets\n", R);
        merge_all_disjoint_sets();
        // After the merge the sets chosen earlier are no longer used; the search works on the
        // first set of the new collection.
        Gdisjset *set = *sets_.begin();
        if (set->set_cpus < min_cpus || set->set_nodes < min_nodes) {
            dprintfx(
                D_NEGOTIATE, 0,
                "Gang::schedule_by_preempt_disjset(R=%d) failed by combined disjoint set due to insufficient "
                "nodes=%d cpus=%d\n",
                R, set->set_nodes, set->set_cpus);
        } else {
            rc = schedule_by_preemption(set, set->set_node_vec, s, &reduced, R);
            if (rc >= 0) won = set;
        }
    }
    // A merged set that is too small leaves the code of the last search in place, so the caller
    // still gets a negative result.
    if (!won) return done(rc < 0 ? rc : -2);
    dprintfx(D_FULLDEBUG, 0, "Gang::schedule_by_preempt_disjset(R=%d): successful at mpl %d\n", R,
             reduced.mpl_id);
    (void)who;
    // The preemptions come only after the whole placement is settled, because they cannot be taken
    // back here. The call reads the chosen steps from the reduced record, so it precedes the
    // release in done.
    update_machine_step_preemption(backfills, s, &reduced);
    acc->mpl_id = reduced.mpl_id;
    for (int i = 0; i < n; i++) {
        // Ownership of the allocations passes to the caller. Clearing the emptied list keeps done
        // from treating these machines as slots to free.
        acc->run_list[i] = std::move(reduced.run_list[i]);
        reduced.run_list[i].clear();
        acc->cpu_list[i] = reduced.cpu_list[i];
    }
    return done(rc);
}

// Finds the lowest level of the set at which the step fits once some preemptable steps are gone.
// On success the reduced record is rewritten with the exact machines, columns, level and steps to
// preempt; on failure it is unchanged, so the same record can be tried on the next set.
int Gang::schedule_by_preemption(Gdisjset *set, const BitVector &members, cmStep *s, Accumulator *reduced,
                                 int fixed_machines) {
    std::vector<Node *> nodes = gang::nodesOf(s);
    int n = std::min<int>(static_cast<int>(nodes.size()), static_cast<int>(reduced->run_list.size()));
    int width = static_cast<int>(reduced->run_list.size());
    Accumulator preempt(width);
    dprintfx(D_FULLDEBUG, 0, "Gang::schedule_by_preemption: combined eligible machines %s\n",
             static_cast<string>(members).c_str());
    // Raised below to the largest level count of the usable machines, so the level table has a row
    // for each level they may have.
    int levels = set->set_max_mpl_cnt;
    BitVector reduced_set(std::max(NumberOfBits, members.size()));
    int min_nodes_needed = 0, counted = 0;
    for (int i = 0; i < n; i++) {
        preempt.additional_needed[i] = reduced->additional_needed[i];
        min_nodes_needed += reduced->additional_needed[i];
        for (auto &a : reduced->run_list[i]) {
            dprintfx(D_NEGOTIATE, 0, "Gang::schedule_by_preemption: machine in reduced_acc list %s\n",
                     a->machine->name().c_str());
            if (members.test(a->machine->index)) {
                reduced_set.set(a->machine->index);
                // Counts machine and node pairs: a machine in the lists of two node requirements
                // adds two.
                counted++;
                levels = std::max(levels, a->machine->max_mpl_cnt);
            }
        }
    }
    dprintfx(D_NEGOTIATE, 0, "Gang::schedule_by_preemption: min_nodes_needed=%d reduced_set_bitvec %s\n",
             min_nodes_needed, static_cast<string>(reduced_set).c_str());
    // Fewer pairs than instances cannot work when each instance takes a machine of its own.
    // Blocking and packing can put several tasks on one machine, so they are not turned away here.
    if (counted < min_nodes_needed && gang::blockingKind(s) == 0) return -2;
    preempt.master = reduced->master;
    preempt.worker = reduced->worker;
    // Works out which steps on the usable machines may be preempted and leaves them in the set's
    // preemptable_steppath. The walk below follows that order, which therefore decides who is
    // offered first.
    set->set_preemptable_create(s, reduced_set, 1);
    if (set->preemptable_steppath.empty()) {
        dprintfx(D_NEGOTIATE, 0, "Gang::schedule_by_preemption: preemptable_steppath is empty.\n");
        return -2;
    }
    // One bit vector per level and node requirement, with a bit for each machine that has
    // something usable at that level. It starts from the columns empty now and grows as steps are
    // offered.
    std::vector<std::vector<BitVector>> level_vectors(
        std::max(levels, 0), std::vector<BitVector>(width, BitVector(reduced_set.size())));
    for (int i = 0; i < n; i++)
        for (auto &a : reduced->run_list[i]) {
            cmMachine *m = a->machine;
            if (!reduced_set.test(m->index)) continue;
            for (int l = 0; l < m->max_mpl_cnt && l < levels; l++) {
                int held = 0;
                for (int c = 0; c < m->max_smp_tasks; c++) held += m->queryGangMatrixSlot(c, l) != nullptr;
                // One empty column is enough to set the bit; the search does the exact count. A
                // machine with 4 of 4 columns taken stays out until a step holding one of its
                // machines' levels is offered below.
                if (held < m->max_smp_tasks) level_vectors[l][i].set(m->index);
            }
        }
    int rc = -2;
    for (int l = 0; l < set->set_max_mpl_cnt && l < levels; l++) {
        // Each level starts with an empty offer, since steps of different levels free columns that
        // cannot be combined.
        preempt.preempt_steps.clear();
        rc = -2;
        for (cmStep *p : set->preemptable_steppath) {
            if (p->mplID() != l) continue;
            std::vector<cmMachine *> held = machinesOf(p);
            dprintfx(
                D_NEGOTIATE, 0,
                "Gang::schedule_by_preemption: looking at preemptable step %s with mpl_id %d running on %d "
                "machines\n",
                p->id().c_str(), l, static_cast<int>(held.size()));
            // The step's machines become usable at this level for every node requirement, even
            // those that were full, because its columns now count as free.
            for (int i = 0; i < n; i++)
                for (cmMachine *m : held)
                    if (reduced_set.test(m->index)) level_vectors[l][i].set(m->index);
            // The offer is cumulative. With steps A, B and C at this level, if A alone is not
            // enough but A and B are, both are preempted and C is left running. A stays in the
            // result even if the final placement does not touch its machines.
            preempt.preempt_steps.push_back(p);
            StepVars *sv = s->stepVars();
            int kind = sv ? sv->blocking : 0;
            // A preempted step must return to the machines it had, so this case comes before the
            // choice by blocking kind.
            if (s->state_code == Step::STATE_PREEMPTED)
                rc = schedule_preempt_gang_slot_recursive(s, level_vectors[l], &preempt);
            else if (kind == 0)
                rc = schedule_preempt_gang_slot(s, level_vectors[l], &preempt, fixed_machines);
            else if (kind == 1)
                rc = schedule_preempt_gang_slot_packing(s, level_vectors[l], &preempt, fixed_machines);
            else if (gang::blockingFactor(s) > 0)
                rc = schedule_preempt_gang_slot_blocking(s, level_vectors[l], &preempt, fixed_machines);
            else
                rc = -2;
            // Stops at the first success, so that no further step is added to the list of those to
            // preempt.
            if (rc >= 0) break;
        }
        if (rc < 0) continue;
        // The wide candidate lists are replaced by the machines really chosen. The entries are
        // copied since the preempt record is local and its own go away with it.
        for (int i = 0; i < n; i++) {
            reduced->run_list[i].clear();
            for (auto &a : preempt.run_list[i]) {
                auto c = std::make_unique<Machine_Allocation>();
                c->machine = a->machine;
                c->num_tasks = a->num_tasks;
                reduced->run_list[i].push_back(std::move(c));
            }
            reduced->cpu_list[i] = preempt.cpu_list[i];
        }
        reduced->mpl_id = l;
        reduced->preempt_steps = preempt.preempt_steps;
        dprintfx(D_NEGOTIATE, 0, "after insert_last: reduced_acc->preempt_steps.size()=%d\n",
                 static_cast<int>(reduced->preempt_steps.size()));
        return rc;
    }
    // Reached when no level worked. It is still -2 if no level was there to try.
    return rc;
}

// ---------------------------------------------------------------- slot searches

std::vector<cmMachine *> Gang::preemptCandidates(cmStep *s, const std::vector<BitVector> &node_vectors,
                                                 Accumulator *preempt, int admission, BitVector &combine) {
    // Gives the order in which the searches try machines: first those held by the offered steps,
    // in the order of the offer, then the remaining usable ones by index. With an offered step on
    // 5 and 2 and usable machines 1, 2, 5 and 7, the order is 5, 2, 1, 7.
    int n = std::min<int>(static_cast<int>(gang::nodesOf(s).size()), static_cast<int>(node_vectors.size()));
    // An output as well: the caller gets back the union of all the nodes' vectors. A machine
    // usable for one node is a candidate, and the search later tests it against the node at hand.
    combine = BitVector(NumberOfBits);
    for (int i = 0; i < n; i++) combine |= node_vectors[i];
    BitVector selected(NumberOfBits);
    std::vector<cmMachine *> order;
    // Admission: 0 any machine; 1 the step's own (host list, or the machines it was given).
    std::vector<cmMachine *> own;
    if (admission != 0) {
        if (s->host_list.size() > 0) {
            for (int h = 0; h < s->host_list.size(); h++)
                if (cmMachine *m = cmMachine::find(s->host_list[h].c_str())) own.push_back(m);
        } else {
            own = s->run().counted_mach;
        }
    }
    for (cmStep *p : preempt->preempt_steps) {
        dprintfx(
            D_NEGOTIATE, 0, "CONS %s: step:%s at mpl:%d is preemptable by step:%s.\n",
            "int Gang::schedule_preempt_gang_slot(cmStep*, SimpleVector<BitVector*>*, Accumulator*, int)",
            p->id().c_str(), p->mplID(), s->id().c_str());
        for (cmMachine *m : machinesOf(p)) {
            if (m->index >= combine.size() || !combine.test(m->index)) continue;
            if (admission != 0 && std::find(own.begin(), own.end(), m) == own.end()) continue;
            // Two offered steps can share a machine; it is listed where it first appears.
            if (!selected.test(m->index)) {
                selected.set(m->index);
                order.push_back(m);
            }
        }
    }
    dprintfx(D_NEGOTIATE, 0, "Gang::schedule_preempt_gang_slot: machines selected = %d\n",
             static_cast<int>(order.size()));
    for (int x = combine.next_one(0); x >= 0; x = combine.next_one(x + 1))
        if (!selected.test(x))
            if (cmMachine *m = cm::thecm ? cm::thecm->machineAt(x) : nullptr) order.push_back(m);
    dprintfx(D_FULLDEBUG, 0,
             "Gang::schedule_preempt_gang_slot: machines selected included available ones = %d\n",
             static_cast<int>(order.size()));
    return order;
}

// A greedy search in which each machine serves one node requirement at most. It succeeds with 0
// only when all requirements have reached maxInstances and no master is lacking; anything less is
// -2. There is no going back on an assignment.
int Gang::schedule_preempt_gang_slot(cmStep *s, const std::vector<BitVector> &node_vectors,
                                     Accumulator *preempt, int fixed_machines) {
    const char *who =
        "int Gang::schedule_preempt_gang_slot(cmStep*, SimpleVector<BitVector*>*, Accumulator*, int)";
    Frame f(s, node_vectors, preempt);
    if (f.n == 0) return -2;
    std::vector<Node *> &nodes = f.nodes;
    const int n = f.n, mpl = f.mpl;
    Accumulator &work = f.work;
    BitVector combine(NumberOfBits);
    std::vector<cmMachine *> order = preemptCandidates(s, node_vectors, preempt, fixed_machines, combine);
    int nodes_to_go = n;
    // A requirement with a maxInstances of 0 is complete from the start and must not be waited
    // for.
    for (int i = 0; i < n; i++)
        if (static_cast<int>(preempt->run_list[i].size()) == nodes[i]->maxInstances) nodes_to_go--;
    dprintfx(
        D_FULLDEBUG, 0,
        "Gang::schedule_preempt_gang_slot: worker_node_needed=%d, master_needed=%d with number of nodes=%d\n",
        work.worker, work.master, nodes_to_go);
    int rc = -2;
    for (cmMachine *m : order) {
        gang::lockMachine(m, who);
        Columns col = scanColumns(m, mpl, preempt->preempt_steps);
        for (int k = 0; k < n; k++) {
            // With task geometry the requirements are tried in node_order; otherwise in their
            // natural order. The first one that accepts the machine gets it, so this order decides
            // who is served first.
            int i = s->hasTaskGeometry() && k < static_cast<int>(s->node_order.size()) ? s->node_order[k] : k;
            Node *node = nodes[i];
            int inits = instanceInitiators(node);
            if (static_cast<int>(work.run_list[i].size()) == node->maxInstances) continue;
            if (m->index >= node_vectors[i].size() || !node_vectors[i].test(m->index)) continue;
            // Of 4 columns with 1 held by a step that stays, 3 initiators fit and 4 do not.
            if (inits > static_cast<int>(col.free_cpus.size()) || inits + col.held > m->max_smp_tasks)
                continue;
            // A sole-use step needs the level to itself on this machine, once the offered steps
            // are gone.
            if (col.held > 0 && soleUse(s)) continue;
            if (col.exclusive_held > 0) continue;
            // Without adapter requirements there is no bound from adapters. The adapters and the
            // consumable resources are checked for this level while the machine is still locked.
            int cap = hasAdapters(s) ? check_adapter_usage(s, m, node, 4, mpl) : INT_MAX;
            if (cap < 1 || !gang::resourcesFit(node, m, mpl)) continue;
            dprintfx(D_FULLDEBUG, 0, "Gang::schedule_preempt_gang_slot: ok at mpl=%d for machine %s\n", mpl,
                     m->name().c_str());
            give(work, m, i, 1, col.free_cpus, inits);
            if (static_cast<int>(work.run_list[i].size()) >= node->maxInstances) nodes_to_go--;
            dprintfx(
                D_FULLDEBUG, 0,
                "Gang::schedule_preempt_gang_slot: nodes_to_go %d, node accumulated %d maxInstances %d\n",
                nodes_to_go, static_cast<int>(work.run_list[i].size()), node->maxInstances);
            // Filling the requirements is not enough while a master is still needed; the search
            // then goes on to the next machine.
            if (work.master <= 0 && nodes_to_go <= 0) rc = 0;
            break;
        }
        gang::unlockMachine(m, who);
        // Tested after the unlock, so that leaving the loop never keeps a machine locked.
        if (rc == 0) break;
    }
    if (rc != 0 && work.master == 0)
        dprintfx(D_FULLDEBUG, 0, "Gang::schedule_preempt_gang_slot: rc = %d, try to schedule minimum\n", rc);
    // Too many master-only machines went to node 0, so the placement is refused even though the
    // lists are full.
    if (work.master < 0) rc = -2;
    if (rc == 0) {
        // The caller's record is written only here, after success. Task counts are left out
        // because this search gives one instance per machine.
        copyPlacement(preempt, &work, n, false);
        for (int i = 0; i < n; i++)
            dprintfx(D_FULLDEBUG, 0,
                     "Gang::schedule_preempt_gang_slot: rc=%d, obtained for node=%d with %d machines and %d "
                     "cpus\n",
                     rc, i, static_cast<int>(preempt->run_list[i].size()),
                     static_cast<int>(preempt->cpu_list[i].size()));
    }
    return rc;
}

// Puts a preempted step back where it was. Every machine its nodes name must be usable again at
// this level, so a requirement is complete at its machineCount(), not at maxInstances.
int Gang::schedule_preempt_gang_slot_recursive(cmStep *s, const std::vector<BitVector> &node_vectors,
                                               Accumulator *preempt) {
    const char *who =
        "int Gang::schedule_preempt_gang_slot_recursive(cmStep*, SimpleVector<BitVector*>*, Accumulator*)";
    Frame f(s, node_vectors, preempt);
    if (f.n == 0) return -2;
    std::vector<Node *> &nodes = f.nodes;
    const int n = f.n, mpl = f.mpl;
    Accumulator &work = f.work;
    BitVector combine(NumberOfBits);
    // The step goes back onto its own machines only.
    std::vector<cmMachine *> order = preemptCandidates(s, node_vectors, preempt, 1, combine);
    // The candidate order also contains usable machines that no offered step holds, whether or not
    // they belong to this step. Those named by none of its nodes are taken out.
    order.erase(std::remove_if(order.begin(), order.end(),
                               [&](cmMachine *m) {
                                   for (Node *nd : nodes)
                                       if (nd->findMachine(m->name())) return false;
                                   return true;
                               }),
                order.end());
    int nodes_to_go = n;
    int rc = -2;
    for (cmMachine *m : order) {
        gang::lockMachine(m, who);
        Columns col = scanColumns(m, mpl, preempt->preempt_steps);
        for (int k = 0; k < n; k++) {
            int i = s->hasTaskGeometry() && k < static_cast<int>(s->node_order.size()) ? s->node_order[k] : k;
            Node *node = nodes[i];
            if (static_cast<int>(work.run_list[i].size()) == node->machineCount()) continue;
            if (m->index >= node_vectors[i].size() || !node_vectors[i].test(m->index)) continue;
            NodeMachineUsage *u = node->findMachine(m->name());
            if (!u) continue;
            int inits = instanceInitiators(node);
            // A machine can carry several instances of a node: 2 initiators with a count of 3 make
            // 6 tasks, and all 6 must fit beside the columns that stay held. A count of zero is
            // taken as one.
            int tasks = inits * std::max(1, u->count);
            // The first node that holds the machine decides.
            if (tasks + col.held > m->max_smp_tasks || (col.held > 0 && soleUse(s)) || col.exclusive_held > 0)
                break;
            int cap = hasAdapters(s) ? check_adapter_usage(s, m, node, 4, mpl) : INT_MAX;
            if (cap < 1 || !gang::resourcesFit(node, m, mpl)) continue;
            dprintfx(
                D_NEGOTIATE, 0,
                "Gang::schedule_preempt_gang_slot_recursive: OK for Step %s, node[%d], tasks %d at mpl=%d on "
                "machine %s\n",
                s->id().c_str(), i, tasks, mpl, m->name().c_str());
            give(work, m, i, gang::blockingKind(s) != 0 ? tasks : 1, col.free_cpus, inits);
            if (static_cast<int>(work.run_list[i].size()) >= node->machineCount()) nodes_to_go--;
            if (work.master <= 0 && nodes_to_go <= 0) rc = 0;
            break;
        }
        gang::unlockMachine(m, who);
        if (rc == 0) break;
    }
    // The task counts are copied too, since a blocking or packing step can have several tasks on a
    // machine.
    if (rc == 0) copyPlacement(preempt, &work, n, true);
    return rc;
}

// Places tasks rather than whole instances, in three passes: collect the usable columns of each
// machine, plan how many tasks each requirement takes where, then hand out the columns. A block of
// zero packs machines full; a positive one deals in blocks. The caller's lists are touched in the
// last pass only.
int Gang::schedule_preempt_gang_slot_tasks(cmStep *s, const std::vector<BitVector> &node_vectors,
                                           Accumulator *preempt, int fixed_machines, int block) {
    const char *who = block > 0 ? "int Gang::schedule_preempt_gang_slot_blocking(cmStep*, "
                                  "SimpleVector<BitVector*>*, Accumulator*, int)"
                                : "int Gang::schedule_preempt_gang_slot_packing(cmStep*, "
                                  "SimpleVector<BitVector*>*, Accumulator*, int)";
    std::vector<Node *> nodes = gang::nodesOf(s);
    if (nodes.empty() || preempt->preempt_steps.empty() || node_vectors.size() < nodes.size() ||
        preempt->run_list.size() < nodes.size() || preempt->cpu_list.size() < nodes.size())
        return -2;
    int mpl = preempt->preempt_steps.front()->mplID();
    BitVector combine(NumberOfBits);
    std::vector<cmMachine *> order = preemptCandidates(s, node_vectors, preempt, fixed_machines, combine);
    // Each candidate's columns free at the level once the preemptable steps are gone, and which
    // node requirements its resources take.
    struct Cand {
        cmMachine *m;
        std::vector<int> cpus;
        // Columns taken by the requirements planned so far. It is counted once while planning and
        // again from zero while handing out.
        size_t used = 0;
        std::vector<int> resource_cap;  // instances of each node requirement its consumables allow
        std::vector<int> adapter_cap;   // tasks of each node requirement its adapters serve
    };
    std::vector<Cand> cands;
    for (cmMachine *m : order) {
        gang::lockMachine(m, who);
        Columns col = scanColumns(m, mpl, preempt->preempt_steps);
        // Machines where sharing is ruled out, or without a single usable column, are dropped
        // here, so the planning only has to deal with numbers.
        if (col.exclusive_held == 0 && !(col.held > 0 && soleUse(s)) && !col.free_cpus.empty()) {
            Cand c{m, col.free_cpus, 0, {}, {}};
            for (Node *n : nodes) {
                // One entry per node requirement in node order, so both cap lists are indexed like
                // the nodes. They are read while the machine is locked and used after it is
                // released.
                c.resource_cap.push_back(gang::resourcesHowMany(n, m, mpl));
                c.adapter_cap.push_back(hasAdapters(s) ? check_adapter_usage(s, m, n, 4, mpl) : INT_MAX);
            }
            cands.push_back(std::move(c));
        }
        gang::unlockMachine(m, who);
    }
    // The node requirements in node order, each on the columns the former ones left.
    struct Take {
        size_t cand;
        int tasks;
    };
    std::vector<std::vector<Take>> takes(nodes.size());
    for (size_t i = 0; i < nodes.size(); i++) {
        // The target is minInstances. A requirement with none takes no machine and counts as
        // placed.
        int total = nodes[i]->minInstances, placed = 0;
        std::vector<int> mine(cands.size(), 0);
        auto room = [&](size_t k) {
            const Cand &c = cands[k];
            if (c.resource_cap[i] < 1 || !node_vectors[i].test(c.m->index)) return 0;
            // The tightest of columns, adapters and resources, less what this requirement already
            // took here. With 8 columns of which 3 are used, no adapter bound, a resource cap of 4
            // and 1 task taken, the room is 3. The tasks in mine are not yet in used, so they must
            // be subtracted.
            return std::min({static_cast<int>(c.cpus.size() - c.used), c.adapter_cap[i], c.resource_cap[i]}) -
                   mine[k];
        };
        if (block <= 0) {
            // Fills each machine before going on to the next: 10 tasks on machines with room for 4
            // each become 4, 4 and 2.
            for (size_t k = 0; k < cands.size() && placed < total; k++) {
                int t = std::min(room(k), total - placed);
                if (t <= 0) continue;
                mine[k] += t;
                placed += t;
            }
        } else {
            // Blocks of the factor, one per machine per pass; the rest of the division last.
            int rest = total % block;
            bool progress = true;
            // A pass that places nothing ends the loop; without this it would run forever when no
            // machine can take another block.
            while (placed < total && progress) {
                progress = false;
                for (size_t k = 0; k < cands.size(); k++) {
                    // Whole blocks go first, so once fewer than a block remain, what is left is
                    // exactly the rest.
                    int want = total - placed >= block ? block : rest;
                    if (want <= 0 || placed >= total) break;
                    // A block is not split: a machine with room for 3 gets nothing of a block of
                    // 4.
                    if (room(k) < want) continue;
                    mine[k] += want;
                    placed += want;
                    progress = true;
                }
            }
        }
        // One requirement that cannot be met fails the whole search, before anything is written to
        // the caller's record.
        if (placed < total) return -2;
        for (size_t k = 0; k < cands.size(); k++)
            if (mine[k] > 0) {
                takes[i].push_back({k, mine[k]});
                // Charged only after the requirement is complete, so that the next one sees the
                // reduced room.
                cands[k].used += mine[k];
            }
    }
    // Columns are handed out in the order taken: each requirement gets the ones after the former's.
    for (Cand &c : cands) c.used = 0;
    for (size_t i = 0; i < nodes.size(); i++) {
        preempt->run_list[i].clear();
        preempt->cpu_list[i].clear();
        for (const Take &t : takes[i]) {
            Cand &c = cands[t.cand];
            auto a = std::make_unique<Machine_Allocation>();
            a->machine = c.m;
            a->num_tasks = t.tasks;
            preempt->run_list[i].push_back(std::move(a));
            // With usable columns 0, 1, 3 and 5, a first requirement of 2 tasks gets 0 and 1, and
            // a second one of 1 task gets 3. Each task takes one column.
            for (int x = 0; x < t.tasks; x++) preempt->cpu_list[i].push_back(c.cpus[c.used + x]);
            c.used += t.tasks;
        }
    }
    return 0;
}

int Gang::schedule_preempt_gang_slot_packing(cmStep *s, const std::vector<BitVector> &node_vectors,
                                             Accumulator *preempt, int fixed_machines) {
    // A block of 0 selects the packing branch.
    return schedule_preempt_gang_slot_tasks(s, node_vectors, preempt, fixed_machines, 0);
}

int Gang::schedule_preempt_gang_slot_blocking(cmStep *s, const std::vector<BitVector> &node_vectors,
                                              Accumulator *preempt, int fixed_machines) {
    // Kept at 1 or more, because a factor of 0 would select packing instead.
    return schedule_preempt_gang_slot_tasks(s, node_vectors, preempt, fixed_machines,
                                            std::max(1, gang::blockingFactor(s)));
}

// ---------------------------------------------------------------- the preemptions

void Gang::update_machine_step_preemption(std::vector<Backfill *> &, cmStep *s, Accumulator *acc) {
    const char *who = "void Gang::update_machine_step_preemption(UiList<Backfill>&, cmStep*, Accumulator*)";
    dprintfx(D_FULLDEBUG, 0, "Gang::update_machine_step_preeemption: number of preempt_steps %d\n",
             static_cast<int>(acc->preempt_steps.size()));
    for (cmStep *p : acc->preempt_steps) {
        gang::lockStep(p, who, true);
        // Taken before the pointer goes into the wait list, once for each entry made there.
        p->get_ref(nullptr);
        s->runEdit().preempt_wait_steps.push_back(p);
        // One already preempted is waited for, not preempted again.
        if (p->mplID() >= 0) {
            // Set before the preemption starts, so the step already names its preemptor while it
            // is being preempted.
            p->preemptingStepId = s->id();
            p->preempt_nohold();
            dprintfx(D_NEGOTIATE, 0, "Gang::step preempted %s with state = %s\n", p->id().c_str(),
                     Step::stateName(p->state_code));
        }
        gang::unlockStep(p, who);
    }
}

// Handles the steps that have to be preempted as a whole group on the step's machines, in addition
// to those the slot search chose. It needs a placement in the record, since the set is found from
// the first machine of node 0.
void Gang::do_preempt_alls(cmStep *s, Accumulator *acc) {
    const char *who = "void Gang::do_preempt_alls(cmStep*, Accumulator*)";
    if (acc->run_list.empty() || acc->run_list[0].empty()) return;
    cmMachine *m = acc->run_list[0].front()->machine;
    Gdisjset *set = setOf(m->index);
    if (!set) {
        dprintfx(D_ALWAYS, 0, "%s: couldn't find disjset for cm_step THIS IS BEYOND BELIEF\n", who);
        return;
    }
    // Machines outside that set are left out, because the set is asked only about its own.
    BitVector mine(NumberOfBits);
    for (auto &l : acc->run_list)
        for (auto &a : l)
            if (set->holds(a->machine->index)) mine.set(a->machine->index);
    dprintfx(D_FULLDEBUG, 0, "%s: After creating cm_step_bitvec = %s\n", who,
             static_cast<string>(mine).c_str());
    // Rebuilds the set's preemptable_steppath for these machines and updates preempt_all_steps, so
    // both must be read after this call.
    set->set_preemptable_create(s, mine, 0);
    dprintfx(D_FULLDEBUG, 0, "%s: disjset_for_cm_step->preempt_all_steps = %d\n", who,
             set->preempt_all_steps);
    if (set->preempt_all_steps < 1) return;
    // The steps concerned are the first preempt_all_steps entries of the path: with a count of 3
    // and a path of 5, the first three. The count is capped by the length of the path. They are
    // copied out before they are used.
    std::vector<cmStep *> alls(
        set->preemptable_steppath.begin(),
        set->preemptable_steppath.begin() +
            std::min<size_t>(set->preempt_all_steps, set->preemptable_steppath.size()));
    // They go in front of the steps already chosen, so the record lists everything this placement
    // preempts.
    acc->preempt_steps.insert(acc->preempt_steps.begin(), alls.begin(), alls.end());
    std::vector<Backfill *> none;
    // A separate record carries just the new steps. Passing the whole one would queue and preempt
    // the earlier steps a second time. One list is enough, as only preempt_steps is read.
    Accumulator only(1);
    only.preempt_steps = alls;
    update_machine_step_preemption(none, s, &only);
}
