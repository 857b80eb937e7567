// The scheduling core shared by the planners: whether one machine may take a step now, the
// step's limits and quotas, the machine domains, and the machine maps of a step (which machines
// could ever take each of its nodes), kept up to date machine by machine.
#include "Scheduler.h"

#include <algorithm>
#include <memory>

#include "Backfill.h"
#include "ClassRec.h"
#include "GroupRec.h"
#include "UserRec.h"
#include "cm.h"
#include "cmJob.h"
#include "cmMachine.h"
#include "cmStep.h"
#include "config/ContextVariables.h"
#include "config/Expr.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "log/dprintf.h"
#include "machine/RunClassRec.h"
#include "machine/ServerPath.h"
#include "model/job/AdapterReq.h"
#include "model/job/Node.h"
#include "model/job/StepVars.h"
#include "model/job/Task.h"
#include "model/machine/RSetReq.h"
#include "model/machine/ZvAdapter.h"
#include "model/machine/ZvRunpolicy.h"
#include "model/machine/ZvSwitchAdapter.h"
#include "sched/RejectedStepMach.h"
#include "sched/StepMessages.h"
#include "thread/LockOrder.h"
#include "thread/ZvClock.h"

namespace {
const unsigned long long kAR = D_RESERVATION | D_NEGOTIATE;
const unsigned long long kCons = D_RESOURCE | D_FULLDEBUG;
// Stands for "no limit" in the task and instance counts below, so that a plain minimum of several
// limits works without a special case.
const int kMax = 2147483647;

// Appends a catalog message of set 30 to the step's explanations, only when they are collected.
template <class... A>
void collect(cmStep *s, int number, const char *fmt, A... a) {
    if (s->cm_flags & cmStep::COLLECT_MESSAGES) appendStepMessage(s, number, fmt, a...);
}

// The adapter a requirement names: by adapter name, network type or interface name.
bool serves(const ZvAdapter *a, const AdapterReq *r) {
    const char *n = r->name.c_str();
    return a->adapterName().compare_nocase(n) == 0 || a->networkType().compare_nocase(n) == 0 ||
           (!a->interfaceName().empty() && a->interfaceName().compare_nocase(n) == 0);
}

// Saturates instead of wrapping: 3000000000 becomes 2147483647. A wrapped sum would turn negative
// and pass tests such as "used + min_tasks > limit".
int clampInt(long long v) { return v > kMax ? kMax : (v < -kMax - 1 ? -kMax - 1 : static_cast<int>(v)); }

// The catalog's explanations of a user's, a group's and a class's maximum of running steps.
const char *const kUserMaxJobs =
    "%s: 2544-856 User %s running %d steps with maximum of %d when Step %s is being considered.\n";
const char *const kGroupMaxJobs =
    "%s: 2544-857 Group %s running %d steps with maximum of %d when Step %s is being considered.\n";
const char *const kClassMaxJobs =
    "%s: 2544-858 Class %s is busy: steps_running=%d,  max=%d when Step %s is being considered.\n";

// A user's or group's maximum of running steps, with reserved more of its steps already holding
// reservations ahead of this one; -1 when the step would pass it.
int reservedMaxJobs(cmStep *s, LimitRec *r, int reserved, const char *who, int number, const char *fmt,
                    const char *id) {
    // No record, or a negative maximum, means no limit.
    if (!r || r->max_jobs < 0) return 0;
    int v = r->steps_running.getVirtual();
    // Summed in 64 bits. With 3 steps running virtually, 1 reserved ahead and a maximum of 5, 4 is
    // below 5 and the step passes; with a maximum of 4 it is refused, since this step would be the
    // fifth.
    if (static_cast<long long>(v) + reserved < r->max_jobs) return 0;
    dprintfx(D_NEGOTIATE, 0,
             "\t%s %s running %d real steps, %d virtual steps with maximum of %d when top job is being "
             "considered\n",
             who, r->name().c_str(), r->steps_running.real(), v, r->max_jobs);
    collect(s, number, fmt, r->name().c_str(), r->steps_running.real(), r->max_jobs, id);
    return -1;
}

// A user's or group's maximum of running steps reached: -1, the step skipped with flag as its
// one reason among reasons.
int quotaMaxJobs(cmStep *s, LimitRec *r, const char *who, int number, const char *fmt, unsigned int flag,
                 unsigned int reasons, const char *id) {
    if (!r || r->max_jobs < 0) return 0;
    int v = r->steps_running.getVirtual();
    // The step being considered is not yet in the count, so equality already refuses it: with a
    // maximum of 4, a count of 3 passes and 4 does not.
    if (v < r->max_jobs) return 0;
    dprintfx(D_NEGOTIATE, 0, "\t%s %s running %d real steps, %d virtual steps with maximum of %d;", who,
             r->name().c_str(), r->steps_running.real(), v, r->max_jobs);
    dprintfx(D_NEGOTIATE | D_NOHEADER, 0, " step skipped\n");
    collect(s, number, fmt, r->name().c_str(), r->steps_running.real(), r->max_jobs, id);
    s->step_flags = (s->step_flags & ~reasons) | flag;
    return -1;
}

// An evaluation context that notes being asked at all: a name the machine did not know was looked
// up in the step's or the job's own attributes, so the answer may be that step's alone.
class NotedContext : public ContextVariables {
public:
    NotedContext(Context *c, bool *asked) : ContextVariables(c), asked_(asked) {}
    bool exprValue(const char *name, ExprValue &out) const override {
        *asked_ = true;
        return ContextVariables::exprValue(name, out);
    }

private:
    // Belongs to the caller and is only ever set here, so one flag gathers the lookups of many
    // evaluations.
    bool *asked_;
};

// The step's hard wall-clock limit in 32 bits (-1: none given).
int wallLimit(cmStep *s) {
    StepVars *sv = s->stepVars();
    return sv ? clampInt(sv->wallClockLimit) : -1;
}

// Adds up the tasks of all nodes, instances times initiators per instance, and counts the nodes in
// n. A node of 2 to 4 instances with 3 initiators and a node of exactly 1 instance with 1
// initiator give min_tasks 7, max_tasks 13 and n 2. A step without a node list gives zeros.
void taskSums(cmStep *s, int &min_tasks, int &max_tasks, int &n) {
    long long lo = 0, hi = 0;
    n = 0;
    if (s->nodes) {
        UiLink<Node> *nc = nullptr;
        for (Node *node = s->getFirstNode(nc); node; node = s->nodes->next(nc)) {
            long long per = node->initiatorCount(0);
            lo += static_cast<long long>(node->minInstances) * per;
            hi += static_cast<long long>(node->maxInstances) * per;
            n++;
        }
    }
    // The sums are made in 64 bits and cut to int only here, so that huge instance counts end at
    // the int maximum.
    min_tasks = clampInt(lo);
    max_tasks = clampInt(hi);
}

// The consumables answer in instances of the node (each asks its tasks' needs at once); the maps
// count tasks, as the starters and initiators they are compared with do.
int tasksOfInstances(int instances, Node *node) {
    // "No limit" must stay as it is, and zero or less has nothing to multiply. Otherwise 3
    // instances of 4 initiators make 12 tasks; a node with no initiators counts one per instance.
    if (instances >= kMax || instances <= 0) return instances;
    return clampInt(static_cast<long long>(instances) * std::max(1, node->initiatorCount(0)));
}

// One task naming a resource is enough. The answer decides whether resolveHowManyResources has to
// count at all, and whether a step's maps may be shared with another step.
bool hasResourceNeeds(Node *node) {
    UiLink<Task> *tc = nullptr;
    for (Task *t = node->getFirstTask(tc); t; t = node->tasks->next(tc))
        if (t->resource_names.size() > 0) return true;
    return false;
}

}  // namespace

// Answers 1 for true, 0 for false and -1 when the text cannot be parsed or evaluated; an empty
// text sets no condition and is true. The machine is the first context given, before the step and
// its job. The parsed expression belongs to this call and is freed before the result is read.
int Scheduler::evaluateStepText(const char *name, const string &text, cmMachine *m, cmStep *s) {
    if (text.empty()) return 1;
    string err;
    Expr *e = scan_named(name, text.c_str(), &err);
    if (!e) {
        dprintfx(D_NEGOTIATE, 0, "%s of step %s cannot be parsed: %s\n", name, s->id().c_str(), err.c_str());
        return -1;
    }
    int r = 0;
    int rc = evaluate_bool(e, &r, static_cast<Context *>(m), static_cast<Context *>(s),
                           static_cast<Context *>(s->cm_job));
    free_expr(e);
    return rc < 0 ? -1 : (r != 0);
}

// The nodes in list order. create_vector_map relies on that order: without a task geometry,
// position p here is also the index of the node's map in step_vector.
std::vector<Node *> Scheduler::nodesOf(cmStep *s) {
    std::vector<Node *> v;
    if (!s->nodes) return v;
    UiLink<Node> *nc = nullptr;
    for (Node *n = s->getFirstNode(nc); n; n = s->nodes->next(nc)) v.push_back(n);
    return v;
}

// The first node's preferences win; the step's own are used only when that node has none, and the
// result is empty when neither gives any. A copy is returned, so it does not depend on the step's
// strings afterwards.
std::string Scheduler::preferencesOf(cmStep *s) {
    UiLink<Node> *nc = nullptr;
    Node *first = s->getFirstNode(nc);
    StepVars *sv = s->stepVars();
    return std::string(first && !first->preferences.empty() ? first->preferences.c_str()
                                                            : (sv ? sv->preferences.c_str() : ""));
}

// Counts how many instances of the node fit by resolving one after another until one is refused,
// then undoing them all. If the third attempt is refused the answer is 2. A null machine puts the
// question to the cluster as a whole, as create_vector_map does for its overall cap. Without a
// cluster, a node or any resource need there is nothing to count and the answer is unlimited. The
// result is in instances; callers that compare it with starters turn it into tasks with
// tasksOfInstances.
int Scheduler::resolveHowManyResources(Node *node, cmMachine *m, int when) {
    ZvCluster *c = ZvConfig::this_cluster;
    if (!c || !node || !hasResourceNeeds(node)) return kMax;
    c->initializeResourceReqState(node, 0);
    forgetOlderResolutions(m);
    Context *where = m;
    int n = 0;
    // Bounded: a count past the bound is as good as unlimited.
    for (; n < 4096; n++) {
        // Each round adds to what the earlier rounds took, which is why the loop ends: below 0
        // there is no room for another instance, and at 0 no count would ever be reached, so the
        // answer is unlimited.
        int r = c->resolveResources(node, when, where, 0, 0);
        if (r < 0) break;
        if (r == 0) {
            n = kMax;
            break;
        }
    }
    // The instances were taken only to be counted. Left in place, they would lessen the answer of
    // the next count.
    c->undoResolveResources(node, where, 0, 0);
    return n;
}

// The machine's START expression, from its run policy; a machine without one takes every step.
int Scheduler::startAllows(cmMachine *m, cmStep *s) {
    ZvRunpolicy *rp = m->currentRunpolicy();
    if (!rp || rp->start_expr().empty()) return 1;
    // The shared pointer keeps the parsed expression alive until the evaluation is done, even if
    // the run policy lets go of it meanwhile.
    std::shared_ptr<const Expr> e = rp->startExpression();
    int r = 0;
    // An expression that is present but cannot be parsed or evaluated refuses the step, while a
    // missing one accepts it. The step is the first context here and the machine the second, the
    // reverse of evaluateStepText.
    if (!e || evaluate_bool(e.get(), &r, static_cast<Context *>(s), static_cast<Context *>(m)) < 0) return 0;
    return r != 0;
}

// The memory rule: 0 when the machine's free memory cannot hold the step's image, with the trace.
int Scheduler::memoryFits(cmMachine *m, cmStep *s) {
    // All amounts are compared in KB. Under the combined algorithm, the step's large_page setting
    // chooses what counts: 2 takes free large pages alone, 1 takes swap, real memory and large
    // pages together, and other values take swap and real memory. Under any other algorithm only
    // swap space counts. A step without step variables has an image size of 0 and no large page
    // request.
    StepVars *sv = s->stepVars();
    long long I = sv ? sv->image_size : 0;
    int lp = sv ? sv->large_page : 0;
    ZvCluster *c = ZvConfig::this_cluster;
    bool both = c && c->vm_image_algorithm == "free_paging_space_plus_free_real_memory";
    long long S = m->swap_space();
    if (both) {
        // A negative reading counts as nothing free, so that it cannot eat into the other amounts
        // in the sums below.
        S = std::max(0LL, S);
        // Times 1024 brings the figure to KB: a reading of 512 becomes 524288 KB.
        long long R = std::max(0LL, m->free_real_memory()) * 1024;
        // Page size in bytes times free pages, in KB: 10 free pages of 16777216 bytes give 163840
        // KB.
        long long L = std::max(0LL, m->large_page_size()) * std::max(0LL, m->large_page_free()) / 1024;
        if (lp == 2 && L < I) {
            dprintfx(
                D_NEGOTIATE, 0,
                "Step %s has specified large_page = M. The free Large Page memory (%lld KB) of machine %s is "
                "less than the image_size requirement (%lld KB) of step.\n",
                s->id().c_str(), L, m->name().c_str(), I);
            return 0;
        }
        // With 1000 KB of swap, 2000 KB of real memory, 500 KB of large pages and an image of 3200
        // KB, this setting passes on 3500; the default below fails on 3000, and setting 2 above
        // fails on 500.
        if (lp == 1 && S + R + L < I) {
            dprintfx(D_NEGOTIATE, 0,
                     "Sum of swap space (%lld KB), free real memory (%lld KB), and free Large Page memory "
                     "(%lld KB) "
                     "of machine %s is less than  image_size requirement (%lld KB) of Step %s.\n",
                     S, R, L, m->name().c_str(), I, s->id().c_str());
            return 0;
        }
        if (lp != 1 && lp != 2 && S + R < I) {
            dprintfx(D_NEGOTIATE, 0,
                     "Sum of swap space (%lld KB), and free real memory (%lld KB) of machine %s is less than "
                     "image_size requirement (%lld KB) of Step %s.\n",
                     S, R, m->name().c_str(), I, s->id().c_str());
            return 0;
        }
        return 1;
    }
    // Large pages are not counted under this algorithm, so a step that must have them is refused
    // whatever the machine has free.
    if (lp == 2) {
        dprintfx(D_NEGOTIATE, 0,
                 "Step %s has specified large_page = M. Machine %s can not be used for this step unless "
                 "vm_image_algorithm = free_paging_space_plus_free_real_memory.\n",
                 s->id().c_str(), m->name().c_str());
        return 0;
    }
    if (S < I) {
        dprintfx(D_NEGOTIATE, 0,
                 "Swap space (%lld KB) of %s does not meet image_size requirement (%lld KB) of Step %s.\n", S,
                 m->name().c_str(), I, s->id().c_str());
        return 0;
    }
    return 1;
}

// Answers 0 when the machine passes every test and -1 at the first that fails, with a trace of the
// reason. The machine maps hold what lasts, such as classes, modes and requirements; the tests
// here read what can change from one cycle to the next, such as free memory, disk, adapter
// readiness and recent refusals. A set bit in a map therefore does not replace this call.
int Scheduler::check_machine(cmStep *s, cmMachine *m) {
    const char *mn = m->name().c_str();
    if (m->has(cmMachine::SERVERPATH_CHANGE)) {
        dprintfx(D_NEGOTIATE, 0, "Machine %s is no longer available.\n", mn);
        return -1;
    }
    if (m->unpreemptable_running > 0) {
        dprintfx(D_NEGOTIATE, 0, "Machine %s is running an unpreemptable step, so is not available.\n", mn);
        return -1;
    }
    if (s->adapter_requirements) {
        // Adapters that are not ready are counted and the loop goes on, so that each of them is
        // traced before the machine is refused. A requirement that no adapter serves ends the
        // check at once.
        int not_ready = 0;
        UiLink<AdapterReq> *ac = nullptr;
        for (AdapterReq *r = s->adapter_requirements->first(ac); r; r = s->adapter_requirements->next(ac)) {
            ZvAdapter *a = nullptr;
            for (int i = 0; i < m->adapters().size() && !a; i++)
                if (serves(m->adapters()[i], r)) a = m->adapters()[i];
            if (!a) {
                dprintfx(
                    D_ALWAYS, 0,
                    "%s: Internal Error -- machine %s does not satisfy adapter requirement for %s, machine "
                    "will not be used\n",
                    "int Scheduler::check_machine(cmStep*, cmMachine*)", mn, r->name.c_str());
                return -1;
            }
            // Only switch adapters are asked whether they are ready; for any other kind the cast
            // gives null and the adapter passes.
            ZvSwitchAdapter *sw = dynamic_cast<ZvSwitchAdapter *>(a);
            if (sw && !sw->ready()) {
                dprintfx(D_NEGOTIATE, 0, "check_machine %s, adapter %s not ready\n", mn,
                         a->adapterName().c_str());
                not_ready++;
            }
        }
        if (not_ready) return -1;
    }
    if (!memoryFits(m, s)) return -1;
    if (m->disk() < s->execSize()) {
        dprintfx(D_NEGOTIATE, 0, "\tdisk space %lld does not meet required value %lld\n", m->disk(),
                 s->execSize());
        return -1;
    }
    if (!startAllows(m, s)) {
        dprintfx(D_NEGOTIATE, 0, "\tStart expression could not be evaluated or evaluated to FALSE\n");
        return -1;
    }
    if (checkStartClass(s, m, false) != 0) return -1;
    // RejectQueue::process takes a record out of this list when it expires, so the refusal lasts
    // until then and the machine can be used again afterwards.
    for (RejectedStepMach *r : s->rejected_machines)
        if (r->machine == m) {
            dprintfx(D_NEGOTIATE, 0, "\tStep %s was recently rejected by machine %s\n", s->id().c_str(), mn);
            dprintfx(D_NEGOTIATE, 0, "Machine %s has been rejected before and will not be used.\n", mn);
            return -1;
        }
    return 0;
}

// Tests the step's tasks against the maximum of total tasks of its user, group and class. Only the
// minimum request can refuse the step; a maximum request that goes over is just traced. Tasks in
// use are read from the virtual counters, so the answer follows the virtual space the planner is
// currently in.
int Scheduler::check_max_limit(cmStep *s) {
    int min_tasks, max_tasks, n;
    taskSums(s, min_tasks, max_tasks, n);
    struct Row {
        LimitRec *rec;
        const char *type;
        const char *who;
    } rows[] = {{s->user_rec, "UserRec", "User"},
                {s->group_rec, "GroupRec", "Group"},
                {s->class_rec, "ClassRec", "Class"}};
    for (const Row &r : rows) {
        if (!r.rec) continue;
        dprintfx(D_FULLDEBUG, 0, "check_max_limit:: %s %s, max_total_tasks = %d\n", r.type,
                 r.rec->name().c_str(), r.rec->max_total_tasks);
        int limit = r.rec->max_total_tasks;
        // A negative limit means none is set.
        if (limit < 0) continue;
        long long used = r.rec->cur_total_tasks.getVirtual();
        // With 10 tasks in use and a limit of 12, a minimum of 2 just fits, while a minimum of 3
        // makes 13 and is refused.
        if (used + min_tasks > limit) {
            dprintfx(
                D_NEGOTIATE, 0,
                "\t%s %s requesting minimum %d when running with %d processors with total maximum of %d when "
                "top job is being considered\n",
                r.who, r.rec->name().c_str(), min_tasks, static_cast<int>(used), limit);
            return -1;
        }
        // The step still passes here. The test on n guards the division below for a step without
        // nodes.
        if (used + max_tasks > limit && n > 0) {
            long long allowed = (limit - used) / n * n + min_tasks;
            dprintfx(
                D_NEGOTIATE, 0,
                "\t%s %s is allowed %d when requesting maximum %d and running with %d processors with total "
                "maximum of %d when top job is being considered\n",
                r.who, r.rec->name().c_str(), clampInt(allowed), max_tasks, static_cast<int>(used), limit);
        }
    }
    return 0;
}

// Applies the running-step limits as if the steps in reserved, which hold reservations ahead of
// this one, were running too. Each limit is tested only if at least one of those steps shares the
// record; the plain limits are tested by check_global_quotas. A refusal leaves the step's flags
// alone and is told by trace and, when collected, by message.
int Scheduler::check_policy(cmStep *s, const std::vector<Backfill *> &reserved) {
    int users = 0, groups = 0, classes = 0, schedds = 0;
    for (const Backfill *b : reserved) {
        if (!b) continue;
        // Records are compared by address: the same user means the same record object. The null
        // test keeps two steps without a record from counting as sharing one.
        if (b->user_rec && b->user_rec == s->user_rec) users++;
        if (b->group_rec && b->group_rec == s->group_rec) groups++;
        if (b->class_rec && b->class_rec == s->class_rec) classes++;
        if (b->schedd_machine && b->schedd_machine == s->schedd_machine) schedds++;
    }
    // The string must live as long as id, which points into it.
    const string sid = s->id();
    const char *id = sid.c_str();
    if (users && reservedMaxJobs(s, s->user_rec, users, "User", 7, kUserMaxJobs, id) < 0) return -1;
    if (groups && reservedMaxJobs(s, s->group_rec, groups, "Group", 8, kGroupMaxJobs, id) < 0) return -1;
    if (classes && s->class_rec && s->class_rec->max_jobs >= 0) {
        LimitRec *r = s->class_rec;
        int v = r->steps_running.getVirtual();
        // With 2 steps of the class running, 1 reserved ahead and a maximum of 3, the sum reaches
        // 3 and the step is refused, though 2 running steps alone would leave room.
        if (static_cast<long long>(v) + classes >= r->max_jobs) {
            dprintfx(D_NEGOTIATE, 0,
                     "\t\tClass %s is busy: steps_running(real, virt)=(%d, %d) max=%d when top job is being "
                     "considered\n",
                     r->name().c_str(), r->steps_running.real(), v, r->max_jobs);
            collect(s, 9, kClassMaxJobs, r->name().c_str(), r->steps_running.real(), r->max_jobs, id);
            return -1;
        }
    }
    cmMachine *sm = s->schedd_machine;
    if (schedds && sm && sm->max_jobs_scheduled >= 0) {
        int v = sm->steps_scheduled.getVirtual();
        // The same sum for the schedd that manages the step, against its maximum of scheduled
        // steps. A negative maximum has already been passed over above.
        if (static_cast<long long>(v) + schedds >= sm->max_jobs_scheduled) {
            dprintfx(
                D_NEGOTIATE, 0,
                "\tSchedd on machine %s running %d real steps, %d virtual steps with maximum when top job is "
                "being considered\n",
                sm->name().c_str(), sm->steps_scheduled.real(), v);
            collect(
                s, 10,
                "%s: 2544-859 Schedd machine %s is running %d steps with maximum of %d when Step %s is being "
                "considered.\n",
                sm->name().c_str(), sm->steps_scheduled.real(), sm->max_jobs_scheduled, id);
            collect(
                s, 18,
                "%s: 2544-868 Step %s cannot be scheduled at this time because it requires resources already "
                "reserved for a higher priority step.\n",
                id);
            return -1;
        }
    }
    return 0;
}

// Decides whether the step may be considered at all in this cycle, before any machine is looked
// at. The first obstacle ends the check: a schedd that is down, a missing wall clock limit, then
// the maximums of the schedd, the user, the group and the class. A schedd, user or group at its
// maximum also leaves its flag on the step, which stays until a later call replaces it or passes
// them all.
int Scheduler::check_global_quotas(cmStep *s) {
    const string sid = s->id();
    const char *id = sid.c_str();
    // At most one of these flags is left by a refusal below: the others are cleared in the same
    // assignment that sets it.
    const unsigned int reasons = Step::MAX_STEPS_SCHEDULED | Step::USER_MAXJOBS | Step::GROUP_MAXJOBS;
    if (s->step_flags & Step::SCHEDD_DOWN) {
        // A peer's state, not our own invariant: the step is set aside, not the process ended.
        dprintfx(D_ALWAYS, 0, "Schedd for step %s is not available.\n", id);
        if (cm::thecm) cm::thecm->scheddDownMet(s);
        return -1;
    }
    int limit = wallLimit(s);
    dprintfx(D_NEGOTIATE, 0, "Job step %s limit is %d\n", id, limit);
    // wallLimit gives -1 both for a step without step variables and for one whose limit is -1.
    // Such a step cannot be planned, since its end would be unknown.
    if (limit == -1) {
        dprintfx(D_ALWAYS, 0, "Job step %s is not scheduled because limit is not specified\n", id);
        collect(s, 2,
                "%s: 2544-851 Wall_clock_limit not specified, but is required when using this scheduler.\n");
        return -1;
    }
    cmMachine *sm = s->schedd_machine;
    if (sm && sm->max_jobs_scheduled >= 0) {
        int v = sm->steps_scheduled.getVirtual();
        if (v >= sm->max_jobs_scheduled) {
            dprintfx(D_NEGOTIATE, 0,
                     "\tSchedd on machine %s running %d real steps, %d virtual steps with maximum",
                     sm->name().c_str(), sm->steps_scheduled.real(), v);
            dprintfx(D_NEGOTIATE | D_NOHEADER, 0, " of %d; step skipped\n", sm->max_jobs_scheduled);
            collect(
                s, 10,
                "%s: 2544-859 Schedd machine %s is running %d steps with maximum of %d when Step %s is being "
                "considered.\n",
                sm->name().c_str(), sm->steps_scheduled.real(), sm->max_jobs_scheduled, id);
            s->step_flags = (s->step_flags & ~reasons) | Step::MAX_STEPS_SCHEDULED;
            return -1;
        }
    }
    if (quotaMaxJobs(s, s->user_rec, "User", 7, kUserMaxJobs, Step::USER_MAXJOBS, reasons, id) < 0) return -1;
    if (quotaMaxJobs(s, s->group_rec, "Group", 8, kGroupMaxJobs, Step::GROUP_MAXJOBS, reasons, id) < 0)
        return -1;
    // A class at its maximum is told by trace and message only; reasons holds no flag for it.
    if (LimitRec *r = s->class_rec; r && r->max_jobs >= 0) {
        int v = r->steps_running.getVirtual();
        if (v >= r->max_jobs) {
            dprintfx(D_NEGOTIATE, 0, "\t\tClass %s is busy: steps_running(real, virt)=(%d, %d) max=%d\n",
                     r->name().c_str(), r->steps_running.real(), v, r->max_jobs);
            collect(s, 9, kClassMaxJobs, r->name().c_str(), r->steps_running.real(), r->max_jobs, id);
            return -1;
        }
    }
    // Every maximum has been passed, so a reason left by an earlier call no longer holds.
    s->step_flags &= ~reasons;
    return 0;
}

// ---------------------------------------------------------------- domains and machine changes

void Scheduler::scheduler_init() {
    // Numbers the scheduling domains. Each class starts with a number of its own; then the
    // machines are walked in order and the classes found on one machine are given a common number.
    // The class records' lock is released before the first machine lock is taken, so the two are
    // not held together here.
    cm *c = cm::thecm;
    if (!c) return;
    const char *who = "virtual void Scheduler::scheduler_init()";
    {
        dprintfx(D_LOCKING, 0,
                 "LOCK: (%s) Attempting to lock %s for write.  Current state is %s, %d shared locks\n", who,
                 "classpath", "", 0);
        std::lock_guard<std::mutex> g(c->classRecordsLock());
        LockOrder::Mark mark(LockOrder::CLASSPATH, who);
        dprintfx(D_LOCKING, 0, "%s : Got %s write lock.  state = %s, %d shared locks\n", who, "classpath", "",
                 0);
        // The numbers start at 0 for GANG and at 1 for the other kinds.
        int d = kind_ == GANG ? 0 : 1;
        for (auto &e : c->classRecords()) e.second->domain = d++;
        dprintfx(D_LOCKING, 0, "LOCK: (%s) Releasing lock on %s.  state = %s, %d shared locks\n", who,
                 "classpath", "", 0);
    }
    std::vector<int> domains;
    for (cmMachine *m : c->serverPath().inOrder()) {
        dprintfx(D_LOCKING, 0,
                 " LOCK: Requested lock for cm_machine for machine %s in Scheduler::scheduler_init\n",
                 m->name().c_str());
        m->machineLock(who);
        dprintfx(D_LOCKING, 0,
                 " LOCK: Acquired lock for cm_machine for machine %s in Scheduler::scheduler_init\n",
                 m->name().c_str());
        // The start value only has to lie above the class numbers, so that the minimum below
        // replaces it. A machine with no class records keeps it, and adds no domain because any
        // stays false.
        int d = 99999999, existing = 0;
        for (auto &e : m->runclasspath) {
            ClassRec *k = e.second->class_rec;
            if (!k) continue;
            // A number already in use by an earlier machine wins over the smallest. Take classes
            // A, B, C and D numbered 1 to 4. A machine running A and B makes domain 1; one running
            // B and C finds 1 through B and draws C into it; one running only D opens domain 4.
            // The result is two domains.
            if (std::find(domains.begin(), domains.end(), k->domain) != domains.end()) {
                d = k->domain;
                existing = 1;
                break;
            }
            d = std::min(d, k->domain);
        }
        bool any = false;
        for (auto &e : m->runclasspath)
            if (e.second->class_rec) {
                e.second->class_rec->domain = d;
                any = true;
            }
        if (!existing && any) domains.push_back(d);
        dprintfx(D_NEGOTIATE, 0, "For machine %s, existing domain is %d, its domain is %d\n",
                 m->name().c_str(), existing, d);
        m->machineUnlock(who);
        dprintfx(D_LOCKING, 0, " LOCK: Released lock for cm_machine for machine %s in ::scheduler_init\n",
                 m->name().c_str());
    }
    num_domains = static_cast<int>(domains.size());
    dprintfx(D_NEGOTIATE, 0, "Number of domains is %d\n", num_domains);
}

std::atomic<long> Scheduler::maps_made{0};

// Must be called when a machine changes in a way that bears on the maps. Two marks work together:
// the new generation makes create_vector_map go past its early return for a step, and the
// machine's last_change makes its loop examine this machine again instead of keeping the old bits.
void Scheduler::inform_changes(cmMachine *m) {
    long long now = ZvClock::seconds();
    domain_changed = now;
    // The clock counts whole seconds, so two changes within one second have the same time; the
    // generation still tells them apart.
    domain_generation++;
    m->last_change = now;
    dprintfx(D_FULLDEBUG, 0,
             "inform_changes: machine %s has changes which cause bit map to be refreshed, time is %d\n",
             m->name().c_str(), static_cast<int>(now));
}

void Scheduler::step_init(cmStep *s) {
    cm *c = cm::thecm;
    if (!c) return;
    ServerPath &sp = c->serverPath();
    dprintfx(D_LOCKING, 0, " LOCK: Requested lock for serverpath in Scheduler::step_init\n");
    // Held for write until the maps are made, because create_vector_map walks the server path's
    // machines and takes no lock on the path itself.
    sp.writeLock("Scheduler::step_init");
    dprintfx(D_LOCKING, 0, " LOCK: Acquired lock for serverpath in Scheduler::step_init\n");
    create_vector_map(s);
    dprintfx(D_LOCKING, 0, " LOCK: Released lock for serverpath in Scheduler::step_init\n");
    sp.unlock("Scheduler::step_init");
}

// ---------------------------------------------------------------- machine maps

void Scheduler::create_vector_map(cmStep *s) {
    cm *c = cm::thecm;
    if (!c) return;
    create_vector_map(s, c->serverPath().inOrder(), c->machineCount());
}

// Brings a step's machine maps up to date. It first decides whether the maps stand, need only the
// changed machines, or must be built again. It then works out the most tasks the cluster could
// ever give the step; if that is below the step's minimum, all bits are cleared and no machine is
// tested. Otherwise each machine is tested under its own lock, giving a bit per node and a ceiling
// in max_machine_tasks, both placed by the machine's index. The result may be kept for later steps
// with the same needs. M is the number of machines known, which can differ from the size of the
// list.
void Scheduler::create_vector_map(cmStep *s, const std::vector<cmMachine *> &machines, int M) {
    const char *who = "void Scheduler::create_vector_map(cmStep*)";
    // The maps are asked apart from any placement: no machine keeps an earlier step's resolutions.
    placement_attempt++;
    // A change told while the maps are made is seen by the next call.
    const long long generation = domain_generation;
    const string sid = s->id();
    const char *id = sid.c_str();
    dprintfx(kAR, 0, "AR: Create_vector_map is called for step %s\n", id);
    std::vector<Node *> nodes = nodesOf(s);
    bool geometry = s->hasTaskGeometry();
    if (geometry && s->node_order.size() != nodes.size()) s->buildNodeOrder();
    // A step with a task geometry has a single map for all its nodes; node_qualified then tells
    // which position in node_order the machine was accepted for.
    size_t n = geometry ? 1 : nodes.size();
    if (n == 0) n = 1;  // a step without nodes keeps one (empty) map
    // A step's first maps are made from scratch over every machine: those another step may share.
    const bool fresh = (s->step_vector.empty() || !s->step_vector[0]) && s->map_time == 0 &&
                       s->max_machine_tasks.empty() && s->recreate_step_vector == 0;

    // build makes new, empty maps. examine_all also sends unchanged machines through the tests,
    // which new maps need when map_time is still set from earlier ones.
    bool build = false, examine_all = false;
    if (s->step_vector.empty() || !s->step_vector[0]) {
        build = true;
    } else if (s->step_vector.size() < n) {
        dprintfx(D_FULLDEBUG, 0,
                 "Step previously had %d Node objects, reallocating step_vector with %d entries\n",
                 static_cast<int>(s->step_vector.size()), static_cast<int>(n));
        // A changed node structure: the maps of the new nodes know nothing yet.
        build = examine_all = true;
    } else if (s->recreate_step_vector > 0) {
        dprintfx(D_FULLDEBUG, 0, "create_vector_map: recreate_step_vector = %d\n", s->recreate_step_vector);
        // examine_all can stay false here: while recreate_step_vector is above 0 the machine loop
        // skips no unchanged machine, and the counter is reset only at the end of this call.
        build = true;
    } else if (s->map_machines >= M && s->map_time != 0 && s->map_generation == generation) {
        // The maps stand when they cover all machines known, the last pass reached a full answer
        // (map_time is not 0) and no change has been told since (same generation).
        return;
    } else if (s->map_machines < M && (NumberOfBits < M || s->step_vector[0]->size() < M)) {
        // Too short for the machines now known: every machine is examined again.
        build = examine_all = true;
    } else {
        // The maps are wide enough and are kept; the loop below looks only at machines changed
        // since map_time.
        s->map_machines = M;
    }
    // Counted after the early return, so calls that found the maps up to date do not show. Relaxed
    // order is enough for a plain count.
    maps_made.fetch_add(1, std::memory_order_relaxed);
    if (build) {
        dprintfx(D_FULLDEBUG, 0,
                 "create_vector_map: server path count:%d; MachineNumber:%d; NumberOfBits %d\n",
                 static_cast<int>(machines.size()), M, NumberOfBits);
        while (NumberOfBits <= M) NumberOfBits += 32;
        // NumberOfBits has grown in steps of 32 until it lies above M: from 64 with 100 machines
        // it goes to 96 and then to 128. It is kept outside the step, so the next step's maps
        // start with that width.
        s->step_vector.clear();
        for (size_t i = 0; i < n; i++) s->step_vector.push_back(std::make_unique<BitVector>(NumberOfBits, 0));
        s->map_machines = M;
    }
    size_t width = static_cast<size_t>(std::max(NumberOfBits, M));
    // Both arrays are indexed by machine index and only grow, keeping what is known of other
    // machines. A -1 in node_qualified means that no node of the geometry is matched to that
    // machine.
    if (s->max_machine_tasks.size() < width) s->max_machine_tasks.resize(width, 0);
    if (geometry && s->node_qualified.size() < width) s->node_qualified.resize(width, -1);
    if (s->adapter_requirements && s->adapter_requirements.count())
        dprintfx(D_NEGOTIATE, 0, "Step %s has adapter req't; count is %d\n", id,
                 s->adapter_requirements.count());

    int min_tasks, max_tasks, nn;
    taskSums(s, min_tasks, max_tasks, nn);
    Node *first = nodes.empty() ? nullptr : nodes[0];
    int cap = kMax;
    if (first) {
        dprintfx(
            kCons, 0,
            "CONS %s: called initializeResourceReqState on the cluster for step %s (STATE: %s) mpl: %d.\n",
            who, id, Step::stateName(s->state_code), s->mplID());
        // Asked of the cluster with no machine, for the first node only, and turned into tasks so
        // that it can be compared with min_tasks and the limits below.
        cap = tasksOfInstances(resolveHowManyResources(first, nullptr, 1), first);
        dprintfx(
            kCons, 0,
            "CONS %s: called resolveHowManyResources IDEAL on the cluster for step %s (STATE: %s) mpl: %d.\n",
            who, id, Step::stateName(s->state_code), s->mplID());
    }
    LimitRec *recs[] = {s->user_rec, s->group_rec, s->class_rec};
    int mtt[3] = {-1, -1, -1}, mj[3] = {-1, -1, -1};
    for (int i = 0; i < 3; i++) {
        if (!recs[i]) continue;
        mtt[i] = recs[i]->max_total_tasks;
        mj[i] = recs[i]->max_jobs;
        // The lowest limit wins: with room for 64 tasks on the cluster, a user maximum of 32 and a
        // class maximum of 16, the cap is 16.
        if (mtt[i] >= 0) cap = std::min(cap, mtt[i]);
        // Only a maximum of 0 jobs rules the step out for good. A positive one may be used up now
        // and free later, and is tested by check_global_quotas.
        if (mj[i] == 0) cap = 0;
    }
    s->max_cluster_tasks = cap;
    dprintfx(kAR, 0,
             "AR: Create_vector_map: step %s: max_total_tasks=%d/%d/%d(user/group/class), "
             "maxjobs=%d/%d/%d(user/group/class)\n",
             id, mtt[0], mtt[1], mtt[2], mj[0], mj[1], mj[2]);
    dprintfx(kAR, 0, "AR: Create_vector_map: step %s: min_tasks=%d cm_step->max_cluster_tasks=%d\n", id,
             min_tasks, s->max_cluster_tasks);
    long long now = ZvClock::seconds();

    // No machine could help: the step needs more tasks than the cluster and its limits can ever
    // give. With a cap of 16 and a minimum of 20, the machines are not tested at all.
    if (s->max_cluster_tasks < min_tasks) {
        dprintfx(kAR, 0,
                 "AR: Create_vector_map: step %s: cm_step->max_cluster_tasks<min_tasks, vector_map will not "
                 "be created.\n",
                 id);
        for (cmMachine *m : machines) {
            m->machineLock(who);
            if (geometry && m->index >= 0) s->node_qualified[static_cast<size_t>(m->index)] = -1;
            for (auto &v : s->step_vector) v->clear(m->index);
            m->machineUnlock(who);
        }
        // The cleared maps count as made, so the next call returns early until a change is told or
        // a rebuild is asked for.
        s->map_time = now;
        s->map_generation = generation;
    } else {
        // The requirements text alone, parsed once for the call and evaluated per machine.
        const string req = first ? first->requirements : string();
        Expr *expr = nullptr;
        // Kept apart from a null expr, which by itself means that the step has no requirements and
        // each machine meets them. A text that cannot be parsed leaves the answer open instead.
        bool unparsable = false;
        if (!req.empty()) {
            dprintfx(D_NEGOTIATE, 0, "requirement str %s \n", req.c_str());
            string err;
            expr = scan_named("REQUIREMENTS", req.c_str(), &err);
            if (!expr) {
                unparsable = true;
                dprintfx(D_NEGOTIATE, 0, "REQUIREMENTS of step %s cannot be parsed: %s\n", id, err.c_str());
            }
        }
        bool rset_absent_step = !s->rset_req || s->rset_req->requestType() == RSetReq::RSET_ABSENT;
        bool incomplete = false;
        // Disabled traces still cost a call each: the loop asks once.
        const bool tn = dprintf_flag_is_set(D_NEGOTIATE), tar = dprintf_flag_is_set(kAR);
        // Shared only where every machine's answer comes from the machine's own lasting state and
        // the step's key: no consumables, resource sets or adapters asked, no geometry, and (below)
        // no name looked up in the step or job. A traced map is made afresh, with its lines.
        bool share = fresh && shared_maps_.isOpen() && !tn && !tar && !geometry && first &&
                     !hasResourceNeeds(first) && rset_absent_step &&
                     !(s->adapter_requirements && s->adapter_requirements.count());
        SharedMaps::Key key;
        SharedMaps::Stamp stamp;
        const SharedMaps::Map *hit = nullptr;
        if (share) {
            // The key holds what the step brings to the tests below; two steps with equal keys get
            // the same maps as long as the stamp agrees too. A new test that reads something else
            // from the step must add it to the key or turn share off.
            key.requirements = req;
            key.class_rec = s->class_rec;
            key.state = s->state_code;
            key.interactive = (s->step_flags & Step::INTERACTIVE) != 0;
            for (Node *node : nodes) key.initiators.push_back(node->initiatorCount(0));
            // The stamp describes the machines' side. This field carries the generation and not
            // the time of the same name, so a change within the same second also makes a kept map
            // stale.
            stamp.domain_changed = domain_generation;
            stamp.machine_count = M;
            stamp.listed = static_cast<int>(machines.size());
            stamp.bits = NumberOfBits;
            hit = shared_maps_.find(key, stamp);
        }
        if (hit) {
            // The bits are copied, so the step can later clear and set its own maps without
            // touching the shared ones.
            for (size_t p = 0; p < n && p < hit->vectors.size(); p++) *s->step_vector[p] = hit->vectors[p];
            for (size_t i = 0; i < hit->max_tasks.size() && i < s->max_machine_tasks.size(); i++)
                s->max_machine_tasks[i] = hit->max_tasks[i];
            incomplete = hit->incomplete;
        }
        // Set as soon as an evaluation looks up a name in the step or the job; the maps of this
        // call are then not kept for sharing.
        bool asked = false;
        const std::vector<cmMachine *> none;
        // With a shared map in hand the loop runs over an empty list. Both choices are const
        // vectors of the same type, so the machine list is not copied.
        for (cmMachine *m : hit ? none : machines) {
            // A machine without an index has no place in the maps.
            if (m->index < 0) continue;
            size_t idx = static_cast<size_t>(m->index);
            // Unchanged since the maps were made: its bits stand, without taking its lock.
            bool unchanged = m->last_change < s->map_time;
            // The comparison is strict because the clock counts whole seconds. With map_time 500,
            // a machine last changed at 499 is skipped and one changed at 500 is examined again,
            // since its change may have come after its test. A map_time of 0 skips no machine.
            if (unchanged && s->recreate_step_vector == 0 && !examine_all) continue;
            m->machineLock(who);
            if (!unchanged) {
                // The tests below only set bits, so an earlier yes has to be taken back first. An
                // unchanged machine gets this far only after a rebuild, when its bits are already
                // zero.
                for (auto &v : s->step_vector) v->clear(m->index);
                if (geometry) s->node_qualified[idx] = -1;
            }
            RunClassRec *rc = nullptr;
            if (s->class_rec)
                for (auto &e : m->runclasspath)
                    if (e.second->class_rec == s->class_rec) rc = e.second;
            // A machine that does not run the step's class cannot take it, and its bits stay
            // clear. This also covers a step without a class record, so the code below may use
            // class_rec freely.
            if (!rc) {
                m->machineUnlock(who);
                continue;
            }
            if (tn) dprintfx(D_NEGOTIATE, 0, "create_vector_map: pass runclass check\n");
            const string &mode = m->machine_mode();
            if (tn)
                dprintfx(D_NEGOTIATE, 0, "create_vector_map: machine %s mode is %s\n", m->name().c_str(),
                         mode.c_str());
            bool interactive = (s->step_flags & Step::INTERACTIVE) != 0;
            // A batch machine refuses interactive steps and an interactive machine refuses batch
            // steps; any other mode takes both.
            if ((!interactive && mode == "interactive") || (interactive && mode == "batch")) {
                m->machineUnlock(who);
                continue;
            }
            if (tn) dprintfx(D_NEGOTIATE, 0, "create_vector_map: pass machine mode check\n");
            long long k = first ? tasksOfInstances(resolveHowManyResources(first, m, 1), first) : kMax;
            // A negative max_starters means no limit.
            int starters = m->max_starters < 0 ? kMax : m->max_starters;
            if (tar)
                dprintfx(kAR, 0, "AR: %s: machine_max_starters = %d, initiators for job class %s = %d\n",
                         m->name().c_str(), starters, s->class_rec->name().c_str(), rc->max_count);
            // The lowest ceiling in tasks wins: with consumables for 16 tasks, 10 starters and 6
            // initiators for the class, k is 6.
            k = std::min<long long>({k, starters, rc->max_count});
            long long a = 0, r = kMax;
            bool reached = false;
            int decided = -2;  // the requirements' answer on this machine, once asked
            for (size_t p = 0; p < nodes.size(); p++) {
                Node *node = geometry ? nodes[static_cast<size_t>(s->node_order[p])] : nodes[p];
                int tpi = node->initiatorCount(0);
                // One instance must fit on a single machine: with k at 6, a node of 8 tasks per
                // instance is passed over while a smaller one may still be accepted.
                if (tpi > k) continue;
                if (tn)
                    dprintfx(D_NEGOTIATE, 0,
                             "passed checking max count,consumable resource and MAX_STARTERS\n");
                if (kind_ == GANG) {
                    if (tn)
                        dprintfx(D_NEGOTIATE, 0, "Tasks per node is %d, and max_smp_task is %d\n", tpi,
                                 m->max_starters);
                    if (m->max_starters < tpi) continue;
                    if (tn) dprintfx(D_NEGOTIATE, 0, "Pass Gang max_smp_task check\n");
                }
                // At least one node fits by its counts. Without this the machine's task ceiling is
                // set to 0 below.
                reached = true;
                r = kMax;
                if (Scheduler::rsetChecked(s, m)) {
                    share = false;
                    r = check_rset_usage(node, m, nullptr, 1);
                    if (r == 0) continue;
                }
                // Starting from r matters for a step that needs SNI affinity: its adapters are not
                // asked about here, and it goes on with the resource set answer.
                a = r;
                if (!(s->rset_req && s->rset_req->needsSniAffinity())) {
                    a = check_adapter_usage(s, m, node, 1, 2);
                    if (a == 0) continue;
                    if (tn)
                        dprintfx(D_NEGOTIATE, 0, "%s AFNT: Pass MCM check, max_adapter_tasks=%d\n", who,
                                 clampInt(a));
                }
                // From instances to tasks: 3 instances of 4 tasks make 12. An unlimited answer
                // grows past the int range in the multiplication and is brought back to unlimited
                // below, as is a negative one.
                r = r * tpi;
                a = a * tpi;
                if (r < 0 || r > kMax) r = kMax;
                if (a < 0 || a > kMax) a = kMax;
                if (tar) dprintfx(kAR, 0, "AR: Pass adapter check, max_adapter_tasks=%d\n", clampInt(a));
                // The requirements text comes from the first node and is the same for all of them,
                // so one evaluation per machine serves the whole loop.
                if (decided == -2) {
                    if (unparsable) {
                        decided = -1;
                    } else if (!expr) {
                        decided = 1;
                    } else {
                        int res = 0;
                        ContextVariables on_machine(m);
                        NotedContext on_step(s, &asked), on_job(s->cm_job, &asked);
                        // The machine is the first context; the step and the job come after it and
                        // are wrapped so that a lookup in either is noted.
                        int rcode = evaluate_bool(expr, &res, &on_machine, &on_step, &on_job);
                        decided = rcode < 0 ? -1 : (res != 0);
                    }
                    if (decided < 0)
                        if (tn)
                            dprintfx(D_NEGOTIATE, 0, "\tRequirements cannot yet be determined for step %s\n",
                                     id);
                }
                if (decided < 0) {
                    // The open answer holds for the other nodes on this machine too, so the loop
                    // ends; the flag makes a later call try again.
                    incomplete = true;
                    break;
                }
                if (decided) {
                    if (!geometry) {
                        s->step_vector[p]->set(m->index);
                    } else {
                        s->step_vector[0]->set(m->index);
                        // Holds the position in node_order, not the node's own number, so a reader
                        // must go through node_order to find the node.
                        s->node_qualified[idx] = static_cast<int>(p);
                        if (tn)
                            dprintfx(D_NEGOTIATE, 0, "Step %s seq = %d, n = %d, machine index = %d\n", id,
                                     static_cast<int>(p), s->node_order[p], m->index);
                    }
                } else {
                    if (tn) dprintfx(D_NEGOTIATE, 0, "\tRequirements fails for step %s\n", id);
                }
                // With a geometry a machine is matched to one node, so the first position in
                // node_order that gets this far settles it, even when the requirements say no.
                if (geometry) break;
            }
            long long t = 0;
            if (reached) {
                // The ceiling is the lower of the general count and the adapter count: with k at 6
                // and a at 4 it is 4. The resource set count joins in only when the step asks for
                // resource sets.
                t = std::min<long long>(k, a);
                if (!rset_absent_step) t = std::min(t, r);
            }
            s->max_machine_tasks[idx] = clampInt(t);
            if (tar)
                dprintfx(kAR, 0, "AR: cm_step->max_machine_tasks[%d] = %d\n", m->index,
                         s->max_machine_tasks[idx]);
            m->machineUnlock(who);
        }
        if (expr) free_expr(expr);
        // With 0 the next call cannot return early, and each machine is examined again, so a
        // requirement that could not be determined gets another chance.
        s->map_time = incomplete ? 0 : now;
        s->map_generation = generation;
        // Kept only when these maps were made here, no test on the way turned share off, and no
        // evaluation looked into the step or the job. Otherwise the next step with the same key
        // could be given an answer that was true of this step alone.
        if (share && !hit && !asked) {
            SharedMaps::Map made;
            made.key = std::move(key);
            made.stamp = stamp;
            // Copies again, so later changes to this step's maps do not reach the kept ones.
            for (auto &v : s->step_vector) made.vectors.push_back(*v);
            made.max_tasks = s->max_machine_tasks;
            made.incomplete = incomplete;
            shared_maps_.keep(std::move(made));
        }
    }
    if (dprintf_flag_is_set(kAR)) {
        for (size_t i = 0; i < s->step_vector.size(); i++)
            dprintfx(kAR, 0, "AR: Step %s vector[%d]: %s\n", id, static_cast<int>(i),
                     static_cast<string>(*s->step_vector[i]).c_str());
        if (geometry) {
            dprintfx(D_NEGOTIATE, 0, "Step %s node_qualified array:\n", id);
            for (int i = 0; i < s->map_machines && i < static_cast<int>(s->node_qualified.size()); i++)
                dprintfx(D_NEGOTIATE | D_NOHEADER, 0, i + 1 < s->map_machines ? "%d " : "%d \n",
                         s->node_qualified[i]);
        }
    }
    if (s->recreate_step_vector > 0) {
        // A request to rebuild is served once. It is reached on each call that had one, because
        // the early return is tested only after the counter.
        s->recreate_step_vector = 0;
        dprintfx(D_NEGOTIATE, 0, "Resetting recreate_step_vector to 0\n");
    }
}
