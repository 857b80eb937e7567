// What the backfill planner's bookkeeping holds, written to the log for an administrator to
// compare with what the negotiator records (the daemon-information request). The caller holds
// "Update Queues" and the collection's read lock; nothing here changes a count.
#include <string>

#include "ClassRec.h"
#include "GroupRec.h"
#include "JobStartPreemptCollection.h"
#include "PreemptResourcesTracker.h"
#include "UserRec.h"
#include "cm.h"
#include "cmMachine.h"
#include "cmStep.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "log/dprintf.h"
#include "machine/RunClassRec.h"
#include "model/job/Node.h"
#include "model/job/NodeMachineUsage.h"
#include "model/machine/Machine.h"
#include "model/machine/ResourceAmountTime.h"
#include "model/machine/ZvAdapter.h"
#include "model/machine/ZvResource.h"

namespace {
// Base, base plus space 0's change, base plus spaces 0 and 1: plain sums.
template <class A>
void rv(const char *label, const A &a) {
    // Both changes are added cumulatively. With a base of 5, a change of -2 in space 0 and +1 in
    // space 1, the line reads 5, 3, 4. The casts let counters of different integer widths share
    // the one %lld format.
    long long r = static_cast<long long>(a.real());
    long long v0 = r + static_cast<long long>(a.change(0));
    long long v1 = v0 + static_cast<long long>(a.change(1));
    dprintfx(D_ALWAYS, 0, "BF PR: inventory,          ::%s (r,v0,v1) = %2lld, %2lld, %2lld\n", label, r, v0,
             v1);
}

// Collects the machines as borrowed pointers; nothing here frees them, so the result is only good
// while the machine list stays unchanged. Entries that fail the cast to cmMachine, null ones
// included, are left out, which lets callers use each pointer without a check.
std::vector<cmMachine *> allMachines() {
    std::vector<cmMachine *> out;
    SimpleVector<ZvMachine *> all;
    Machine::machineList(all);
    for (int i = 0; i < all.size(); i++)
        if (cmMachine *m = dynamic_cast<cmMachine *>(all[i])) out.push_back(m);
    return out;
}

// Decides whether a step should be present in the running counters. The state test relies on the
// numeric order of the Step enum: a state inserted between STATE_PENDING and STATE_VACATE_PENDING
// becomes counted automatically. The released flag overrides every state, because the negation
// applies to the whole parenthesised test.
bool counts(cmStep *s) {
    int st = s->state_code;
    return ((st >= Step::STATE_PENDING && st <= Step::STATE_VACATE_PENDING) ||
            st == Step::STATE_PREEMPT_PENDING || st == Step::STATE_RESUME_PENDING) &&
           !s->resources_released;
}
}  // namespace

// Recomputes each machine's step, task and adapter use counts from the given steps and compares
// them with the real counters. Returns true if anything differed. A mismatch does not stop the
// walk, so one call logs the differences of all machines.
bool PreemptResourcesTracker::printAnalysis(const std::vector<cmStep *> &steps) {
    bool mismatch = false;
    // The adapters whose use the analysis compares, with the texts of their lines.
    const struct {
        // The line text is used directly as a format and must take exactly two ints, computed then
        // real. The error text is printed through "%s" and takes no arguments.
        const char *name, *line, *error;
    } kAdapters[] = {
        {"kcss", "BF PR:   kcss use_count (computed, real) = (%d, %d)\n",
         "BF PR: ERROR!!! kcss_use_count mismatch!\n"},
        {"kcs0", "BF PR:   kcs0 use_count (computed, real) = (%d, %d)\n",
         "BF PR: ERROR!!! kcs0_use_count mismatch!\n"},
        {"en0", "BF PR:   en0  use_count (computed, real) = (%d, %d)\n",
         "BF PR: ERROR!!! en0_use_count mismatch!\n"},
    };
    // Every machine is checked, even one that no step visits. Its computed counts are then zero,
    // which exposes a real counter that was left raised.
    for (cmMachine *m : allMachines()) {
        int nsteps = 0, ntasks = 0;
        // Indexed in parallel with kAdapters. A new row there also needs this size and both loops
        // over j raised from 3.
        int uses[3] = {0, 0, 0};
        for (cmStep *s : steps) {
            // A released step can still matter for adapters. If it holds en0 and isAdptPmpt() is
            // false, it adds nothing to nsteps or ntasks but one to uses[2].
            bool counted = counts(s);
            // A step whose resources were released keeps its windows unless adapters are preempted.
            bool windows = counted || (s->resources_released && !isAdptPmpt());
            if (!counted && !windows) continue;
            for (const Visit &v : visits(s)) {
                if (v.machine != m) continue;
                // Counting is per visit, not per step: a step with two visits to this machine adds
                // 2 to nsteps. A visit whose usage count is 2 on a node with 4 initiators adds 8
                // tasks.
                if (counted) {
                    nsteps++;
                    ntasks += v.usage->count * v.node->initiatorCount(0);
                }
                for (int k = 0; windows && k < v.usage->adapterCount(); k++)
                    if (ZvAdapter *a = v.usage->adapterAt(k))
                        for (int j = 0; j < 3; j++)
                            if (a->adapterName() == kAdapters[j].name) uses[j]++;
            }
        }
        dprintfx(D_ALWAYS, 0, "BF PR: Analysis for machine %s:\n", m->name().c_str());
        dprintfx(D_ALWAYS, 0, "BF PR:   steps_running  (computed, real) = (%d, %d)\n", nsteps,
                 m->steps_running.real());
        if (nsteps != m->steps_running.real()) {
            dprintfx(D_ALWAYS, 0, "BF PR: ERROR!!! steps_running mismatch!\n");
            mismatch = true;
        }
        dprintfx(D_ALWAYS, 0, "BF PR:   tasks_running  (computed, real) = (%d, %d)\n", ntasks,
                 m->tasks_running.real());
        if (ntasks != m->tasks_running.real()) {
            dprintfx(D_ALWAYS, 0, "BF PR: ERROR!!! tasks_running mismatch!\n");
            mismatch = true;
        }
        const SimpleVector<ZvAdapter *> &ads = m->adapters();
        for (int i = 0; i < ads.size(); i++)
            for (int j = 0; j < 3; j++) {
                if (ads[i]->adapterName() != kAdapters[j].name) continue;
                // The real figure is the use count of level 0, the same base that printInventory
                // prints for the adapter.
                int real = ads[i]->uses(0);
                dprintfx(D_ALWAYS, 0, kAdapters[j].line, uses[j], real);
                if (uses[j] != real) {
                    dprintfx(D_ALWAYS, 0, "%s", kAdapters[j].error);
                    mismatch = true;
                }
            }
        // Logged for information only; it is compared with nothing and cannot affect the result.
        dprintfx(D_ALWAYS, 0, "BF PR:   virtuallyPreemptedStepCount     = (%d)\n",
                 m->virtuallyPreemptedStepCount);
    }
    return mismatch;
}

// Dumps the counters of classes, groups, users, machines and the cluster without judging them.
// Each triple is the real value, then the value with space 0's change, then with those of spaces 0
// and 1.
void PreemptResourcesTracker::printInventory() {
    cm *c = cm::thecm;
    dprintfx(D_ALWAYS, 0, "BF PR: inventory, START\n");
    for (auto &e : c->classRecords()) {
        dprintfx(D_ALWAYS, 0, "BF PR: inventory, ClassRec ::name                      = [%s]\n",
                 e.first.c_str());
        rv("steps_running  ", e.second->steps_running);
        rv("num_node_avail ", e.second->free_nodes);
        rv("num_init_avail ", e.second->free_inits);
        rv("cur_total_tasks", e.second->cur_total_tasks);
    }
    for (auto &e : c->groupRecords()) {
        dprintfx(D_ALWAYS, 0, "BF PR: inventory, GroupRec ::name                      = [%s]\n",
                 e.first.c_str());
        rv("steps_running  ", e.second->steps_running);
        rv("cur_total_tasks", e.second->cur_total_tasks);
    }
    for (auto &e : c->userRecords()) {
        dprintfx(D_ALWAYS, 0, "BF PR: inventory, UserRec  ::name                      = [%s]\n",
                 e.first.c_str());
        rv("steps_running  ", e.second->steps_running);
        rv("cur_total_tasks", e.second->cur_total_tasks);
    }
    for (cmMachine *m : allMachines()) {
        dprintfx(D_ALWAYS, 0, "BF PR: inventory, cmMachine::name (SCHEDD/EXEC)        = [%s]\n",
                 m->name().c_str());
        rv("steps_scheduled", m->steps_scheduled);
        rv("steps_running  ", m->steps_running);
        rv("tasks_running  ", m->tasks_running);
        rv("exclusive_use  ", m->exclusive_use);
        for (auto &e : m->runclasspath) {
            const auto &a = e.second->count;
            int r = a.real(), v0 = r + a.change(0), v1 = v0 + a.change(1);
            dprintfx(D_ALWAYS, 0,
                     "BF PR: inventory,          ::RCR->count(r,v0,v1), name = %2d, %2d, %2d [%s]\n", r, v0,
                     v1, e.first.c_str());
        }
        for (int i = 0; i < m->resources().size(); i++) {
            ZvResource *res = m->resources()[i];
            // The first figure comes from usage() without an argument, while v0 and v1 build on
            // the real part of usage(0). The printed v0 therefore need not equal r plus the
            // change.
            long long r = static_cast<long long>(res->usage().real());
            const ZvResource::Usage &u0 = res->usage(0);
            long long v0 = static_cast<long long>(u0.real()) + u0.change(0);
            long long v1 = v0 + u0.change(1);
            dprintfx(D_ALWAYS, 0,
                     "BF PR: inventory,          ::ZVR->used (r,v0,v1), name = %2lld, %2lld, %2lld [%s]\n", r,
                     v0, v1, res->name().c_str());
        }
        const SimpleVector<ZvAdapter *> &ads = m->adapters();
        for (int i = 0; i < ads.size(); i++) {
            ZvAdapter *a = ads[i];
            dprintfx(D_ALWAYS, 0, "BF PR: inventory,          ::adapter->name,type,isCur? = [%s,%s,%d]\n",
                     a->adapterName().c_str(), a->networkType().c_str(), a->isCurrent() ? 1 : 0);
            // The what-if counts are changes over the real ones of the first level.
            int r = a->uses(0), v0 = r + a->virtualUses().change(0), v1 = v0 + a->virtualUses().change(1);
            dprintfx(D_ALWAYS, 0, "BF PR: inventory,          ::       ->use_count r,v0,v1= %2d, %2d, %2d\n",
                     r, v0, v1);
            // The three variables are reused, so all must be recomputed here in this order, v1
            // from the new v0.
            r = a->exclusive();
            v0 = r + a->virtualExclusive().change(0);
            v1 = v0 + a->virtualExclusive().change(1);
            dprintfx(D_ALWAYS, 0, "BF PR: inventory,          ::       ->exclusive r,v0,v1= %2d, %2d, %2d\n",
                     r, v0, v1);
        }
    }
    // The cluster section is left out when no cluster is configured.
    if (ZvCluster *cl = ZvConfig::this_cluster) {
        // Holds the position of the walk between getFirstResource and getNextResource; the loop
        // ends at the first null resource.
        int cur = 0;
        for (ZvResource *r = cl->getFirstResource(cur); r; r = cl->getNextResource(cur)) {
            const ZvResource::Usage &u0 = r->usage(0);
            long long base = static_cast<long long>(r->usage().real());
            long long v0 = static_cast<long long>(u0.real()) + u0.change(0);
            long long v1 = v0 + u0.change(1);
            dprintfx(D_ALWAYS, 0,
                     "BF PR: inventory, ZvCluster::ZVR->used (r,v0,v1), name = %2lld, %2lld, %2lld [%s]\n",
                     base, v0, v1, r->name().c_str());
        }
    }
    dprintfx(D_ALWAYS, 0, "BF PR: inventory, TIME; startSeg = %d, endSeg = %d\n",
             ResourceAmountTime::currentVirtualSpace, ResourceAmountTime::lastInterferingVirtualSpace);
}

// Logs the steps in the order given, each tagged s, p or r. The starting list is looked up first,
// so a step found in both collections shows s. The tag r is merely the remainder, whatever the
// step's state.
void PreemptResourcesTracker::printGlobalStepPath(const std::vector<cmStep *> &steps) {
    JobStartPreemptCollection *col = JobStartPreemptCollection::instance();
    dprintfx(D_ALWAYS, 0, "BF PR: global_step_path:\n");
    for (cmStep *s : steps) {
        const char *tag = col->findStartingStep(s) != col->startingList().end()              ? "s"
                          : col->findPreemptPendingStep(s) != col->preemptPendingSet().end() ? "p"
                                                                                             : "r";
        dprintfx(D_ALWAYS, 0, "BF PR:   - %s(%s) %s\n", s->id().c_str(), tag, Step::stateName(s->state_code));
        printMachineList(s);
    }
    dprintfx(D_ALWAYS, 0, "BF PR: end of global_step_path\n");
}

void PreemptResourcesTracker::printMachineList(cmStep *s) {
    // Leaves before walking the visits when negotiation logging is off, so printGlobalStepPath
    // then yields just its one line per step.
    if (!dprintf_flag_is_set(D_NEGOTIATE)) return;
    dprintfx(D_NEGOTIATE, 0, "BF PR: VR Machine List for %s\n", s->id().c_str());
    for (const Visit &v : visits(s))
        dprintfx(D_NEGOTIATE, 0, "BF PR: VR    %s has %d tasks wind={%s}\n", v.machine->name().c_str(),
                 v.usage->count * v.node->initiatorCount(0), "");
}

void PreemptResourcesTracker::printVirtuallyPreemptedStepCounts() {
    for (cmMachine *m : allMachines())
        dprintfx(D_ALWAYS, 0, "BF PR: %s->virtuallyPreemptedStepCount = %d\n", m->name().c_str(),
                 m->virtuallyPreemptedStepCount);
}
