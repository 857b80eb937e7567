// Steps found running after a restart, and steps the gang scheduler preempted, come back onto the
// machines they hold before any waiting step is placed. A step found running keeps the level it
// had wherever that is free of other steps (its nodes run it in those turns), else the lowest
// level free on all its machines; its machines are held back from other steps until then. A
// preempted step takes the lowest level free on all of them (or preempts again, when its class
// may), its cells taken again and its resume order sent once its own preemptions are through.
#include <algorithm>
#include <climits>

#include "ClassRec.h"
#include "Gang.h"
#include "GangHelpers.h"
#include "cm.h"
#include "cmMachine.h"
#include "cmStep.h"
#include "log/dprintf.h"
#include "machine/RunClassRec.h"
#include "model/job/Node.h"
#include "model/job/NodeMachineUsage.h"
#include "model/job/StepVars.h"
#include "model/machine/ZvAdapterUsage.h"
#include "sched/Accumulator.h"
#include "sched/Backfill.h"
#include "thread/LockOrder.h"
#include "thread/Thread.h"
#include "thread/ZvClock.h"

namespace {
// Handed to the gang lock and unlock helpers as the name of the holder and used as a log prefix. A
// lock and its unlock pass the same string, so keep the pair together when moving code between
// methods.
const char *kPass = "void Gang::reschedule_steps(UiList<Backfill>&, int)";
const char *kStep =
    "int Gang::reschedule_step(cmStep*, Gdisjset*, Backfill*, UiList<Backfill>*, Accumulator*, int)";
const char *kReassign = "int Gang::reassign_step(cmStep*, int)";

// Each node's machines in the order the node holds them, with the usage's instance count.
struct Held {
    // Index into gang::nodesOf(s), not a node id. Callers fetch that list again and use
    // nodes[h.node], so it must come back in the same order.
    int node;
    cmMachine *m;
    int count;
};
// Gives one entry per machine usage, not per machine: a machine named by two nodes appears twice.
// A usage without a live machine pointer is looked up by name and dropped if that finds nothing,
// so the result can be empty. A count below 1 is raised to 1.
std::vector<Held> heldMachines(cmStep *s) {
    std::vector<Held> out;
    std::vector<Node *> nodes = gang::nodesOf(s);
    for (size_t i = 0; i < nodes.size(); i++) {
        if (!nodes[i]->machine_usages) continue;
        UiLink<NodeMachineUsage> *uc = nullptr;
        for (NodeMachineUsage *u = nodes[i]->machine_usages->first(uc); u;
             u = nodes[i]->machine_usages->next(uc)) {
            cmMachine *m = dynamic_cast<cmMachine *>(u->machine());
            if (!m) m = cmMachine::find(u->machine_name.c_str());
            if (m) out.push_back({static_cast<int>(i), m, std::max(1, u->count)});
        }
    }
    return out;
}
}  // namespace

// Gives up what a step found running holds back on the machines it was counted on, each under its
// own lock, and then takes the step out of recovery. It goes by counted_mach rather than by the
// nodes' usages, so it also works for a step whose nodes name no machine.
void Gang::endRecovery(cmStep *s) {
    for (cmMachine *m : s->run().counted_mach) {
        gang::lockMachine(m, kPass);
        releaseRecovery(s, m);
        gang::unlockMachine(m, kPass);
    }
    leaveRecovery(s);
}

// Kind 0 throughout this code means a step found running. The pass does not clear backfill_list or
// blocked_domains_, so a domain blocked before the call stays blocked.
void Gang::schedule_recovery_steps(std::vector<Backfill *> &backfill_list) {
    dprintfx(D_FULLDEBUG, 0, "Gang::schedule_recovery_steps: reschedule steps due to recovery\n");
    reschedule_steps(backfill_list, 0);
}

// Kind 1 means a preempted step. Only this kind is bound by the cycle time limit and may preempt
// others to get back.
void Gang::schedule_preempted_steps(std::vector<Backfill *> &backfill_list) {
    dprintfx(D_FULLDEBUG, 0, "Gang::schedule_preempted_steps: reschedule steps due to preemption\n");
    reschedule_steps(backfill_list, 1);
}

// Looks for one level at which every machine the step holds can run it, and stores it in s->mplID.
// It takes no cells; reassign_step does that afterwards. Returns 0 when a level is found, -2 when
// there is none or a machine has left the set, and -3 when a machine cannot be used this cycle or
// no reservation is possible. With a record, the caller turns any failure but -3 into a
// reservation that blocks the domain. A null record means the step is tried behind such a
// reservation.
int Gang::reschedule_step(cmStep *s, Gdisjset *set, Backfill *record, std::vector<Backfill *> *list,
                          Accumulator *attempt, int kind) {
    std::vector<Node *> nodes = gang::nodesOf(s);
    // run_list has one allocation per held entry, filled by reschedule_steps. Three entries with a
    // required master on a step of several nodes give master 1 and worker 2.
    int workers = 0;
    for (auto &l : attempt->run_list) workers += static_cast<int>(l.size());
    // The master reduction is the step's own, once.
    attempt->master =
        s->class_rec && (s->class_rec->flags & ClassRec::MASTER_REQUIRED) && nodes.size() > 1 ? 1 : 0;
    attempt->worker = workers - attempt->master;
    std::vector<Held> held = heldMachines(s);
    if (!set) {
        dprintfx(
            D_NEGOTIATE, 0,
            "Gang::reschedule_step %s using machine %s but it is no longer in any set. Will retry later.\n",
            s->id().c_str(), held.empty() ? "" : held[0].m->name().c_str());
        return -2;
    }
    dprintfx(D_FULLDEBUG, 0, "Gang::reschedule_step %s with machine req=%d\n", s->id().c_str(),
             static_cast<int>(held.size()));
    // A step found running keeps the level it had where that is free of other steps.
    const int stored = kind == 0 ? recoveredLevel(s) : -1;
    // Cleared so that a level from an earlier try is not taken for the result of this one. The
    // value -9 is left in place because reschedule_steps tests for it when it decides whether the
    // step may be a top dog.
    if (s->mplID() != -9) s->mplID(-1);
    // counts[e] is the number of held entries that can run the step at level e. A level is usable
    // when its count reaches total_nodes, which counts entries too, so both treat a machine named
    // twice alike.
    std::vector<int> counts(std::max(set->set_max_mpl_cnt, 0), 0);
    int total_nodes = static_cast<int>(held.size());
    const std::vector<cmMachine *> listed = c_servers();
    for (const Held &h : held) {
        cmMachine *m = h.m;
        Node *node = nodes[h.node];
        gang::lockMachine(m, kStep);
        // For early returns inside the loop: it unlocks the machine and frees the slots gathered
        // so far. It must be called with m locked, and a plain return here would leave the lock
        // held.
        auto giveUp = [&](int r) {
            gang::unlockMachine(m, kStep);
            gang::freeSlots(attempt);
            return r;
        };
        // Returns -2, not -3, so a step with a record still becomes its domain's top dog and holds
        // back the steps behind it.
        if (!set->holds(m->index)) {
            dprintfx(D_NEGOTIATE, 0,
                     "Gang::reschedule_step %s using machine %s but it is no longer in the set. Will retry "
                     "later.\n",
                     s->id().c_str(), m->name().c_str());
            return giveUp(-2);
        }
        if (std::find(listed.begin(), listed.end(), m) == listed.end()) {
            dprintfx(D_NEGOTIATE, 0,
                     "Gang::reschedule_step %s using machine %s but it is unavailable since not on the "
                     "severpath and "
                     "not draining. Will retry later.\n",
                     s->id().c_str(), m->name().c_str());
            return giveUp(-3);
        }
        // Tested for preempted steps only. A step found running has initiators held back on this
        // machine itself and would be turned away by its own count.
        if (kind == 1 && m->recovery_initiators != 0) {
            dprintfx(D_NEGOTIATE, 0,
                     "Gang::reschedule_step: step %s can not use machine %s that is reserved for other "
                     "job...recovery_initiators>0\n",
                     s->id().c_str(), m->name().c_str());
            return giveUp(-3);
        }
        if (kind == 1 && m->unpreemptable_running > 0) {
            dprintfx(D_NEGOTIATE, 0,
                     "Gang::reschedule_step: step %s can not use machine %s that is running an unpreemptable "
                     "step\n",
                     s->id().c_str(), m->name().c_str());
            return giveUp(-3);
        }
        // Initiators in use that neither preempted nor recovering steps account for, on a machine
        // that reports no task: steps its job queue daemon has not reported back yet.
        int in_use = 0;
        for (auto &e : m->runclasspath) {
            dprintfx(D_NEGOTIATE, 0, "\tChecking class %s max=%d count=%d\n", e.first.c_str(),
                     e.second->max_count, e.second->count.real());
            in_use += e.second->count.real();
        }
        // With 2 preempted and 0 recovering initiators but 3 in use, one is unexplained. If the
        // machine also reports no running task, the step waits rather than being placed on top of
        // it.
        if (m->preempted_initiators + m->recovery_initiators < in_use && m->tasks_running.real() == 0) {
            dprintfx(
                D_NEGOTIATE, 0,
                kind == 1
                    ? "Gang::reschedule_step: preempted step %s can not use machine %s that has jobs not "
                      "reported back for schedd\n"
                    : "Gang::reschedule_step: recovering step %s can not use machine %s that has jobs not "
                      "reported back for schedd\n",
                s->id().c_str(), m->name().c_str());
            return giveUp(-3);
        }
        ClassRec *cls = s->class_rec;
        // A step found running is among its class's running steps already.
        int others = cls ? cls->steps_running.getVirtual() - (kind == 0 ? 1 : 0) : 0;
        // A negative max_jobs switches the test off. With a limit of 5 and 5 steps counted as
        // running, a preempted step is refused, while a step found running sees 4 others and
        // passes.
        if (cls && cls->max_jobs >= 0 && others >= cls->max_jobs) {
            dprintfx(D_NEGOTIATE, 0,
                     "%s: Job %s can not run because class %s already has %i jobs running and will exceed "
                     "its maxjob "
                     "limit of %i. \n",
                     kStep, s->id().c_str(), cls->name().c_str(), cls->steps_running.getVirtual(),
                     cls->max_jobs);
            return giveUp(-3);
        }
        // Columns needed at one level: 2 instances of 4 initiators each ask for 8.
        int requested = h.count * instanceInitiators(node);
        int r = 0;
        // A step found running skips the resource check because its use is already in the
        // machine's accounts. Without a record the step goes behind a blocked top dog, so the
        // check is also given the reservations in the list.
        if (kind == 1) {
            r = record ? check_resources(s, node, m)
                       : check_backfill_resources(s, node, m, list ? *list : std::vector<Backfill *>());
            if (r != 0)
                dprintfx(D_NEGOTIATE, 0,
                         "Gang::reschedule_step:  cannot use machine %s due to insufficient resources for "
                         "step %s, "
                         "check_resources returned %d.\n",
                         m->name().c_str(), s->id().c_str(), r);
        }
        if (r == 0) {
            // The machine is unlocked for IsMachineCandidate and locked again straight after. The
            // cells are read below this point, under the second lock, and giveUp relies on that
            // lock being held.
            gang::unlockMachine(m, kStep);
            int candidate = IsMachineCandidate(m, s);
            gang::lockMachine(m, kStep);
            if (candidate == 0) {
                dprintfx(D_NEGOTIATE, 0,
                         "Gang::reschedule_step:  cannot use machine %s since it is not a candidate based on "
                         "the start "
                         "class expression.\n",
                         m->name().c_str());
                r = -1;
            }
        }
        if (r == 0) {
            // Unlike a resource or class expression failure, which only sets r and lets the loop
            // go on, this one ends the whole attempt.
            if (check_machine(s, m) != 0) {
                dprintfx(D_NEGOTIATE, 0,
                         "Gang::reschedule_step:  cannot use machine %s since fails check_machine.\n",
                         m->name().c_str());
                return giveUp(-3);
            }
            if (m->max_mpl_cnt > 0) r = -2;
            // Tests each level on its own. With 8 columns and 4 requested, a level with 4 used
            // passes and one with 5 used does not. The step's own cells are not counted as used,
            // so they never stand in its way. A SLICE_NOT_SHARED step needs a level empty of
            // others, and one already there keeps everyone else out.
            for (int e = 0; e < m->max_mpl_cnt && e < static_cast<int>(counts.size()); e++) {
                int used = 0;
                bool shared_out = false;
                for (int c = 0; c < m->max_smp_tasks; c++)
                    if (cmStep *o = m->queryGangMatrixSlot(c, e); o && o != s) {
                        used++;
                        shared_out = shared_out || o->node_usage == Step::SLICE_NOT_SHARED;
                    }
                dprintfx(D_NEGOTIATE, 0,
                         "Gang::reschedule_step: used initiator_cnt = %d, max_smp_task = %d requesting "
                         "initiator %d\n",
                         used, m->max_smp_tasks, requested);
                if (used + requested > m->max_smp_tasks || shared_out ||
                    (s->node_usage == Step::SLICE_NOT_SHARED && used > 0))
                    continue;
                // Free columns are not enough: the consumable resources must fit at this level
                // too, and a level that fails is skipped without giving up on the others.
                if (!gang::resourcesFit(node, m, e)) {
                    dprintfx(D_NEGOTIATE, 0,
                             "Gang::reschedule_step: cannot reschedule step %s due to insufficient "
                             "consumable resources\n",
                             s->id().c_str());
                    continue;
                }
                counts[e]++;
            }
        }
        if (record && h.node < static_cast<int>(record->vector_map.size())) {
            if (r == 0) {
                record->vector_map[h.node]->set(m->index);
                attempt->incrementTaskCount(instanceInitiators(node));
                attempt->worker--;
            } else if (Slot *slot = update_busy_list(record, s, node, m)) {
                record->vector_map[h.node]->set(m->index);
                slot->order_insert(&attempt->slot_list[h.node]);
                attempt->num_slot[h.node]++;
            }
        }
        gang::unlockMachine(m, kStep);
    }
    int result = -2, best = -1, best_count = -1;
    // The stored level wins even over a lower free one. With 3 entries and counts of 3, 2, 3, a
    // stored level 2 is kept, while without one the loop below picks level 0.
    if (stored >= 0 && stored < static_cast<int>(counts.size()) && counts[stored] >= total_nodes) {
        result = 0;
        s->mplID(stored);
        dprintfx(D_NEGOTIATE, 0, "%s: Step %s keeps mplID %d\n", kStep, s->id().c_str(), stored);
    }
    for (int e = 0; result != 0 && e < static_cast<int>(counts.size()); e++) {
        dprintfx(D_NEGOTIATE, 0, "%s: mpl %d has %d of %d machines, best count %d\n", kStep, e, counts[e],
                 total_nodes, best_count);
        if (counts[e] >= total_nodes) {
            result = 0;
            s->mplID(e);
            dprintfx(D_NEGOTIATE, 0, "%s: Step %s new mplID is %d\n", kStep, s->id().c_str(), e);
            break;
        }
        // Remembers the level that suits the most machines, for the reservation. The comparison is
        // strict, so the lowest level wins a tie: with 3 entries and counts of 1, 2, 2, best is 1.
        // Since best_count starts at -1, even a count of 0 is recorded, and best stays -1 only
        // when the set has no levels.
        if (counts[e] > best_count) {
            best = e;
            best_count = counts[e];
        }
    }
    dprintfx(D_NEGOTIATE, 0, "%s: After checking mpl_machine_cnt, step %s has mplID %d\n", kStep,
             s->id().c_str(), s->mplID());
    // No common level is free, so a preempted step whose class has preempt rules may clear one for
    // itself. On success the level comes from attempt->mpl_id, and the caller hands the same
    // attempt to do_preempt_alls.
    if (kind == 1 && result < 0 && s->class_rec && !s->class_rec->preempt_rules.empty()) {
        dprintfx(D_NEGOTIATE, 0, "%s: Try recursive preemption\n", kStep);
        std::vector<Backfill *> none;
        int r = schedule_by_preempt_disjset(s, attempt, record, list ? *list : none, 1);
        dprintfx(D_NEGOTIATE, 0, "%s: schedule_by_preempt_disjset returned %d\n", kStep, r);
        if (r == 0) {
            s->mplID(attempt->mpl_id);
            gang::freeSlots(attempt);
            return 0;
        }
        result = r;
    }
    if (kind == 1 && record && result != 0) {
        dprintfx(D_NEGOTIATE, 0, "Gang::reschedule_step: can not find an mpl to start the step %s\n",
                 s->id().c_str());
        // The step can start only once its last busy machine is free, so the delay is the largest
        // slot time over all nodes: slots at 100 and 250 give 250.
        int slots = 0, latest = 0;
        for (size_t i = 0; i < attempt->slot_list.size(); i++) {
            slots += attempt->num_slot[i];
            for (Slot *sl = attempt->slot_list[i]; sl; sl = sl->next) latest = std::max(latest, sl->time);
        }
        // More workers are still open than there are slots to wait for, so no start time can be
        // given. Returning -3 keeps the record off backfill_list and leaves the domain open to the
        // next step.
        if (attempt->worker > slots) {
            dprintfx(D_NEGOTIATE, 0, "Gang::reschedule_step: could not reserve nodes for step %s\n",
                     s->id().c_str());
            gang::freeSlots(attempt);
            return -3;
        }
        record->delay_time = latest;
        record->mpl = best;
        result = -2;
    }
    gang::freeSlots(attempt);
    return result;
}

// Takes the cells at the level reschedule_step chose. A first pass over the machines only tests,
// and a second one changes them, so a return of -1 leaves no machine with part of the step. It
// also fills the reassign_ fields, which describe this one call and which reschedule_steps uses to
// correct the set's counts for a step found running.
int Gang::reassign_step(cmStep *s, int kind) {
    std::vector<Held> held = heldMachines(s);
    int level = s->mplID();
    if (level < 0) return -1;
    reassign_taken_ = reassign_machines_ = 0;
    reassign_released_.clear();
    // Every machine first: one without the step's class, or with too few free columns at the
    // level, leaves everything as it was (the step is tried again next cycle). The cells a step
    // found running holds at the level are its own.
    for (const Held &h : held) {
        gang::lockMachine(h.m, kReassign);
        int want = s->initiatorsOn(h.m);
        bool has_class = s->class_rec && h.m->find_runclass(s->class_rec->name().c_str());
        // A step found running that wants 4 columns, holds 3 at the level and finds 1 free passes
        // here; the second pass then takes just the missing one.
        int free = h.m->freeGangColumns(level) + (kind == 0 ? h.m->gangCellsOf(s, level) : 0);
        gang::unlockMachine(h.m, kReassign);
        if (!has_class) {
            dprintfx(D_ALWAYS, 0,
                     "Server run class record not found for step %s on machine %s; it is not resumed.\n",
                     s->id().c_str(), h.m->name().c_str());
            return -1;
        }
        if (free < std::min(want, h.m->max_smp_tasks)) {
            dprintfx(D_ALWAYS, 0,
                     "Gang::reassign_step: machine %s has %d free processors at mpl %d, step %s needs %d; it "
                     "is tried "
                     "again later.\n",
                     h.m->name().c_str(), free, level, s->id().c_str(), want);
            return -1;
        }
    }
    // A suspended step takes again the CPUs, adapter uses and resources it lent: all of them free,
    // or it waits.
    if (kind == 1 && !s->lentIsFree()) return -1;
    std::vector<cmMachine *> done;
    for (size_t k = 0; k < held.size(); k++) {
        cmMachine *m = held[k].m;
        // initiatorsOn(m) covers the step's whole need on the machine, so a machine named by
        // several nodes must be handled once or its cells would be taken twice.
        if (std::find(done.begin(), done.end(), m) != done.end()) continue;
        done.push_back(m);
        gang::lockMachine(m, kReassign);
        int want = s->initiatorsOn(m);
        if (kind == 0) {
            // Found running: its cells at other levels (taken where its level was not free when
            // it was found) go, those at the level stay.
            for (int l = 0; l < m->currentMPL(); l++) {
                int n = l == level ? 0 : m->releaseGangCellsOf(s, l);
                if (n > 0) {
                    // Kept per level as cells and machines: 4 cells given up at level 1 on each of
                    // two machines are recorded as 8 and 2.
                    reassign_released_[l].first += n;
                    reassign_released_[l].second++;
                }
            }
            want -= m->gangCellsOf(s, level);
        }
        int took = m->takeFreeGangCells(s, level, want);
        // currentMPL is a number of levels while level counts from 0, so a step placed at level 2
        // needs at least 3.
        if (m->currentMPL() < level + 1) m->setCurrentMPL(level + 1);
        reassign_taken_ += took;
        if (took > 0) reassign_machines_++;
        // Only a preempted step draws on the class's free initiators here; for one found running
        // they were counted when it was found.
        if (kind == 1 && s->class_rec) s->class_rec->free_inits.realChange(-took);
        dprintfx(D_FULLDEBUG | D_NEGOTIATE, 0,
                 "Machine %s reassigned to step %s as machine %d with %d processors\n", m->name().c_str(),
                 s->id().c_str(), static_cast<int>(k), took);
        if (kind == 0) {
            // Its accounting was replayed when it was found; only the held-back initiators go.
            releaseRecovery(s, m);
            dprintfx(D_NEGOTIATE, 0, "%s: recovery_initiators on machine %s decremented to %d\n", kReassign,
                     m->name().c_str(), m->recovery_initiators);
        }
        gang::unlockMachine(m, kReassign);
    }
    if (kind != 1) {
        s->in_recovery_path = 0;
        return 0;
    }
    // The machines count it again as they did before its preemption.
    s->resume_used_resources();
    cm *c = cm::thecm;
    // The step is off the queue while its state changes and goes back under the new one, so keep
    // changeState between the two calls.
    c->dequeue_step(s);
    s->preemptingStepId = string("");
    s->changeState(Step::STATE_RESUME_PENDING);
    c->enqueue_step(s);
    // This reference is for the thread, since reschedule_steps drops its own at the end of the
    // loop, perhaps before the thread is done. If the thread cannot be started, it is given back
    // here.
    s->get_ref(nullptr);
    if (Thread::start([s] { Gang::sendJobResume(s); }, "Gang::sendJobResume") < 0) s->rel_ref(nullptr);
    return 0;
}

// Brings back the steps of one kind, one at a time under the step's lock: find a level, carry out
// preemptions, take the cells, then correct the set's counts. The first step of a domain that
// finds no level leaves its record in backfill_list and blocks the domain. After that, preempted
// steps of the domain are tried around the reservations, and steps found running wait.
void Gang::reschedule_steps(std::vector<Backfill *> &backfill_list, int kind) {
    cm *c = cm::thecm;
    StartExprRunClassList.clear();
    std::vector<cmStep *> steps;
    if (kind == 1) {
        steps = c->systemPreempted();
    } else {
        // In system order: each domain's first step found running is its top dog.
        steps.assign(recoverypath.begin(), recoverypath.end());
        std::stable_sort(steps.begin(), steps.end(), StepPrioOrder());
    }
    // References to all the steps are taken before the first is handled, so later ones stay valid
    // while earlier ones are worked on. Each is dropped at the end of its own turn.
    for (cmStep *s : steps) s->get_ref(nullptr);
    Backfill *record = nullptr;
    bool limit_reached = false;
    for (cmStep *s : steps) {
        gang::lockStep(s, kPass);
        // The body runs once. Every break leads to the unlock and rel_ref below, which a continue
        // or return put in its place could miss.
        do {
            // After the time limit the loop still visits the remaining steps, because their
            // references have to be given back.
            if (limit_reached) break;
            dprintfx(D_FULLDEBUG, 0, "Gang::reschedule_steps: looking at step %s\n", s->id().c_str());
            if (kind == 1 && cycle_deadline_ && ZvClock::seconds() > cycle_deadline_) {
                dprintfx(D_ALWAYS, 0,
                         "Exceeded NEGOTIATOR_CYCLE_TIME_LIMIT of %d, ending this dispatching cycle after "
                         "looking at %d "
                         "steps\n",
                         cycle_limit_, cycle_steps_looked_at);
                limit_reached = true;
                break;
            }
            if (kind == 1) cycle_steps_looked_at++;
            // The list was copied before this step was locked, so its state and its place in
            // recoverypath are tested again now.
            if (kind == 1 && s->state_code != Step::STATE_PREEMPTED) break;
            if (kind == 0 && !recoverypath.count(s)) break;
            if (kind == 0 && s->state_code != Step::STATE_PENDING && s->state_code != Step::STATE_STARTING &&
                s->state_code != Step::STATE_RUNNING && s->state_code != Step::STATE_RESUME_PENDING)
                break;
            if (!s->class_rec) break;
            create_vector_map(s);
            std::vector<Held> held = heldMachines(s);
            if (held.empty()) {
                dprintfx(D_FULLDEBUG, 0, "Gang::reschedule_steps: step with no assigned nodes\n");
                // Found running on no machine it names: it holds nothing to wait for.
                if (kind == 0) endRecovery(s);
                break;
            }
            // The set is found from the first machine alone; reschedule_step then checks that the
            // others belong to it too.
            Gdisjset *set = setOf(held[0].m->index);
            if (!set) break;
            std::vector<Node *> nodes = gang::nodesOf(s);
            int width = std::max<int>(static_cast<int>(nodes.size()), 1);
            Accumulator attempt(width);
            for (const Held &h : held) {
                auto a = std::make_unique<Machine_Allocation>();
                a->machine = h.m;
                attempt.run_list[h.node].push_back(std::move(a));
            }
            int d = s->class_rec->domain;
            // A step whose level is -9 is never a top dog: if preempted it is tried without a
            // record, if found running it is passed over.
            bool top = !blocked_domains_[d] && s->mplID() != -9;
            int r;
            if (top) {
                // One record serves step after step until it is needed as a reservation, so its
                // maps are sized again and its owner fields set each time.
                if (!record)
                    record = new Backfill(width, NumberOfBits);
                else
                    record->reallocate_vector_map_to_run(width, NumberOfBits);
                record->step = s;
                record->class_rec = s->class_rec;
                record->user_rec = s->user_rec;
                record->group_rec = s->group_rec;
                record->schedd_machine = s->schedd_machine;
                r = reschedule_step(s, set, record, nullptr, &attempt, kind);
                // A result of -3 does not block the domain, so the next step in it can become the
                // top dog in this same pass.
                if (r < 0 && r != -3) {
                    dprintfx(D_NEGOTIATE, 0, "Gang: preempted step %s is the top dog of domain %d\n",
                             s->id().c_str(), d);
                    backfill_list.push_back(record);
                    // backfill_list keeps the record from here on. Clearing the pointer stops the
                    // next step from overwriting it and the delete at the end from freeing it.
                    record = nullptr;
                    blocked_domains_[d] = true;
                }
            } else if (kind == 0) {
                // Behind its domain's blocked top dog a step found running waits for a later cycle.
                break;
            } else {
                r = reschedule_step(s, set, nullptr, &backfill_list, &attempt, kind);
            }
            if (r < 0) break;
            // Preemptions go first because reassign_step needs the columns free at the level. If
            // they are not free yet it refuses, and the step stays preempted for a later cycle.
            if (kind == 1) do_preempt_alls(s, &attempt);
            if (reassign_step(s, kind) != 0) break;
            dprintfx(D_FULLDEBUG, 0, "Gang::reassigned step %s\n", s->id().c_str());
            if (kind == 0) {
                if (recoverypath.count(s))
                    dprintfx(D_FULLDEBUG, 0, "Gang::reassigned step: Step %s dequeued from recoverypath\n",
                             s->id().c_str());
                // Also on a machine it was counted on that no node of it names.
                endRecovery(s);
                // Its cells at the level were counted out of the set already (it held them when
                // the set was counted): only what moved changes the counts.
                dequeue(set);
                // Cells given up are added back at their old level and cells newly taken are
                // subtracted at the new one. Moving 4 cells on one machine from level 1 to level 0
                // gives updates of 4 and 1, then -4 and -1. The set is off its queue while the
                // counts change.
                for (auto &e : reassign_released_)
                    set->set_mpl_update(e.first, e.second.first, e.second.second);
                if (reassign_taken_ > 0)
                    set->set_mpl_update(s->mplID(), -reassign_taken_, -reassign_machines_);
                enqueue(set);
                break;
            }
            // The step was placed behind existing reservations, so these are adjusted for what it
            // now uses, node by node and with all of that node's machines locked.
            if (!top) {
                for (size_t i = 0; i < nodes.size(); i++) {
                    std::vector<std::unique_ptr<Machine_Allocation>> mine;
                    for (const Held &h : held)
                        if (h.node == static_cast<int>(i)) {
                            auto a = std::make_unique<Machine_Allocation>();
                            a->machine = h.m;
                            a->num_tasks = h.count;
                            mine.push_back(std::move(a));
                        }
                    for (auto &a : mine) gang::lockMachine(a->machine, kPass);
                    adjust_resource_count(backfill_list, mine, s, nodes[i]);
                    for (auto &a : mine) gang::unlockMachine(a->machine, kPass);
                }
            }
            // A preempted step held no cells when the set was counted, so its full need comes off.
            // Two machines with one instance of 4 initiators each give -8 cells and -2 machines.
            int cpus = 0;
            for (const Held &h : held) cpus += h.count * instanceInitiators(nodes[h.node]);
            dequeue(set);
            set->set_mpl_update(s->mplID(), -cpus, -static_cast<int>(held.size()));
            enqueue(set);
        } while (false);
        gang::unlockStep(s, kPass);
        s->rel_ref(nullptr);
    }
    // Only a record that never became a reservation is left here; the others were handed to
    // backfill_list.
    if (record) {
        dprintfx(D_FULLDEBUG, 0, "%s: delete backfill_pointer = %x\n", kPass,
                 static_cast<unsigned int>(reinterpret_cast<uintptr_t>(record)));
        delete record;
    }
}
