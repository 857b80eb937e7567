// What the gang cycle asks of the scheduler: whether a machine can take an instance of a node now,
// around the top dogs reserved in the future; when a busy machine frees up; the top dog's
// reservation; and the commit of a placement.
#include <algorithm>
#include <climits>

#include "Accumulator.h"
#include "Backfill.h"
#include "ClassRec.h"
#include "GroupRec.h"
#include "Scheduler.h"
#include "UserRec.h"
#include "cm.h"
#include "cmMachine.h"
#include "cmStep.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "gang/GangHelpers.h"
#include "log/dprintf.h"
#include "machine/RunClassRec.h"
#include "machine/ServerPath.h"
#include "model/job/Node.h"
#include "model/job/StepVars.h"
#include "model/machine/RSetReq.h"
#include "model/machine/ZvAdapterUsage.h"
#include "model/machine/ZvResource.h"
#include "sched/StepMessages.h"
#include "thread/ZvClock.h"

namespace {
// The class is matched by record, not by name. Null means that the step has no class or that the
// machine does not offer it, and the checks here treat both as a machine that cannot take the
// step.
RunClassRec *runClassOf(cmMachine *m, cmStep *s) {
    if (!s->class_rec) return nullptr;
    for (auto &e : m->runclasspath)
        if (e.second->class_rec == s->class_rec) return e.second;
    return nullptr;
}

// Appends a catalog explanation when the step collects them (and, for host-list ones, names hosts).
void explain(cmStep *s, bool hostlist_only, int number, const char *fmt, const char *machine) {
    if (!(s->cm_flags & cmStep::COLLECT_MESSAGES)) return;
    if (hostlist_only && s->host_list.size() == 0) return;
    string m;
    dprintfToBuf(m, D_NLS | D_ALWAYS, 30, number, fmt, dprintf_command(), machine, s->id().c_str());
    s->negotiator_messages += m;
}

}  // namespace

// A missing node, or one that reports no initiators, still counts as one, so the checks never ask
// for room for nothing.
int Scheduler::instanceInitiators(Node *node) { return node ? std::max(1, node->initiatorCount(0)) : 1; }

// Answers INT_MAX for a step without a usable limit, so it counts as outliving any delay time
// below that. The limit is capped before the addition and the sum after it: at second 1000 a limit
// of 600 gives 1600.
long long Scheduler::endIfStartedNow(cmStep *s) {
    StepVars *sv = s->stepVars();
    if (!sv || sv->wallClockLimit < 0 || sv->wallClockLimit >= StepVars::UNLIMITED) return INT_MAX;
    long long end = ZvClock::seconds() + std::min<long long>(sv->wallClockLimit, INT_MAX);
    return end > INT_MAX ? INT_MAX : end;
}

// The short form of check_backfill_resources: the same tests of sharing, class and starters on the
// virtual counts, with 0 for room and -1 for none. It leaves no explanation and does not look at
// adapters, consumables or reserved top dogs.
int Scheduler::check_resources(cmStep *s, Node *node, cmMachine *m) {
    int n = instanceInitiators(node);
    bool alone = s->node_usage == 3;
    if (alone && m->steps_running.getVirtual() >= 1) return -1;
    if (m->exclusive_use.getVirtual() != 0) return -1;
    RunClassRec *r = runClassOf(m, s);
    if (!r) return -1;
    if (r->count.getVirtual() + n > r->max_count) return -1;
    if (m->tasks_running.getVirtual() + n > m->max_starters) return -1;
    return 0;
}

// Answers 0 when the machine can take one instance of the node now, and -1 when it cannot. The
// tests first look at what is in use now: sharing, class, starters, adapters, step limit,
// consumables. Only a machine that passes them is held against the reservations of the top dogs.
// The decisions rest on virtual counts; the real ones appear in the messages.
int Scheduler::check_backfill_resources(cmStep *s, Node *node, cmMachine *m,
                                        const std::vector<Backfill *> &topdogs) {
    const char *mn = m->name().c_str();
    const string sid = s->id();
    const char *id = sid.c_str();
    dprintfx(D_NEGOTIATE, 0, "Checking backfill resources on machine %s for step %s\n", mn, id);
    int n = instanceInitiators(node);
    bool gang = kind_ == GANG;
    if ((s->node_usage == 3 || (s->node_usage == 4 && !gang)) && m->steps_running.getVirtual() >= 1) {
        dprintfx(D_NEGOTIATE, 0, "Machine %s is running steps, job %s asks for not shared nodes\n", mn, id);
        explain(s, true, 13, "%s: 2544-862 Machine %s is running steps, Step %s asks for not shared nodes.\n",
                mn);
        return -1;
    }
    if (m->exclusive_use.getVirtual() != 0) {
        dprintfx(D_NEGOTIATE, 0, "Machine %s is busy; it is being used exclusively\n", mn);
        explain(s, true, 14,
                "%s: 2544-863 Machine %s is busy running steps and is being used exclusively when Step %s is "
                "being considered.\n",
                mn);
        return -1;
    }
    // runClassOf also answers null for a step without a class, so past this test s->class_rec is
    // set and the code below uses it without asking.
    RunClassRec *r = runClassOf(m, s);
    if (!r) {
        dprintfx(D_NEGOTIATE, 0, "Machine %s no longer has the runclass to run the job step %s\n", mn, id);
        explain(s, true, 16,
                "%s: 2544-865 Machine %s in hostlist no longer supports the class required to run step %s.\n",
                mn);
        return -1;
    }
    int c = r->count.getVirtual();
    // With max_count 4, a virtual count of 3 and n 2 the class would reach 5, so the machine is
    // refused; with n 1 it is filled exactly and passes.
    if (c + n > r->max_count) {
        dprintfx(D_NEGOTIATE, 0, "RunClass %s is busy: steps_running(real, virt)=(%d, %d) max=%d\n",
                 s->class_rec->name().c_str(), r->count.real(), c, r->max_count);
        if (s->cm_flags & cmStep::COLLECT_MESSAGES) {
            string msg;
            dprintfToBuf(
                msg, D_NLS | D_ALWAYS, 30, 6,
                "%s: 2544-855 Class %s with %d initiators defined and %d currently in use is too busy to "
                "run Step %s requiring %d initiators.\n",
                dprintf_command(), s->class_rec->name().c_str(), r->max_count, r->count.real(), id, n);
            s->negotiator_messages += msg;
        }
        return -1;
    }
    int t = m->tasks_running.getVirtual();
    if (t + n > m->max_starters) {
        dprintfx(D_NEGOTIATE, 0,
                 "Machine %s is busy: steps_running(real, virt)=(%d, %d) tasks_running(real, virt)=(%d, %d) "
                 "max_starters=%d\n",
                 mn, m->steps_running.real(), m->steps_running.getVirtual(), m->tasks_running.real(), t,
                 m->max_starters);
        if (s->cm_flags & cmStep::COLLECT_MESSAGES && s->host_list.size() > 0) {
            string msg;
            dprintfToBuf(
                msg, D_NLS | D_ALWAYS, 30, 15,
                "%s: 2544-864 Machine %s is running %d tasks with max_starters of %d when Step %s is "
                "being considered.\n",
                dprintf_command(), mn, m->tasks_running.real(), m->max_starters, id);
            s->negotiator_messages += msg;
        }
        return -1;
    }
    // check_adapter_usage answers 0 when the adapters do not suffice, unlike the other checks
    // here, where 0 means that the machine passes.
    if (s->adapter_requirements && s->adapter_requirements.count() > 0 &&
        check_adapter_usage(s, m, node, 0, 2) == 0) {
        dprintfx(D_NEGOTIATE, 0, "Adapter check fails in machine %s for step %s\n", mn, id);
        explain(s, true, 17, "%s: 2544-867 Machine %s does not have free adapter to run the Step %s.\n", mn);
        return -1;
    }
    cm *cmp = cm::thecm;
    int limit = cmp ? cmp->max_steps_running_per_machine : INT_MAX;
    // This limit counts steps, not tasks, and is not applied under gang. Without a negotiator
    // object it is INT_MAX and never bites.
    if (m->rgm_enabled() && !gang && m->steps_running.getVirtual() >= limit) {
        dprintfx(D_NEGOTIATE, 0,
                 "RGM(check_backfill_resources): Machine %s has %d real steps, %d virtual steps running. "
                 "Scheduling a new step %s would exceed the number of allowed steps %d.\n",
                 mn, m->steps_running.real(), m->steps_running.getVirtual(), id, limit);
        return -1;
    }
    if (ZvCluster *cl = ZvConfig::this_cluster) {
        // The consumables are only tried: what resolveResources takes for the node is undone at
        // once, so a machine that passes this check is not charged. Under gang all levels have to
        // pass first.
        cl->initializeResourceReqState(node, 0);
        if (kind_ == GANG && cl->resolveResourcesAllMpls(node, 0, m) < 0) return -1;
        if (cl->resolveResources(node, 0, m, -1, 0) < 0) return -1;
        cl->undoResolveResources(node, m, -1, 0);
    }
    int answer = 0;
    for (Backfill *b : topdogs) {
        // Only a top dog whose class lies in the same domain as the step's can hold it back.
        if (!b || !b->step || !b->class_rec || b->class_rec->domain != s->class_rec->domain) continue;
        for (size_t k = 0; k < b->vector_map.size(); k++) {
            // The first node position that reserved this machine decides, and the loop leaves the
            // maps after it. Its index k goes on to check_for_resource_window, which uses it to
            // find what the top dog needs here.
            if (!b->vector_map[k] || !b->vector_map[k]->test(m->index)) continue;
            // A step that may preempt the top dog need not keep clear of its reservation. This
            // clears the answer for this top dog only; later ones in the list are still tested.
            if (ZvConfig::this_cluster && ZvConfig::this_cluster->scheduler_type == 0 &&
                s->canPreemptStep(b->step)) {
                dprintfx(D_NEGOTIATE, 0,
                         "Since the topdog step %s can be preempted by step %s, this step can run at delay "
                         "time on "
                         "machine %s \n",
                         b->step->id().c_str(), id, mn);
                answer = 0;
            } else {
                dprintfx(D_NEGOTIATE, 0, "Backfill-resource-window check for machine %s for step %s\n", mn,
                         id);
                answer = check_for_resource_window(s, node, m, b, static_cast<int>(k));
                dprintfx(D_NEGOTIATE, 0,
                         "Backfill-resource-window check for machine %s and step %s returns %d\n", mn, id,
                         answer);
            }
            break;
        }
        // One refusal is enough, and leaving here keeps a later top dog from overwriting it with
        // 0.
        if (answer < 0) break;
    }
    return answer;
}

namespace {
// The top dog's initiators on a machine reserved for its node k: the node's when it does not
// block, else what its blocks take there.
int topDogInitiators(Backfill *b, cmMachine *m, int k) {
    StepVars *sv = b->step ? b->step->stepVars() : nullptr;
    // For a blocking step reserving_nodes has added up the initiators on the machine, slot by
    // slot, so the sum is read back from there. An index that names no node falls back to 1 below.
    if (sv && sv->blocking != 0) return m->top_dog_inits_at_delay_time;
    std::vector<Node *> td = b->step ? gang::nodesOf(b->step) : std::vector<Node *>();
    return k >= 0 && k < static_cast<int>(td.size()) ? Scheduler::instanceInitiators(td[k]) : 1;
}
// The levels the machine's resources keep use for (at least one).
int resourceLevels(cmMachine *m) {
    int levels = 1, cur = 0;
    for (ZvResource *r = m->getFirstResource(cur); r; r = m->getNextResource(cur))
        levels = std::max(levels, r->mplCount());
    return levels;
}
// Whether the node's consumables can be had in the future beside the top dog's node: the floating
// ones, then the machine's (on each of its levels when every_level). A level where the top dog's
// node alone does not fit does not judge the step.
bool fitsBesideTopDog(ZvCluster *cl, Node *node, Node *top, cmMachine *m, bool every_level) {
    // At each level the top dog's node is resolved first and the step's node on top of it, so the
    // second call sees only what the first left over. Both are undone before the next level, so
    // the method leaves no charge behind.
    const int future = 2;
    cl->initializeResourceReqState(node, 0);
    // When both are the same node it is resolved once, not set against itself.
    if (top && top != node)
        cl->initializeResourceReqState(top, 0);
    else
        top = nullptr;
    for (Context *ctx : {static_cast<Context *>(nullptr), static_cast<Context *>(m)}) {
        int levels = ctx && every_level ? resourceLevels(m) : 1;
        for (int l = 0; l < levels; l++) {
            int t = top ? cl->resolveResources(top, future, ctx, l, 0) : 0;
            // If the top dog's node already fails at this level, the step's node is not tried and
            // the level counts as passed.
            int r = t < 0 ? 0 : cl->resolveResources(node, future, ctx, l, 0);
            cl->undoResolveResources(node, ctx, l, 0);
            if (top) cl->undoResolveResources(top, ctx, l, 0);
            if (r < 0) return false;
        }
    }
    return true;
}
// The node of the top dog that reserved the machine.
int reservingNode(Backfill *b, cmMachine *m) {
    // Answers the first position whose map has the machine, or -1 when none has. topDogInitiators
    // takes -1 as one initiator for a top dog that does not block.
    for (size_t k = 0; k < b->vector_map.size(); k++)
        if (b->vector_map[k] && b->vector_map[k]->test(m->index)) return static_cast<int>(k);
    return -1;
}
}  // namespace

// Works out how many class initiators and starters the machine will have free at the top dog's
// delay time and leaves them in backfill_class_inits and backfill_starters. The delay time must be
// settled before the call. check_for_resource_window, get_resource_window_tasks and
// adjust_resource_count work on these two figures, which belong to the machine, so the last call
// for it decides them.
int Scheduler::resource_at_delay_time(Backfill *b, cmMachine *m, Node *node) {
    (void)node;
    if (!b || !m) return 0;
    const char *who = "int Scheduler::resource_at_delay_time(Backfill*, cmMachine*, Node*)";
    m->machineLock(who);
    RunClassRec *rc = b->class_rec ? m->find_runclass(b->class_rec->name().c_str()) : nullptr;
    // The start is what is free now. With 8 starters, 6 of them in use, and a step of 4 initiators
    // that ends by the delay time, backfill_starters goes from 2 to 6.
    m->backfill_class_inits = rc ? rc->max_count - rc->count.getVirtual() : 0;
    m->backfill_starters = m->max_starters - m->tasks_running.getVirtual();
    // A step that ends by the delay time gives its initiators back then.
    for (cmStep *r : m->assigned_steps) {
        // A step that ends exactly at the delay time counts as gone, in line with
        // check_for_resource_window, which lets a step run right up to it.
        if (r->expected_end_time > b->delay_time) continue;
        int n = r->initiatorsOn(m);
        dprintfx(D_NEGOTIATE, 0, "running step %s initiatorsOnMachine %s is %d\n", r->id().c_str(),
                 m->name().c_str(), n);
        m->backfill_starters += n;
        // Starters come free with any step that ends, class initiators only with one of the top
        // dog's class.
        if (r->class_rec == b->class_rec) m->backfill_class_inits += n;
    }
    dprintfx(D_NEGOTIATE, 0, "Machine %s resource at delay start time: \n", m->name().c_str());
    dprintfx(D_NEGOTIATE, 0, "# backfill class_init(s): %d\n", m->backfill_class_inits);
    dprintfx(D_NEGOTIATE, 0, "# backfill starter(s): %d\n", m->backfill_starters);
    m->machineUnlock(who);
    return 0;
}

// Decides whether a step started now may stay on a machine that a top dog has reserved. One that
// is over in time passes at once; a longer one must fit beside the top dog in initiators, sharing,
// adapters, step count, class limits and consumables. Answers 0 or -1 and changes no counts.
// resource_at_delay_time must have filled the machine's figures beforehand.
int Scheduler::check_for_resource_window(cmStep *s, Node *node, cmMachine *m, Backfill *b, int topdog_node) {
    long long end = endIfStartedNow(s);
    dprintfx(D_NEGOTIATE, 0, "Step %s end time is %d and delay time is %d \n", s->id().c_str(),
             static_cast<int>(std::min<long long>(end, 2147483647)), b->delay_time);
    // With a delay time of 5000, a step of 1000 seconds started at 4000 ends at 5000 and passes;
    // one second more and the checks below apply.
    if (end <= b->delay_time) return 0;
    dprintfx(D_NEGOTIATE, 0, "Step %s end time is beyond delay start time; Checking resource consumption \n",
             s->id().c_str());
    // n is what this step takes per instance and d what the top dog keeps here. Both must fit into
    // what is free at the delay time: with n 2 and d 3, four free initiators refuse the step and
    // five let it pass.
    int n = instanceInitiators(node);
    int d = topDogInitiators(b, m, topdog_node);
    const string sid = s->id();
    // A step that names its hosts is told when the top dog's reservation keeps it off one.
    auto reserved = [&]() {
        if (wantsReasons(s) && s->host_list.size() > 0)
            appendStepMessage(s, 18,
                              "%s: 2544-868 Step %s cannot be scheduled at this time because it requires "
                              "resources already reserved for a higher priority step.\n",
                              sid.c_str());
        return -1;
    };
    // Class initiators are contested only when both steps have the same class. The starters tested
    // next are shared by all classes.
    if (s->class_rec == b->class_rec && m->backfill_class_inits < n + d) {
        RunClassRec *rc = m->find_runclass(s->class_rec->name().c_str());
        dprintfx(D_NEGOTIATE, 0, "\t\tRunClass %s is busy: tasks_running will be %d max is %d\n",
                 s->class_rec->name().c_str(),
                 (rc ? rc->count.getVirtual() : 0) + n + d - m->backfill_class_inits, rc ? rc->max_count : 0);
        return reserved();
    }
    if (m->backfill_starters < n + d) {
        dprintfx(
            D_NEGOTIATE, 0, "Machine %s is busy: tasks_running_virt will be %d max_starters will be %d\n",
            m->name().c_str(), m->tasks_running.getVirtual() + n + d - m->backfill_starters, m->max_starters);
        return reserved();
    }
    // A top dog that does not share its machines leaves no room for a step still running at its
    // delay time, however many initiators are free.
    cmStep *top_step = b->step;
    if (top_step && (top_step->node_usage == Step::NOT_SHARED ||
                     (top_step->node_usage == Step::SLICE_NOT_SHARED && kind_ != GANG))) {
        dprintfx(D_NEGOTIATE, 0, "Top job will be running not shared; it cannot be used for secondary job\n");
        return reserved();
    }
    // Adapters matter only when both steps ask for them. The first 2 replaces the 0 that
    // check_backfill_resources passes for its check on the present.
    if (top_step && top_step->adapter_requirements && top_step->adapter_requirements.count() > 0 &&
        s->adapter_requirements && s->adapter_requirements.count() > 0 &&
        check_adapter_usage(s, m, node, 2, 2) == 0)
        return reserved();
    cm *cmp = cm::thecm;
    // The new step is counted in: with a limit of 4 and three virtual steps it is the fourth and
    // passes, while with four it is refused.
    if (m->rgm_enabled() && kind_ != GANG && cmp &&
        m->steps_running.getVirtual() + 1 > cmp->max_steps_running_per_machine) {
        dprintfx(D_NEGOTIATE, 0,
                 "RGM(check_for_resource_window): Step %s cannot be scheduled because the maximum steps "
                 "running per machine %d will be exceeded.\n",
                 sid.c_str(), cmp->max_steps_running_per_machine);
        if (wantsReasons(s))
            appendStepMessage(
                s, 27,
                "%1$s: 2544-877 Machine %2$s has %3$d steps running. Scheduling a new step %4$s "
                "would exceed the number of allowed steps %5$d.\n",
                m->name().c_str(), m->steps_running.real(), sid.c_str(), cmp->max_steps_running_per_machine);
        return -1;
    }
    // The cluster's and the top dog's class START_CLASS limits, with this step's tasks counted.
    auto over = [&](const char *cls, int limit) {
        RunClassRec *rc = m->find_runclass(cls);
        if (!rc || rc->count.getVirtual() + n < limit) return false;
        dprintfx(D_NEGOTIATE, 0,
                 "Machine %s is busy: tasks_running will be %d, Start_class constraint for class %s is %d\n",
                 m->name().c_str(), rc->count.getVirtual() + n, cls, limit);
        // Called for the explanation only. Its -1 is dropped here, and the caller returns -1 when
        // this answers true.
        reserved();
        return true;
    };
    // The copy is made once for the comparisons below. A step without a class gets an empty name.
    const std::string mine = s->class_rec ? s->class_rec->name().c_str() : "";
    if (ZvCluster *cl = ZvConfig::this_cluster)
        if (const StartClassRule *all = cl->getCMStartclass("allclasses"))
            for (int i = 0; i < all->size(); i++)
                if (mine == all->names[i].c_str() && over(all->names[i].c_str(), all->limits[i])) return -1;
    if (b->class_rec) {
        const std::string tc = b->class_rec->name().c_str();
        dprintfx(D_FULLDEBUG, 0, "Checking regular start_class expression -- looking for class %s\n",
                 tc.c_str());
        for (const ClassRec::StartClassRec &r : b->class_rec->start_rules) {
            dprintfx(D_FULLDEBUG, 0,
                     "Checking regular start_class expression, constraint_class =%s, constraint_value = %d\n",
                     r.name.c_str(), r.limit);
            // Of the rules kept with the top dog's class, only the one that names this class
            // itself is applied.
            if (r.name != tc) continue;
            dprintfx(D_FULLDEBUG, 0, "Match - constraint and top dog class...\n");
            if (RunClassRec *rc = m->find_runclass(r.name.c_str()))
                dprintfx(D_FULLDEBUG, 0, "Checking regular start_class expression run_class->count = %d\n",
                         rc->count.getVirtual());
            if (over(r.name.c_str(), r.limit)) return -1;
        }
    }
    // The top dog's consumables at its delay time stay its own (under gang on every level).
    if (ZvCluster *cl = ZvConfig::this_cluster) {
        std::vector<Node *> td = b->step ? gang::nodesOf(b->step) : std::vector<Node *>();
        // The index is checked against the node list because it comes from the reservation maps.
        // Without a node for the top dog, the step's node is judged alone.
        Node *top = topdog_node >= 0 && topdog_node < static_cast<int>(td.size()) ? td[topdog_node] : nullptr;
        if (!fitsBesideTopDog(cl, node, top, m, kind_ == GANG)) {
            dprintfx(D_NEGOTIATE, 0,
                     "Step %s cannot have its consumable resources on machine %s beside the top dog %s at "
                     "its delay time\n",
                     s->id().c_str(), m->name().c_str(), b->step ? b->step->id().c_str() : "");
            return -1;
        }
    }
    return 0;
}

// Answers how many initiators the step's tasks may use on a reserved machine past the delay time,
// after the top dog's share is taken off. With 6 class initiators, 5 starters and a share of 2,
// the answer is the smaller of 4 and 3, so 3; anything below 1 becomes 0. It reads the figures
// that resource_at_delay_time left on the machine.
int Scheduler::get_resource_window_tasks(cmStep *s, Node *node, cmMachine *m, Backfill *b) {
    (void)node;
    int d = topDogInitiators(b, m, reservingNode(b, m));
    // A step of another class does not compete for the top dog's class initiators, so only the
    // starters bound it.
    long long a = s->class_rec == b->class_rec ? m->backfill_class_inits - d : 2147483647LL;
    if (a < 1) return 0;
    a = std::min<long long>(a, m->backfill_starters - d);
    return a < 1 ? 0 : static_cast<int>(a);
}

// Adds to the first slot list one entry for each block of tasks that the machines allowed by the
// step's first map can take once running steps end. Machines without running steps add none. The
// accumulator's list owns the new slots.
void Scheduler::get_future_machine_slots(Accumulator *acc, cmStep *s, Node *node, int block) {
    (void)node;
    cm *c = cm::thecm;
    if (!c || acc->slot_list.empty() || s->step_vector.empty() || !s->step_vector[0] || block < 1) return;
    for (cmMachine *m : c->serverPath().inOrder()) {
        // The lock is held until the bottom of the loop body. A skipped machine passes through
        // there as well, so a continue added in between would leave it locked.
        m->machineLock("void Scheduler::get_future_machine_slots(Accumulator*, cmStep*, Node*, int)");
        bool skip = !s->step_vector[0]->test(m->index) || (kind_ == GANG && m->recovery_initiators >= 1);
        // A copy is sorted, so the machine's own order of steps stays as it is.
        std::vector<cmStep *> running(m->assigned_steps.begin(), m->assigned_steps.end());
        if (!skip && !running.empty()) {
            std::stable_sort(running.begin(), running.end(), [](cmStep *a, cmStep *b) {
                return a->expected_end_time < b->expected_end_time;
            });
            RunClassRec *rc = runClassOf(m, s);
            int K = rc ? rc->max_count - rc->count.real() - m->top_dog_inits_at_delay_time : 0;
            int I = m->max_starters - m->tasks_running.real() - m->top_dog_inits_at_delay_time;
            for (cmStep *r : running) {
                int n = r->initiatorsOn(m);
                I += n;
                if (r->class_rec == s->class_rec) K += n;
                while (K >= block && I >= block) {
                    K -= block;
                    I -= block;
                    Slot *slot = new Slot(
                        m->index, m, static_cast<int>(std::min<long long>(r->expected_end_time, INT_MAX)));
                    slot->order_insert(&acc->slot_list[0]);
                    acc->num_slot[0]++;
                    dprintfx(D_NEGOTIATE, 0,
                             "get_future_machine_slots: added new slot: Machine [%d] %s, running step is %s, "
                             "endtime = "
                             "%d, total slots = %d\n",
                             m->index, m->name().c_str(), r->id().c_str(), slot->time, acc->num_slot[0]);
                }
            }
        }
        m->machineUnlock("void Scheduler::get_future_machine_slots(Accumulator*, cmStep*, Node*, int)");
    }
    dprintfx(D_NEGOTIATE, 0,
             "get_future_machine_slots: Step %s - found %d future slots (in blocks of %d tasks)\n",
             s->id().c_str(), acc->num_slot[0], block);
}

// Works out when a busy machine can take one instance of the node, by letting its running steps
// end one after the other. Answers a new slot that the caller owns, or null when the machine does
// not qualify or would not have room even then. It counts real use, not virtual.
Slot *Scheduler::update_busy_list(Backfill *b, cmStep *s, Node *node, cmMachine *m) {
    (void)b;
    if (check_machine(s, m) != 0) return nullptr;
    RunClassRec *rc = runClassOf(m, s);
    if (!rc) return nullptr;
    int n = instanceInitiators(node);
    std::vector<cmStep *> running(m->assigned_steps.begin(), m->assigned_steps.end());
    auto sooner = [](cmStep *a, cmStep *c) { return a->expected_end_time < c->expected_end_time; };
    // A machine runs few steps: sorted in place as stable_sort would, without its buffer.
    if (running.size() <= 16) {
        // An insertion sort. The comparison is strict, so steps with equal ends keep their order,
        // as they do in the branch below.
        for (size_t i = 1; i < running.size(); i++) {
            cmStep *x = running[i];
            size_t k = i;
            for (; k > 0 && sooner(x, running[k - 1]); k--) running[k] = running[k - 1];
            running[k] = x;
        }
    } else {
        std::stable_sort(running.begin(), running.end(), sooner);
    }
    // Such a step needs the machine to itself, so its slot opens only when the last running step
    // ends, however few initiators it asks for.
    if (s->node_usage == 3) {
        if (rc->max_count < n || running.empty()) return nullptr;
        long long t = 0;
        for (cmStep *r : running) t = std::max(t, r->expected_end_time);
        dprintfx(D_NEGOTIATE, 0, "New slot: all steps end at %d\n", static_cast<int>(t));
        return new Slot(m->index, m, static_cast<int>(t));
    }
    // cn is what the class lacks and in what the starters lack. With 4 starters all in use and n
    // 2, in is 2; steps of one initiator ending at 100 and 200 bring it to 1 and then 0, so the
    // slot opens at 200.
    int cn = std::max(0, n + rc->count.real() - rc->max_count);
    int in = std::max(0, n + m->tasks_running.real() - m->max_starters);
    if (m->exclusive_use.real() != 0) in = 1;
    long long t = 0;
    for (cmStep *r : running) {
        // Steps are let go only while something is lacking, so t is the end of the last one that
        // was needed. If nothing was lacking from the start, t stays 0, which in a slot means now.
        if (in < 1 && cn < 1) break;
        t = r->expected_end_time;
        int k = r->initiatorsOn(m);
        if (r->class_rec == s->class_rec && cn > 0) cn -= k;
        if (in > 0) in -= k;
    }
    // Either shortage left over means that the end of all running steps does not make enough room.
    if (in >= 1 || cn >= 1 || running.empty()) {
        dprintfx(D_NEGOTIATE, 0, "update_busy_list:Machine %s not reserved, no slot is returned\n",
                 m->name().c_str());
        return nullptr;
    }
    dprintfx(D_NEGOTIATE, 0, "update_busy_list:New slot time is %d\n", static_cast<int>(t));
    return new Slot(m->index, m, static_cast<int>(t));
}

// Takes slots from the front of the list for node position n of the top dog, marks their machines
// in its map and moves the delay time to the latest slot taken. The list must be in ascending
// time, or later slots would be taken before earlier ones. Answers 0 when enough were found, else
// -1; marks already made then stay.
int Scheduler::reserving_nodes(Backfill *b, int n, Slot *slots, int master, int workers) {
    int needed = master + workers;
    dprintfx(D_NEGOTIATE, 0, "Reserving nodes: additional nodes needed %d, master %d, workers %d\n", needed,
             master, workers);
    if (!slots) return needed > 0 ? -1 : 0;
    if (n < 0 || n >= static_cast<int>(b->vector_map.size())) return -1;
    StepVars *sv = b->step ? b->step->stepVars() : nullptr;
    int blocking = sv ? sv->blocking : 0;
    for (Slot *s = slots; s && needed > 0; s = s->next) {
        dprintfx(D_NEGOTIATE, 0, "slot machine index is %d, slot time is %d\n", s->machine_index, s->time);
        if (workers <= 0) break;
        workers--;
        b->vector_map[n]->set(s->machine_index);
        // The top dog can start only when its last machine is ready: slots at 100 and 300 give a
        // delay time of 300. The maximum also keeps a later time set for another node position.
        b->delay_time = std::max(b->delay_time, s->time);
        if (blocking == 1)
            s->machine->top_dog_inits_at_delay_time += 1;
        else if (blocking != 0 && sv)
            s->machine->top_dog_inits_at_delay_time += sv->blocking_factor;
        needed--;
    }
    return needed > 0 ? -1 : 0;
}

// Follows a placement and lowers the figures of resource_at_delay_time, so the next step tested on
// these machines does not count on the same initiators.
void Scheduler::adjust_resource_count(const std::vector<Backfill *> &reserved,
                                      const std::vector<std::unique_ptr<Machine_Allocation>> &allocations,
                                      cmStep *s, Node *node) {
    // What a reserved top dog needs at its delay time on these machines stays counted there: a step
    // placed now that outlives the delay time takes it from what later steps may backfill into.
    for (const auto &a : allocations) {
        cmMachine *m = a->machine;
        for (Backfill *b : reserved) {
            bool used = false;
            for (BitVector *v : b->vector_map) used = used || (v && v->test(m->index));
            // Still running then: what it uses is not free for the next step beside the top dog.
            if (used && endIfStartedNow(s) > b->delay_time) {
                // A machine with 3 tasks of 2 initiators loses 6. A task count of 0 is taken as
                // one task.
                int n = std::max(1, a->num_tasks) * instanceInitiators(node);
                m->backfill_starters -= n;
                if (s->class_rec == b->class_rec) m->backfill_class_inits -= n;
            }
        }
    }
}

// Commits the placement in the accumulator: machines are added to the nodes, the step is charged,
// gang matrix columns are taken and the free counts lowered. Answers 0, or -1 before anything has
// been changed.
int Scheduler::assign_step(cmStep *s, Accumulator *acc, int fabric, int when) {
    (void)fabric;
    (void)when;
    const char *who = "int Scheduler::assign_step(cmStep*, Accumulator*, int, ZvAdapter::_can_service_when)";
    std::vector<Node *> nodes = gang::nodesOf(s);
    // Every machine keeps the step's class: a report may have dropped it since the maps were made.
    for (size_t j = 0; j < nodes.size() && j < acc->run_list.size(); j++)
        for (auto &a : acc->run_list[j]) {
            cmMachine *m = a->machine;
            m->machineLock(who);
            bool has = runClassOf(m, s) != nullptr;
            m->machineUnlock(who);
            if (!has) {
                dprintfx(D_ALWAYS, 0,
                         "%s: machine %s no longer has class %s for step %s; the step is not started.\n", who,
                         m->name().c_str(), s->class_rec ? s->class_rec->name().c_str() : "",
                         s->id().c_str());
                // All machines are checked before the first one is touched, so a missing class
                // leaves no half-assigned step behind.
                return -1;
            }
        }
    int level = acc->mpl_id;
    for (size_t j = 0; j < nodes.size() && j < acc->run_list.size(); j++) {
        Node *node = nodes[j];
        // The position runs on from machine to machine within a node, so cpu_list[j] must list its
        // columns in the order of run_list[j], one for each initiator.
        size_t next_cpu = 0;
        for (auto &a : acc->run_list[j]) {
            cmMachine *m = a->machine;
            int instances = std::max(1, a->num_tasks);
            // The machine is added once per instance, so 3 tasks add it three times.
            for (int k = 0; k < instances; k++) node->addMachine(m);
        }
        for (auto &a : acc->run_list[j]) {
            cmMachine *m = a->machine;
            // The tests below take cells off the real counts to get the state before this step, so
            // the charge has to come first.
            s->charge(m);
            m->machineLock(who);
            m->set(cmMachine::ASSIGNED_IN_CYCLE, true);
            int cells = std::max(1, a->num_tasks) * instanceInitiators(node);
            RunClassRec *r = runClassOf(m, s);
            bool had_room = r && r->count.real() - cells < r->max_count;
            for (int c = 0; c < cells; c++) {
                int cpu = -1;
                if (next_cpu < acc->cpu_list[j].size()) cpu = acc->cpu_list[j][next_cpu++];
                // A machine whose columns the attempt did not name takes its first free ones.
                if (cpu < 0 || cpu >= m->max_smp_tasks || m->queryGangMatrixSlot(cpu, level))
                    for (int x = 0; x < m->max_smp_tasks; x++)
                        if (!m->queryGangMatrixSlot(x, level)) {
                            cpu = x;
                            break;
                        }
                // With no free column left at this level the loop ends, and the remaining cells
                // get none.
                if (cpu < 0 || cpu >= m->max_smp_tasks) break;
                m->consumeGangMatrixSlot(cpu, level, s);
            }
            // Levels count from 0, so a step at level 2 needs a machine with at least 3. The value
            // is only raised here, never lowered.
            if (m->currentMPL() < level + 1) m->setCurrentMPL(level + 1);
            // The cycle's counts of machines and classes with room fall once, when this fills them.
            if (r && had_room && r->count.real() >= r->max_count && s->class_rec)
                s->class_rec->free_nodes.realChange(-1);
            // Unlike the count of machines with room, this one falls by the initiators taken on
            // each machine.
            if (s->class_rec) s->class_rec->free_inits.realChange(-cells);
            // Counts the machine out only when this step crosses the limit: with 4 starters, 2 in
            // use before and 2 cells, it goes from 2 to 4 and free_machines falls. A machine that
            // was already full is not counted out again.
            if (m->tasks_running.real() >= m->max_starters &&
                m->tasks_running.real() - cells < m->max_starters)
                free_machines--;
            m->machineUnlock(who);
        }
    }
    dprintfx(D_NEGOTIATE, 0, "%s: step %s assigned at mpl %d on %d machines.\n", who, s->id().c_str(), level,
             static_cast<int>(s->run_mach.size()));
    return 0;
}
