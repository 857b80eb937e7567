/*
 * Decides whether one step can run in the current virtual space, going from the widest limits to
 * the narrowest and back. Start-class rules come first, then the step and task limits of the
 * schedd machine, user, group and class, then each machine the step is placed on, and last the
 * cluster's shared resources. Most tests add three parts: what the space already holds, the
 * requirement prepared beforehand by the caller, and this step's own demand. The first limit
 * exceeded ends the test, so a true result means that every applicable one held.
 */
#include "Hard.h"

#include <algorithm>

#include "ClassRec.h"
#include "GroupRec.h"
#include "UserRec.h"
#include "cm.h"
#include "cmMachine.h"
#include "cmStep.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "log/dprintf.h"
#include "machine/RunClassRec.h"
#include "machine/cmCpuManager.h"
#include "model/job/Node.h"
#include "model/job/NodeMachineUsage.h"
#include "model/job/Task.h"
#include "model/machine/ResourceAmountTime.h"
#include "model/machine/ZvAdapter.h"
#include "model/machine/ZvResource.h"
#include "thread/ZvClock.h"

namespace {
// Returns false so that a failed test can log and leave in one statement; the texts bring their
// own newline.
bool refuse(const char *why) {
    dprintfx(D_NEGOTIATE, 0, "BF PR: test_schedule_with_requirements() - %s", why);
    return false;
}

// What one task of the step asks of the resource (the largest of its tasks' requirements).
long long perTask(cmStep *s, const string &name) {
    // Stays 0 when no task names the resource; the fit then depends only on the amounts already
    // claimed.
    long long best = 0;
    if (!s->nodes) return 0;
    UiLink<Node> *nc = nullptr;
    for (Node *n = s->getFirstNode(nc); n; n = s->nodes->next(nc)) {
        UiLink<Task> *tc = nullptr;
        for (Task *t = n->getFirstTask(tc); t; t = n->tasks->next(tc))
            for (int i = 0; i < t->resource_names.size(); i++)
                if (t->resource_names[i].compare_nocase(name.c_str()) == 0 && i < t->resource_amounts.size())
                    best = std::max(best, t->resource_amounts[i]);
    }
    return best;
}

// Whether the resource can take the step's tasks: the virtual room less the prepared requirement,
// the step's own use and its tasks' amounts, in signed 64 bits.
bool resourceFits(ZvResource *r, cmStep *s, long long tasks) {
    // The amount is unsigned: without the cap, a value above the signed maximum would turn
    // negative in the cast and refuse every step.
    long long room =
        static_cast<long long>(std::min<unsigned long long>(r->availableVirtual(), 0x7fffffffffffffffULL));
    // With room 10, requirement 2, own use 1 and 3 per task, two tasks leave 1 and fit; three
    // leave -2 and do not.
    long long left = room - r->usage().requirement() - static_cast<long long>(r->amountUsedByStep(s->id())) -
                     perTask(s, r->name()) * tasks;
    return left >= 0;
}

// Under SUSPEND only resources of the PREEMPTABLE kind are tested; any other method tests them
// all.
bool checked(ZvResource *r, PreemptResourcesTracker::_backfill_preempt_method m) {
    return m != PreemptResourcesTracker::SUSPEND || r->preemptKind() == ZvResource::PREEMPTABLE;
}

// One more step at the limit: V + q + 1 > limit (a negative limit is none).
bool overSteps(const ResourceAmount<int> &a, int limit) {
    // Limit 5 with 3 held and 1 required gives 5, which still passes; with 4 held it is refused.
    // Widening before the sum keeps large counters from overflowing int.
    return limit >= 0 && static_cast<long long>(a.getVirtual()) + a.requirement() + 1 > limit;
}
bool overTasks(const ResourceAmount<int> &a, long long tasks, int limit) {
    return limit >= 0 && static_cast<long long>(a.getVirtual()) + tasks + a.requirement() > limit;
}
// A suspended step that resumes runs on past its old end by the time it stood suspended: its
// overlap with a reservation is tested with the end the resume will give it. Every test of a
// suspended step is one of its resume (the placement's and the dropping pass's under SUSPEND, the
// start's under ASSIGN_SUSPENDED_STEP); only what the tracker books differs between them.
int resumeShift(cmStep *s, PreemptResourcesTracker::_backfill_preempt_method method) {
    bool resume = method == PreemptResourcesTracker::SUSPEND ||
                  method == PreemptResourcesTracker::ASSIGN_SUSPENDED_STEP;
    // Zero leaves the step's end unshifted: it is not a resume, the step is not preempted, or no
    // preemption time was recorded.
    if (!resume || s->state_code != Step::STATE_PREEMPTED || s->preempt_time <= 0) return 0;
    // The resume happens at the time of the space under test, which may lie in the future; the
    // clock serves only when that space has no time. Preempted at 1000 and tested at 1600, the
    // step ends 600 seconds later.
    long long at = ResourceAmountTime::timeAt(ResourceAmountTime::currentVirtualSpace);
    if (at == ResourceAmountTime::NO_TIME) at = ZvClock::seconds();
    long long gap = at - s->preempt_time;
    return gap <= 0 ? 0 : static_cast<int>(std::min<long long>(gap, 0x7fffffffLL));
}
}  // namespace

bool Hard::test_schedule_with_requirements(cmStep *s,
                                           PreemptResourcesTracker::_backfill_preempt_method method) {
    if (checkStartClass(s, true) != 0) return false;
    cmMachine *j = s->schedd_machine;
    // A limit whose owner is not set on the step is skipped, here and for the user, group and
    // class below.
    if (j && overSteps(j->steps_scheduled, j->max_jobs_scheduled))
        return refuse("cmMachine::steps_scheduled overbooked\n");
    if (s->user_rec && overSteps(s->user_rec->steps_running, s->user_rec->max_jobs))
        return refuse("UserRec::steps_running overbooked\n");
    if (s->group_rec && overSteps(s->group_rec->steps_running, s->group_rec->max_jobs))
        return refuse("GroupRec::steps_running overbooked\n");
    if (s->class_rec && overSteps(s->class_rec->steps_running, s->class_rec->max_jobs))
        return refuse("ClassRec::steps_running overbooked\n");
    // Tasks of the whole step at its largest: nodes of 4 instances with 8 tasks and 1 instance
    // with 2 give 34. The machine loop uses t instead, the tasks placed on that one machine.
    long long T = 0;
    if (s->nodes) {
        UiLink<Node> *nc = nullptr;
        for (Node *n = s->getFirstNode(nc); n; n = s->nodes->next(nc))
            T += static_cast<long long>(n->maxInstances) * n->initiatorCount(0);
    }
    if (s->user_rec && overTasks(s->user_rec->cur_total_tasks, T, s->user_rec->max_total_tasks))
        return refuse("UserRec::cur_total_steps overbooked\n");
    if (s->group_rec && overTasks(s->group_rec->cur_total_tasks, T, s->group_rec->max_total_tasks))
        return refuse("GroupRec::cur_total_steps overbooked\n");
    if (s->class_rec && overTasks(s->class_rec->cur_total_tasks, T, s->class_rec->max_total_tasks))
        return refuse("ClassRec::cur_total_steps overbooked\n");
    if (s->class_rec) {
        // This counter holds what is left, not what is used, so the demand is compared against it
        // directly; a negative value means no limit.
        int fi = s->class_rec->free_inits.getVirtual();
        if (fi >= 0 && T + s->class_rec->free_inits.requirement() > fi)
            return refuse("ClassRec::num_init_avail overbooked\n");
    }
    cm *c = cm::thecm;
    // -1 switches the per-machine step limit off when there is no cm object.
    int per_machine = c ? c->max_steps_running_per_machine : -1;
    ZvCluster *cluster = ZvConfig::this_cluster;
    bool exclusive = s->node_usage == 3 || s->node_usage == 4;
    const int suspended = resumeShift(s, method);
    for (const PreemptResourcesTracker::Visit &v : PreemptResourcesTracker::visits(s)) {
        cmMachine *m = v.machine;
        long long t = static_cast<long long>(v.usage->count) * v.node->initiatorCount(0);
        // The step adds 1 here however many tasks it puts on the machine.
        if (m->rgm_enabled() && per_machine >= 0 &&
            static_cast<long long>(m->steps_running.getVirtual()) + m->steps_running.requirement() + 1 >
                per_machine)
            return refuse("machine::steps_running overbooked\n");
        // Exclusive use is refused in both directions: a machine held or required exclusively
        // takes no further step, and an exclusive step takes no machine with steps running or
        // required.
        if (m->exclusive_use.requirement() > 0) return refuse("machine::exclusive overbooked\n");
        if (exclusive && m->steps_running.getVirtual() + m->steps_running.requirement() > 0)
            return refuse("machine::exclusive overbooked\n");
        if (m->exclusive_use.getVirtual() > 0) return refuse("machine::exclusive overbooked\n");
        if (m->max_starters >= 0 &&
            static_cast<long long>(m->tasks_running.getVirtual()) + t + m->tasks_running.requirement() >
                m->max_starters)
            return refuse("machine::tasks_running overbooked\n");
        // The count test below reads cur_run_class, which may still belong to another step's
        // class, so it is rebound first. If the machine yields no entry for the class, that test
        // is skipped.
        if (s->class_rec && (!m->cur_run_class || m->cur_run_class->class_rec != s->class_rec))
            m->cur_run_class = m->get_runclass(s->class_rec);
        if (RunClassRec *r = m->cur_run_class;
            r && r->max_count >= 0 &&
            static_cast<long long>(r->count.getVirtual()) + t + r->count.requirement() > r->max_count)
            return refuse("mach->rcr::count overbooked\n");
        if (m->overlapWithReservation(s, suspended)) return refuse("overlap with reservation.\n");
        if (!(cluster && cluster->preempt_support_type == 3))
            for (int i = 0; i < v.usage->adapterCount(); i++)
                if (ZvAdapter *a = v.usage->adapterAt(i))
                    if (!a->test_schedule_with_requirements(v.usage->adapterUsageAt(i)))
                        return refuse("mach->adapters overbooked\n");
        if (const std::vector<CpuUsage *> *held = s->cpuUsagesOn(m))
            if (cmCpuManager *cpus = m->cmCpus()) {
                // The walk uses a copy of the pointer list, so a change to the step's own list
                // during the tests cannot invalidate the iteration; the CpuUsage objects
                // themselves are shared.
                std::vector<CpuUsage *> copy = *held;
                for (CpuUsage *u : copy)
                    if (!cpus->test_schedule_with_requirements(u)) return refuse("mach->cpus overbooked\n");
            }
        for (int i = 0; i < m->resources().size(); i++) {
            ZvResource *r = m->resources()[i];
            if (checked(r, method) && !resourceFits(r, s, t)) return refuse("mach->zvres overbooked\n");
        }
    }
    // Cluster resources are shared by all machines, so they are charged once with the whole step's
    // T rather than with t per machine.
    if (cluster) {
        int cur = 0;
        for (ZvResource *r = cluster->getFirstResource(cur); r; r = cluster->getNextResource(cur))
            if (checked(r, method) && !resourceFits(r, s, T)) return refuse("zvres overbooked\n");
    }
    dprintfx(D_NEGOTIATE, 0, "BF PR: test_schedule_with_requirements(%s) - There is solution.\n",
             s->id().c_str());
    return true;
}
