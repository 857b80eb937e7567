// Whether one node of a step fits one machine in the current what-if space (check_resources), and
// how many of its tasks the machine can still take (get_free_machine_slots), with the top dogs'
// reserved future. The caller holds the machine's lock inside a cycle.
#include <algorithm>
#include <unordered_map>

#include "Backfill.h"
#include "ClassRec.h"
#include "Scheduler.h"
#include "StepMessages.h"
#include "cm.h"
#include "cmMachine.h"
#include "cmStep.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "log/dprintf.h"
#include "machine/RunClassRec.h"
#include "model/job/Node.h"
#include "model/job/StepVars.h"
#include "model/machine/RSetReq.h"
#include "model/machine/ResourceAmountTime.h"
#include "model/machine/ZvAdapterUsage.h"
#include "sched/Accumulator.h"

namespace {
// Stands for no limit wherever a bound is absent: no resource-set check, no top dog in the way, no
// cm object. Taking a minimum with it changes nothing.
const int kMax = 2147483647;
const unsigned long long kCons = D_RESOURCE | D_FULLDEBUG;

// Planning ahead: the present is checked while a reserved future lies ahead.
bool planningAhead() {
    // With space 0 current and the last interfering space at 1 this is true, and check_resources
    // then tests task and class counts a second time against the top dog limits. In any other
    // current space the first test stands alone.
    return ResourceAmountTime::lastInterferingVirtualSpace > 0 &&
           ResourceAmountTime::currentVirtualSpace == 0;
}

// What the amount holds at the last interfering space, without the bound of getVirtual.
int atLastSpace(const ResourceAmount<int> &a) {
    return a.valueAt(ResourceAmountTime::lastInterferingVirtualSpace);
}

// A node_usage of 3 keeps the step off a machine with running steps under every scheduler, a 4
// under all but GANG.
bool notShared(cmStep *s, int kind) {
    return s->node_usage == 3 || (s->node_usage == 4 && kind != Scheduler::GANG);
}

bool hasHostList(cmStep *s) { return s->host_list.size() > 0; }

// The backfill planner resolves consumables in its current space (ClusterResources' "future"
// reading: the real use and what the spaces booked), every other scheduler at the use now.
int resolveWhen(int kind) { return kind == Scheduler::BACKFILL ? 2 : 0; }

// Without a cm object the limit is the largest int, so the step limit does not get in the way.
int maxStepsPerMachine() { return cm::thecm ? cm::thecm->max_steps_running_per_machine : kMax; }
}  // namespace

// Number of the attempt that resolutions belong to. Changing it makes the resolutions held by each
// machine outdated at its next check_resources.
unsigned long Scheduler::placement_attempt = 0;

namespace {
// The attempt whose resolutions each machine holds (machines are only compared, never reached).
std::unordered_map<const cmMachine *, unsigned long> &resolvedIn() {
    // The map is created on first use and never deleted, so no static destructor removes it at
    // exit.
    static auto *m = new std::unordered_map<const cmMachine *, unsigned long>;
    return *m;
}
}  // namespace

// Clears a machine's resolutions once per attempt, so that later checks in the same attempt still
// see what earlier ones resolved. With placement_attempt 5 and 4 held, the first call resets the
// machine and stores 5; the next call returns at once.
void Scheduler::forgetOlderResolutions(cmMachine *m) {
    if (!m) return;
    // A machine not met before is entered with 0, so its first check resets it once
    // placement_attempt has moved on from 0. The reference lets the assignment at the end update
    // the map.
    unsigned long &held = resolvedIn()[m];
    if (held == placement_attempt) return;
    m->initResolveResources();
    held = placement_attempt;
}

// Returns the count that the machine's own check reports for the node's initiators, and with when
// 0 also files the usages it found in the allocation. A missing node, step or machine gives 0,
// which callers read as a failed check.
int Scheduler::check_rset_usage(Node *node, Machine_Allocation *a, int when) {
    cmStep *s = node ? dynamic_cast<cmStep *>(node->step()) : nullptr;
    cmMachine *m = a ? a->machine : nullptr;
    if (!s || !m) return 0;
    int needed = node->initiatorCount(0);
    // A node reporting no initiators is still checked for one instance.
    if (needed < 1) needed = 1;
    // Serves as the request when the step has none. It must live as long as req and mr, which may
    // refer to it to the end of the method.
    RSetReq none;
    const RSetReq &req = s->rset_req ? *s->rset_req : none;
    std::vector<RSetUsage *> usages;
    int pref = 0;
    // The usages come back as raw pointers, so every path below has to hand them on or delete
    // them.
    int rc = m->checkRSetUsage(req, needed, needed, usages, when, pref);
    const McmReq &mr = req.mcmReq();
    if (when == 0 && !usages.empty()) {
        std::vector<CpuUsage *> cpus;
        std::vector<ZvAdapterUsage *> adps;
        // Adapter usages are kept only when the request names an sni affinity; NOT_GIVEN counts as
        // none, and the usages are then deleted.
        bool take_adapters =
            mr.sni_affinity() != McmReq::MCM_SNI_NONE && mr.sni_affinity() != McmReq::NOT_GIVEN;
        for (RSetUsage *u : usages) {
            if (u->cpuUsage) cpus.push_back(u->cpuUsage);
            if (u->adapterUsage) {
                if (take_adapters)
                    adps.push_back(u->adapterUsage);
                else
                    delete u->adapterUsage;
            }
            // Only the wrapper is freed here. Its CPU usage, and the adapter usage if kept, live
            // on in the two vectors.
            delete u;
        }
        // Adapter usages go on only when there is one for every instance; fewer cannot serve.
        if (static_cast<int>(adps.size()) < needed) {
            // With 4 instances needed and 3 adapter usages found, all 3 are dropped and none are
            // added to the allocation. If it holds no others, the callers see adapter_usages empty
            // and run check_adapter_usage instead.
            for (ZvAdapterUsage *u : adps) delete u;
            adps.clear();
        }
        // The usages pass to the allocation here; this method must not delete them afterwards.
        a->addUsages(cpus.begin(), cpus.end(), adps.begin(), adps.end(), rc, pref);
    } else {
        // For any other when, or with no usages, only the count matters, so the wrapper and both
        // its parts are freed.
        for (RSetUsage *u : usages) {
            delete u->cpuUsage;
            delete u->adapterUsage;
            delete u;
        }
    }
    if (when == 0 &&
        (mr.mem_affinity() == McmReq::MCM_MEM_PREF || mr.sni_affinity() == McmReq::MCM_SNI_PREF) && pref < -1)
        dprintfx(D_NEGOTIATE, 0, "AFNT:#Scheduler# check_rset_usages pref_level %d \n", pref);
    dprintfx(D_NEGOTIATE, 0, "AFNT:#Scheduler# check_rset_usages %s rc_rset_ins %d \n",
             rc >= needed ? "PASSES" : "FAILS", rc);
    return rc;
}

// Returns 0 when the node fits and -1 at the first test that refuses it, so a call gives at most
// one reason. The resource-set check may already have filed usages in the allocation when a later
// test returns -1.
int Scheduler::check_resources(Node *node, Machine_Allocation *a) {
    cmMachine *m = a->machine;
    cmStep *s = dynamic_cast<cmStep *>(node->step());
    if (!s || !m) return -1;
    // A local copy keeps the id text alive, since id points into it for the rest of the method.
    const string sid = s->id();
    const char *id = sid.c_str(), *mn = m->name().c_str();
    // The reasons of an immediate step's refusal name its hosts; only the step limit's always.
    const bool explain = wantsReasons(s) && hasHostList(s);
    const int inits = node->initiatorCount(0);
    dprintfx(D_NEGOTIATE, 0, "Checking resources on machine %s for step %s\n", mn, id);

    if (notShared(s, kind()) && m->steps_running.getVirtual() >= 1) {
        dprintfx(D_NEGOTIATE, 0, "Machine %s is running steps, job %s asks for not shared nodes\n", mn, id);
        if (explain)
            appendStepMessage(
                s, 13, "%s: 2544-862 Machine %s is running steps, Step %s asks for not shared nodes.\n", mn,
                id);
        return -1;
    }
    // A machine in exclusive use refuses every step, whatever that step's own node_usage.
    if (m->exclusive_use.getVirtual() != 0) {
        dprintfx(D_NEGOTIATE, 0, "Machine %s is busy; it is being used exclusively\n", mn);
        if (explain)
            appendStepMessage(
                s, 14,
                "%s: 2544-863 Machine %s is busy running steps and is being used exclusively when "
                "Step %s is being considered.\n",
                mn, id);
        return -1;
    }
    // Two tests can refuse: the tasks now against max_starters, then, when planning ahead, the
    // tasks at the last interfering space against the top dog constraint. With 2 initiators, 3
    // tasks and 8 starters the first passes (5 <= 8); 6 tasks later against a constraint of 7
    // still refuse it (8 > 7).
    long long tasks = m->tasks_running.getVirtual();
    long long limit = m->max_starters;
    bool busy = tasks + inits > limit;
    if (!busy && planningAhead()) {
        // Overwriting tasks and limit makes the log and the step message show the pair of numbers
        // that caused the refusal.
        tasks = atLastSpace(m->tasks_running);
        limit = m->top_dog_start_class_constraint;
        busy = tasks + inits > limit;
    }
    if (busy) {
        dprintfx(
            D_NEGOTIATE, 0,
            "Machine %s is busy: steps_running(r, v)=(%d, %d) tasks_running(r, v)=(%d, %d) max_starters=%d\n",
            mn, m->steps_running.real(), m->steps_running.getVirtual(), m->tasks_running.real(),
            static_cast<int>(tasks), static_cast<int>(limit));
        if (explain)
            appendStepMessage(
                s, 15,
                "%s: 2544-864 Machine %s is running %d tasks with max_starters of %d when Step %s "
                "is being considered.\n",
                mn, static_cast<int>(tasks), static_cast<int>(limit), id);
        return -1;
    }
    // Null both when the step has no class record and when the machine does not offer the class.
    // Past this test s->class_rec is known to be set, which the lines below rely on.
    RunClassRec *rc = s->class_rec ? m->find_runclass(s->class_rec->name().c_str()) : nullptr;
    if (!rc) {
        dprintfx(D_NEGOTIATE, 0, "Machine %s no longer has the runclass to run the job step %s\n", mn, id);
        if (explain)
            appendStepMessage(
                s, 16,
                "%s: 2544-865 Machine %s in hostlist no longer supports the class required to run "
                "step %s.\n",
                mn, id);
        return -1;
    }
    const char *cn = s->class_rec->name().c_str();
    dprintfx(D_NEGOTIATE, 0, "Checking class %s max=%d count(r, v)=(%d, %d) steps waiting=%d\n", cn,
             rc->max_count, rc->count.real(), rc->count.getVirtual(),
             static_cast<int>(s->class_rec->idle_steps.size()));
    // The class count goes through the same two tests as the tasks: first max_count with the
    // current count, then top_dog_limit with the count at the last interfering space.
    long long used = rc->count.getVirtual();
    long long cap = rc->max_count;
    busy = used + inits > cap;
    if (!busy && planningAhead()) {
        used = atLastSpace(rc->count);
        cap = rc->top_dog_limit;
        busy = used + inits > cap;
    }
    if (busy) {
        dprintfx(D_NEGOTIATE, 0, "RunClass %s is busy: tasks_running(r, v)=(%d, %d) max=%d\n", cn,
                 rc->count.real(), static_cast<int>(used), static_cast<int>(cap));
        if (explain)
            appendStepMessage(
                s, 6,
                "%s: 2544-855 Class %s with %d initiators defined and %d currently in use is too "
                "busy to run Step %s requiring %d initiators.\n",
                cn, static_cast<int>(cap), static_cast<int>(used), id, inits);
        return -1;
    }
    if (rsetChecked(s, m)) {
        // Passing 0 makes the check file its usages in the allocation, which the adapter test
        // below looks at.
        int count = check_rset_usage(node, a, 0);
        if (count == 0) {
            // A zero count refuses the machine unless the affinity is merely preferred; then the
            // step goes on without a matching resource set.
            if (!affinityOnlyPreferred(s)) {
                dprintfx(D_NEGOTIATE, 0, "AFNT : RSET check fails on machine %s for step %s\n", mn, id);
                return -1;
            }
            dprintfx(
                D_NEGOTIATE, 0,
                "AFNT : RSET check fails on %s for %s, still returining success since affinity is requested "
                "as preference\n",
                mn, id);
        }
    }
    // Adapter usages already in the allocation replace this check, since check_rset_usage files
    // them only when there is one for every instance. Otherwise an answer of 0 refuses the
    // machine.
    if (s->adapter_requirements && s->adapter_requirements.count() > 0 && a->adapter_usages.empty() &&
        check_adapter_usage(s, m, node, 0, 2) == 0) {
        dprintfx(D_NEGOTIATE, 0, "Machine %s does not have free adapter to run the job step %s\n", mn, id);
        if (explain)
            appendStepMessage(
                s, 17, "%s: 2544-867 Machine %s does not have free adapter to run the Step %s.\n", mn, id);
        return -1;
    }
    // Reaching the limit is enough to refuse, because this step would be one more: with 4 allowed
    // and 4 counted it is turned away. Machines without rgm and the GANG scheduler skip the test.
    if (m->rgm_enabled() && kind() != GANG && m->steps_running.getVirtual() >= maxStepsPerMachine()) {
        dprintfx(D_NEGOTIATE, 0,
                 "RGM(check_resources): Machine %s has %d real steps running. Scheduling a new step %s would "
                 "exceed the number of allowed steps %d.\n",
                 mn, m->steps_running.real(), id, maxStepsPerMachine());
        if (wantsReasons(s))
            appendStepMessage(
                s, 27,
                "%1$s: 2544-877 Machine %2$s has %3$d steps running. Scheduling a new step %4$s "
                "would exceed the number of allowed steps %5$d.\n",
                mn, m->steps_running.real(), id, maxStepsPerMachine());
        return -1;
    }
    // Without a cluster no consumables are resolved and the node is taken to fit.
    if (ZvCluster *c = ZvConfig::this_cluster) {
        const char *who = "int Scheduler::check_resources(Node*, Machine_Allocation*)";
        const char *st = Step::stateName(s->state_code);
        c->initializeResourceReqState(node, 0);
        dprintfx(kCons, 0, "CONS %s: called initializeResourceReqState for step %s (STATE: %s) mpl: %d.\n",
                 who, id, st, s->mplID());
        // The backfill planner asks in the space it plans in: what that space booked (releases
        // of steps that end by then, takes of steps it planned or lent, the top dogs' hold) on
        // top of the real use; the others at the present use. A gang step's tasks hold their
        // machine's resources at every level, running or not.
        forgetOlderResolutions(m);
        // A gang step must first pass at all levels. A negative answer skips the second call and
        // stays in r, so it refuses the machine below; other schedulers start from 0 and always
        // make the second call.
        int r = kind_ == GANG ? c->resolveResourcesAllMpls(node, 0, m) : 0;
        if (r >= 0) r = c->resolveResources(node, resolveWhen(kind()), m, 0, 0);
        dprintfx(kCons, 0,
                 "CONS %s: called resolveResourcesAllMpls on machine %s for step %s (STATE: %s) mpl: %d.  "
                 "allResolved=%d.\n",
                 who, mn, id, st, s->mplID(), r);
        if (r < 0) return -1;
    }
    return 0;
}

// Starts from max_starters and lowers the count with each limit in turn; a limit that leaves
// nothing returns 0 at once. Unlike check_resources it writes no step messages, only log lines.
int Scheduler::get_free_machine_slots(cmStep *s, Node *node, Machine_Allocation *a,
                                      UiList<Backfill> *windows) {
    cmMachine *m = a->machine;
    const string sid = s->id();
    const char *id = sid.c_str(), *mn = m->name().c_str();
    long long slots = m->max_starters;
    if (notShared(s, kind()) && m->steps_running.getVirtual() >= 1) {
        dprintfx(
            D_NEGOTIATE, 0,
            "Machine %s is running steps, job %s asks for not shared nodes, no machine slots available\n", mn,
            id);
        return 0;
    }
    if (m->exclusive_use.getVirtual() != 0) {
        dprintfx(D_NEGOTIATE, 0,
                 "Machine %s is busy; it is being used exclusively, no machine slots available\n", mn);
        return 0;
    }
    RunClassRec *rc = s->class_rec ? m->find_runclass(s->class_rec->name().c_str()) : nullptr;
    if (!rc) {
        dprintfx(D_NEGOTIATE, 0,
                 "Machine %s no longer has the runclass to run the job step %s, no machine slots available\n",
                 mn, id);
        return 0;
    }
    int used = rc->count.getVirtual();
    // Stopping at a full class guarantees that the subtraction below gives at least 1.
    if (used >= rc->max_count) {
        dprintfx(
            D_NEGOTIATE, 0,
            "RunClass %s is busy: tasks_running(real, virt)=(%d, %d) max=%d, no machine slots available\n",
            s->class_rec->name().c_str(), rc->count.real(), used, rc->max_count);
        return 0;
    }
    // With max_count 10 and 7 in use, 3 slots remain. The subtraction is done in long long so that
    // it cannot overflow an int.
    slots = std::min<long long>(slots, static_cast<long long>(rc->max_count) - used);
    int tasks = m->tasks_running.getVirtual();
    if (tasks >= m->max_starters) {
        dprintfx(D_NEGOTIATE, 0,
                 "Machine %s is busy: tasks_running(real, virt)=(%d, %d) max_starters=%d, no machine slots "
                 "available\n",
                 mn, m->tasks_running.real(), tasks, m->max_starters);
        return 0;
    }
    // Eight starters with 6 tasks leave 2, which would cut the 3 slots left by the class to 2.
    slots = std::min<long long>(slots, static_cast<long long>(m->max_starters) - tasks);
    // When the check does not apply, sets stays at the largest int and the minimum below leaves
    // slots as they are.
    long long sets = kMax;
    if (rsetChecked(s, m)) sets = check_rset_usage(node, a, 0);
    // A failed check ends the count only if the affinity is more than a preference. For a mere
    // preference slots is left uncut, since taking the minimum with sets would bring it to 0.
    if (sets < 1) {
        if (!affinityOnlyPreferred(s)) {
            dprintfx(D_NEGOTIATE, 0, "AFNT : RSET check fails on machine %s for step %s\n", mn, id);
            return 0;
        }
        dprintfx(
            D_NEGOTIATE, 0,
            "AFNT : RSET check fails on %s for %s. still returining success since affinity is requested as "
            "preference\n",
            mn, id);
    } else {
        slots = std::min(slots, sets);
    }
    if (s->adapter_requirements && s->adapter_requirements.count() > 0) {
        // When the allocation holds adapter usages, the resource-set count speaks for the adapters
        // too, and they are not checked a second time.
        long long adps = !a->adapter_usages.empty() ? sets : check_adapter_usage(s, m, node, 0, 2);
        if (adps < 1) {
            dprintfx(D_NEGOTIATE, 0, "Adapter check fails in machine %s for step %s\n", mn, id);
            return 0;
        }
        slots = std::min(slots, adps);
    }
    if (m->rgm_enabled() && kind() != GANG && m->steps_running.getVirtual() >= maxStepsPerMachine()) {
        dprintfx(
            D_NEGOTIATE, 0,
            "RGM(get_free_machine_slots): Machine %s has %d real steps, %d virtual steps running. Scheduling "
            "a new step %s would exceed the number of allowed steps %d.\n",
            mn, m->steps_running.real(), m->steps_running.getVirtual(), id, maxStepsPerMachine());
        return 0;
    }
    if (ZvCluster *c = ZvConfig::this_cluster) {
        const char *who =
            "int Scheduler::get_free_machine_slots(cmStep*, Node*, Machine_Allocation*, UiList<Backfill>*)";
        const char *st = Step::stateName(s->state_code);
        c->initializeResourceReqState(node, 0);
        dprintfx(kCons, 0, "CONS %s: called initializeResourceReqState for step %s (STATE: %s) mpl: %d.\n",
                 who, id, st, s->mplID());
        // Here the machine's resolutions are dropped on every call, whereas check_resources drops
        // them once per attempt through forgetOlderResolutions.
        m->initResolveResources();
        dprintfx(kCons, 0,
                 "CONS %s: called initResolveResources on machine %s for step %s (STATE: %s) mpl: %d.\n", who,
                 mn, id, st, s->mplID());
        // The null machine asks for the floating resources, which are not tied to one machine; the
        // call further down asks for this machine's own.
        int floating = resolveHowManyResources(node, nullptr, resolveWhen(kind()));
        dprintfx(kCons, 0,
                 "CONS %s: called resolveHowManyResources NOW for step %s (STATE: %s) mpl: %d.  "
                 "float_resource_slots=%d\n",
                 who, id, st, s->mplID(), floating);
        UiLink<Node> *nc = nullptr;
        Node *first = s->getFirstNode(nc);
        // Floating resources that cannot cover the first node's minimum count as none. With
        // minInstances 4 and room for 3, floating becomes 0 and the method returns 0 below.
        if (first && floating < first->minInstances) floating = 0;
        int local = resolveHowManyResources(node, m, resolveWhen(kind()));
        // A gang step is also bound by what is left over all levels, so the smaller of the two
        // counts holds.
        if (kind_ == GANG) local = std::min(local, c->resolveHowManyResourcesAllMpls(node, 0, m));
        dprintfx(
            kCons, 0,
            "CONS %s: called resolveHowManyResources NOW on machine %s for step %s (STATE: %s) mpl: %d.  "
            "mach_resource_slots=%d\n",
            who, mn, id, st, s->mplID(), local);
        // Each slot needs both kinds of resource, so the scarcer one decides: 5 floating and 2
        // local allow 2.
        int consumable = std::min(floating, local);
        if (consumable < 1) {
            dprintfx(D_NEGOTIATE, 0,
                     "CONS: Consumable resource check failed in machine %s for step %s : "
                     "Scheduler::get_free_machine_slots().\n",
                     mn, id);
            return 0;
        }
        slots = std::min<long long>(slots, consumable);
    }
    // Without a list of top dog windows the count is final and no end time is needed.
    if (!windows) return static_cast<int>(slots);

    StepVars *sv = s->stepVars();
    // A step without StepVars gets a limit of 0, so its end equals the time of the current space.
    long long limit = sv ? sv->wallClockLimit : 0;
    long long end =
        static_cast<long long>(ResourceAmountTime::timeAt(ResourceAmountTime::currentVirtualSpace)) + limit;
    // The sum is taken in long long and capped to fit an int. A start of 1700000000 with a limit
    // of 2147483647 gives 3847483647, which becomes 2147483647. The second condition catches a
    // negative start time.
    if (end > kMax || end < limit) end = kMax;
    // Several top dogs may hold the machine: the smallest room delays none of them.
    long long window = kMax;
    UiLink<Backfill> *cur = nullptr;
    for (Backfill *b = windows->next(cur); b; b = windows->next(cur)) {
        // Under scheduler_type 0 a top dog that this step can preempt ends the walk. The slots
        // counted so far are returned with no window applied.
        if (ZvConfig::this_cluster && ZvConfig::this_cluster->scheduler_type == 0 && b->step &&
            s->canPreemptStep(b->step)) {
            dprintfx(
                D_NEGOTIATE, 0,
                "Since the topdog step %s can be preempted by step %s, this step can run at delay time on "
                "machine %s \n",
                b->step->id().c_str(), id, mn);
            return static_cast<int>(slots);
        }
        // A top dog matters only if its delay time falls before this step's end and both classes
        // share a domain. With an end of 1600 a delay time of 1500 is looked at, while 1600 itself
        // is passed over. A missing class record on either side also skips it.
        if (!(b->delay_time < end && b->class_rec && s->class_rec &&
              b->class_rec->domain == s->class_rec->domain))
            continue;
        dprintfx(D_NEGOTIATE, 0, "Step %s end time is %d and later than delay time of %d \n", id,
                 static_cast<int>(end), b->delay_time);
        if (!b->step || !b->step->nodes) continue;
        UiLink<Node> *nc = nullptr;
        int k = 0;
        // The counter k moves together with the node list because vector_map holds one machine set
        // per node position. A position beyond the map, or a set without this machine's index,
        // moves on to the next node.
        for (Node *tn = b->step->getFirstNode(nc); tn; tn = b->step->nodes->next(nc), k++) {
            if (k >= static_cast<int>(b->vector_map.size()) ||
                !b->vector_map[static_cast<size_t>(k)]->test(m->index))
                continue;
            dprintfx(D_NEGOTIATE, 0, "get_resource_window_tasks for machine %s for step %s\n", mn, id);
            int w = get_resource_window_tasks(s, node, m, b, tn);
            dprintfx(D_NEGOTIATE, 0, "get_resource_window_tasks for machine %s and step %s returns %d\n", mn,
                     id, w);
            window = std::min<long long>(window, w);
            // One matching node is enough: get_resource_window_tasks computes its answer from the
            // step and the machine alone, so another node of this top dog would give the same
            // number.
            break;
        }
    }
    // If no top dog applied, window is still the largest int and slots stays unchanged.
    slots = std::min(slots, window);
    dprintfx(D_NEGOTIATE, 0, "get_free_machine_slots: machine %s and step %s free task slots =  %d\n", mn, id,
             static_cast<int>(slots));
    return static_cast<int>(slots);
}

// Returns the smallest of four rooms in space 1: two for the machine's tasks and two for the
// step's class. With 8 starters, a constraint of 5 and 4 tasks booked, the machine leaves 4 and 2.
// A class with max_count 3, top_dog_limit 2 and a count of 2 leaves 1 and 1, so the result is 1.
int Scheduler::get_resource_window_tasks(cmStep *s, Node *node, cmMachine *m, Backfill *window,
                                         Node *topDogNode) {
    (void)node;
    (void)window;
    (void)topDogNode;
    // The top dog is booked in space 1: what is left there is what a step still running then may use.
    const int at = 1;
    long long room = static_cast<long long>(m->max_starters) - m->tasks_running.valueAt(at);
    // The added 1 is part of the room: a constraint of 5 with 4 tasks booked leaves 2.
    room = std::min<long long>(
        room, static_cast<long long>(m->top_dog_start_class_constraint) + 1 - m->tasks_running.valueAt(at));
    if (s->class_rec)
        if (RunClassRec *rc = m->find_runclass(s->class_rec->name().c_str())) {
            // The class bounds apply only when the step has a class and the machine offers it;
            // otherwise the machine's task limits decide alone.
            room = std::min<long long>(room, static_cast<long long>(rc->max_count) - rc->count.valueAt(at));
            room = std::min<long long>(room,
                                       static_cast<long long>(rc->top_dog_limit) + 1 - rc->count.valueAt(at));
        }
    // Space 1 can hold more tasks than a limit allows, which makes the difference negative; the
    // caller then gets 0 slots instead of a negative count.
    if (room < 0) room = 0;
    return static_cast<int>(std::min<long long>(room, kMax));
}
