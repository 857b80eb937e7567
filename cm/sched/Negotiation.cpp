// The hold-and-defer cycle: the deferral pass, the preference and plain passes over the server
// list, a machine's search of its classes for the best step, and the assignment of the machine.
#include <algorithm>
#include <cstring>
#include <memory>

#include "AssignedQueue.h"
#include "ClassRec.h"
#include "GroupRec.h"
#include "Scheduler.h"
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
#include "log/zvexcept.h"
#include "machine/RunClassRec.h"
#include "machine/ServerPath.h"
#include "model/job/AdapterReq.h"
#include "model/job/Node.h"
#include "model/job/NodeMachineUsage.h"
#include "model/job/StepVars.h"
#include "model/machine/RSetReq.h"
#include "model/machine/ZvRunpolicy.h"
#include "thread/LockOrder.h"
#include "thread/ZvClock.h"
#include "trans/JobNotRunCommand.h"

namespace {
// The message and position go into the global zvexcept variables before zvexcept itself is called,
// so the report names the failing check. Control does not come back: callers such as assign_step
// use the value they have just checked without a further guard.
[[noreturn]] void schedFault(int line, const string &msg) {
    _zvexcept_File = "cm/Scheduler";
    _zvexcept_Line = line;
    _zvexcept_Exit = 1;
    zvexcept("%s", msg.c_str());
}
// A macro because __LINE__ must expand where the check stands; inside schedFault it would give the
// same line for every failure.
#define SCHED_FATAL(...) schedFault(__LINE__, string::format(__VA_ARGS__))

const char *kCycle = "void cm::do_negotiations()";
const char *kPass = "int cm::negotiate_machs(Vector<cmMachine*>*, int)";

// A requirements or preferences text, parsed on its own (never spliced into a larger text):
// 1 true, 0 false, -1 not (yet) decidable.
int evaluateText(const char *name, const string &text, cmMachine *m, cmStep *s) {
    return Scheduler::evaluateStepText(name, text, m, s);
}

// The lock-order record is made before the step's context lock is requested, and unlockStep undoes
// the two in reverse. Each lockStep needs its unlockStep on every path, which is why the loops
// below leave their bodies with break and not with return or continue.
void lockStep(cmStep *s, const char *who) {
    LockOrder::acquire(LockOrder::STEP, who);
    s->contextLock();
}
void unlockStep(cmStep *s) {
    s->contextUnLock();
    LockOrder::release(LockOrder::STEP);
}
}  // namespace

// Runs one whole cycle with the server list and the queues locked throughout, taken in that order
// and released in reverse. Machine and step locks are taken and given up one by one inside. First
// the class records on each machine are refreshed, then the two passes place steps, and last come
// the leftovers: steps whose schedd is down, steps holding their minimum, and immediate steps.
void cm::do_negotiations() {
    ServerPath &sp = serverPath();
    dprintfx(D_LOCKING, 0, " LOCK: Requested lock for serverpath in cm::do_negotiations\n");
    sp.writeLock("cm::do_negotiations");
    dprintfx(D_LOCKING, 0, " LOCK: Acquired lock for serverpath in cm::do_negotiations\n");
    lockQueues("do_negotiations");
    refuse_never_fitting();
    // Read once, so that every record's deferral is judged against the same moment.
    long long now = ZvClock::seconds();
    double start_us = stampNow();
    resume_preempted();

    // Deferral pass: deferred records whose rescan interval has passed start afresh; records of a
    // class that changed scan again.
    for (cmMachine *m : sp.inOrder()) {
        m->machineLock(kCycle);
        for (auto &e : m->runclasspath) {
            RunClassRec *rc = e.second;
            // A zero run_stamp already makes negotiate_machs scan the class and negotiate_steps
            // look at every step, so there is nothing to expire or to flag.
            if (rc->run_stamp == 0.0) continue;
            // The comparison is strict. With a rescan_interval of 300 and a defer_stamp of 1000,
            // the record is kept at 1300 and reset at 1301. A defer_stamp of 0 means that no clock
            // runs; such a record is rescanned only when its class is marked for scanning.
            if (rc->defer_stamp != 0 && now - rc->defer_stamp > rescan_interval) {
                dprintfx(D_NEGOTIATE, 0, "Machine %s class %s defer time passed, will rescan all steps\n",
                         m->name().c_str(), e.first.c_str());
                rc->flags &= ~RunClassRec::SCAN_NEEDED;
                rc->run_stamp = 0.0;
                rc->defer_stamp = 0;
            } else if (rc->class_rec && rc->class_rec->scan) {
                // The run_stamp is kept here, unlike in the reset above: the class is scanned
                // again, but negotiate_steps still bypasses the steps whose step_stamp is older
                // than the last scan.
                rc->flags |= RunClassRec::SCAN_NEEDED;
            }
        }
        Scheduler::consumableResourceInventoryForMachine(m);
        m->machineUnlock(kCycle);
    }
    {
        std::lock_guard<std::mutex> g(records_lock);
        LockOrder::Mark order_mark(LockOrder::CLASSPATH, __func__);
        // The scan marks may go off only after the loop above has shown them to every machine.
        // Cleared earlier, they would be lost to the machines not yet visited, whose records would
        // go on skipping the changed class.
        for (auto &c : classes) c.second->set_scan_off();
    }
    Scheduler::consumableResourceInventoryForCluster();
    dprintfx(D_NEGOTIATE, 0, "Count of available servers is %d\n", static_cast<int>(sp.inOrder().size()));

    std::vector<cmMachine *> assigned;
    // Pass 1 honours preferences and must come first, since it clears ASSIGNED_IN_CYCLE on the
    // machines and pass 0 then skips those that got a step. A machine therefore takes at most one
    // step in a cycle, and found ends as 0, 1 or 2, the number of passes that placed something.
    int found = negotiate_machs(&assigned, 1);
    found += negotiate_machs(&assigned, 0);
    // Steps whose job queue daemon went down that were still waiting are set aside now, with no
    // machine held.
    std::vector<cmStep *> down;
    // The swap empties the member list for the next cycle. Each entry carries one reference, taken
    // in negotiate_steps, which the rel_ref at the end of the loop gives back. That happens after
    // the unlock, because the step may be gone once its reference is dropped.
    down.swap(schedd_down_met);
    for (cmStep *s : down) {
        lockStep(s, kCycle);
        if (s->state_code == Step::STATE_IDLE && (s->step_flags & Step::SCHEDD_DOWN)) {
            dequeue_step(s);
            enqueue_step(s);
        }
        unlockStep(s);
        s->rel_ref(nullptr);
    }
    // This waits until both passes are over, so the load changes and the re-insertion of one pass
    // do not alter the list that the other walks.
    if (!assigned.empty()) {
        adjust_loadavg_machs(assigned);
        assigned.clear();
    }
    // A placement may leave room for more, as each machine takes one step at a time, so another
    // cycle is asked for. Steps in minimum_list are left waiting meanwhile and can still grow
    // towards their maximum.
    if (found) {
        dprintfx(D_NEGOTIATE, 0, "cm::do_negotiations requests NEGOTIATOR CYCLE\n");
        negotiation_event.guard().p();
        // Tested and posted under the event's own guard, so a cycle that has already been
        // requested is not posted a second time.
        if (!negotiation_event.posted()) negotiation_event.do_post(1);
        negotiation_event.guard().v();
    } else {
        // Nothing more to place: steps holding at least their minimum start with what they have.
        while (!minimum_list.empty()) {
            cmStep *s = *minimum_list.begin();
            lockStep(s, kCycle);
            // The entry goes before start_step is called, so each turn takes one step off the list
            // and begin() is read afresh instead of an iterator being kept across the call.
            minimum_list.erase(minimum_list.begin());
            start_step(s);
            unlockStep(s);
        }
    }
    // Immediate steps not placed in this cycle cannot run.
    refuse_unplaced_immediate(kCycle);
    dprintfx(D_LOCKING, 0, " LOCK: Released lock for serverpath in cm::do_negotiations\n");
    sp.unlock("cm::do_negotiations");
    // Cleared while the queues are still locked, at the very end of the cycle's work.
    cycle_requested = 0;
    unlockQueues("do_negotiations");
    // The stamps are in microseconds: a difference of 2500000 gives 2.5 seconds.
    double elapsed = (stampNow() - start_us) / 1000000.0;
    negotiation_time += elapsed;
    dprintfx(D_NEGOTIATE, 0, "Do_negotiations time = %f seconds, cumulative = %f\n", elapsed,
             negotiation_time);
}

// Turns every listed immediate step that is still idle into NOTRUN and tells its schedd why. Steps
// that have left the idle state are just dropped from the list. With keep_reasons set, the
// messages already gathered on a step are sent as they are, and the general text is used only if
// there are none.
void cm::refuse_unplaced_immediate(const char *who, bool keep_reasons) {
    std::vector<cmStep *> immediate;
    // Taking the list over in one swap leaves the member empty before any step is touched. The
    // references that the list held pass to this loop, which releases one for each entry.
    immediate.swap(immediate_steps_list);
    immediateChanged();
    for (cmStep *s : immediate) {
        lockStep(s, who);
        if (s->state_code == Step::STATE_IDLE) {
            string m;
            // The reasons the cycle gathered say more than the general message.
            if (!keep_reasons || s->negotiator_messages.length() == 0)
                dprintfToBuf(
                    m, D_NLS | D_ALWAYS, 30, 20,
                    "%s: 2544-870 Step %s was not considered to be run in this scheduling cycle due to its "
                    "relatively low priority or because there are not enough free resources.\n",
                    dprintf_command(), s->id().c_str());
            // The step leaves its queue before its state changes and is queued again afterwards,
            // so it is not sitting in a queue under a state it no longer has. The message is added
            // first, as the command below carries the full text; m is empty when the earlier
            // reasons are kept.
            dequeue_step(s);
            s->negotiator_messages += m;
            s->changeState(Step::STATE_NOTRUN);
            enqueue_step(s);
            // A step without a schedd machine still becomes NOTRUN, but no transaction is queued
            // for it.
            if (s->schedd_machine)
                s->schedd_machine->queueTransaction(
                    "schedd", 0, new JobNotRunCommand(s->id(), s->negotiator_messages), SOCKET_STREAM);
        }
        unlockStep(s);
        s->rel_ref(nullptr);  // the list's
    }
}

// Offers each machine one step: the best one among all its classes that can take another. Returns
// 1 if some machine found a step and 0 otherwise, even if that step still waits for more machines.
// The one-turn do loop lets every refusal break out to the common unlock at the bottom.
int cm::negotiate_machs(std::vector<cmMachine *> *assigned, int pass) {
    // Taken before any machine is looked at, because it becomes the run_stamp of the classes
    // scanned. A step stamped while the pass is under way is then newer than the record and is not
    // bypassed by the next scan.
    double pass_us = stampNow();
    int result = 0;
    std::vector<cmMachine *> machines = serverPath().inOrder();
    for (cmMachine *m : machines) {
        const char *mn = m->name().c_str();
        dprintfx(D_LOCKING, 0, " LOCK: Requested lock for cm_machine for machine %s in cm::negotiate_machs\n",
                 mn);
        m->machineLock(kPass);
        dprintfx(D_LOCKING, 0, " LOCK: Acquired lock for cm_machine for machine %s in cm::negotiate_machs\n",
                 mn);
        do {
            if (m->has(cmMachine::SERVERPATH_CHANGE)) {
                dprintfx(D_NEGOTIATE, 0, "Machine %s is no longer available.\n", mn);
                break;
            }
            // Pass 1 starts the cycle afresh by clearing the mark, which assign_step sets; pass 0
            // leaves out a machine that carries it.
            if (pass == 1)
                m->set(cmMachine::ASSIGNED_IN_CYCLE, false);
            else if (m->has(cmMachine::ASSIGNED_IN_CYCLE))
                break;
            int virt = m->steps_running.getVirtual();
            // The limit is reached at equality: with max_starters 4, a virtual count of 3 still
            // lets the search go on and 4 ends it.
            if (virt >= m->max_starters) {
                dprintfx(D_NEGOTIATE, 0,
                         "Machine %s is busy: steps_running(real, virt)=(%d, %d), max_starters=%d\n", mn,
                         m->steps_running.real(), virt, m->max_starters);
                break;
            }
            dprintfx(D_NEGOTIATE, 0, "Looking for step to run on machine %s, pass=%d\n", mn, pass);
            cmStep *best = nullptr;
            for (auto &e : m->runclasspath) {
                RunClassRec *rc = e.second;
                ClassRec *cr = rc->class_rec;
                if (!cr) continue;
                int inUse = rc->count.getVirtual();
                dprintfx(D_NEGOTIATE, 0, "\tChecking class %s max=%d count=%d steps=%d\n", e.first.c_str(),
                         rc->max_count, inUse, static_cast<int>(cr->idle_steps.size()));
                // Two limits apply: the class's count on this machine, taken as the virtual count,
                // and the class's own total of real running steps. A negative max_jobs means that
                // the class has no total limit, while 0 lets no step of it run.
                bool runBusy = inUse >= rc->max_count;
                bool classBusy = cr->max_jobs >= 0 && cr->steps_running.real() >= cr->max_jobs;
                if (runBusy || classBusy) {
                    if (!runBusy)
                        dprintfx(D_NEGOTIATE, 0,
                                 "\t\tClass %s is busy: steps_running(real, virt)=(%d, %d), max=%d\n",
                                 e.first.c_str(), cr->steps_running.real(), cr->steps_running.real(),
                                 cr->max_jobs);
                    else
                        dprintfx(D_NEGOTIATE, 0, "\t\tRunClass %s is busy: steps_running=%d, max=%d\n",
                                 e.first.c_str(), inUse, rc->max_count);
                    continue;
                }
                // The class was scanned before without yielding a step, and nothing has changed
                // since. The deferral pass opens it again, either by zeroing run_stamp or by
                // setting SCAN_NEEDED.
                if (rc->run_stamp != 0.0 && !(rc->flags & RunClassRec::SCAN_NEEDED)) continue;
                // The same best is handed from class to class, and a later class replaces it only
                // with a step that StepPrioOrder puts first.
                int r = negotiate_steps(m, rc, best, pass);
                // Only the plain pass may close a class, because in pass 1 a step can fail on its
                // preferences alone. A result of 1 leaves the record open even if another class's
                // step won the machine, as this class still has a step that fits.
                if (pass == 0 && r != 1) {
                    if (rc->run_stamp == 0.0) rc->defer_stamp = 0;
                    // Only a result of -1 starts the defer clock, and a running clock is not
                    // restarted, so repeated failures do not push the timed rescan further away.
                    // After a 0 the class has no clock and waits for a change.
                    if (rc->defer_stamp == 0 && r == -1)
                        rc->defer_stamp = static_cast<int>(ZvClock::seconds());
                    rc->flags &= ~RunClassRec::SCAN_NEEDED;
                    rc->run_stamp = pass_us;
                    dprintfx(D_NEGOTIATE, 0, "\t\tRunClass done scanning, run_stamp=%f, defer_stamp=%d\n",
                             rc->run_stamp, rc->defer_stamp);
                }
            }
            if (!best) break;
            result = 1;
            // negotiate_steps gave up the step's lock after choosing it, so it is taken again and
            // held through both the assignment and the start.
            lockStep(best, kPass);
            if (assign_step(m, best, assigned)) {
                dprintfx(D_LOCKING, 0,
                         " LOCK: Released lock for cm_machine for machine %s in cm::negotiate_machs\n", mn);
                // start_step is called with the step locked but this machine unlocked. The shared
                // lock taken afterwards is there for the common unlock below, which would
                // otherwise release a lock that is not held.
                m->machineUnlock(kPass);
                start_step(best);
                dprintfx(
                    D_LOCKING, 0,
                    " LOCK: Requested shared lock for cm_machine for machine %s in cm::negotiate_machs\n",
                    mn);
                m->machineReadLock(kPass);
                dprintfx(D_LOCKING, 0,
                         " LOCK: Acquired shared lock for cm_machine for machine %s in cm::negotiate_machs\n",
                         mn);
            }
            unlockStep(best);
        } while (false);
        dprintfx(D_LOCKING, 0, " LOCK: Released lock for cm_machine for machine %s in cm::negotiate_machs\n",
                 mn);
        m->machineUnlock(kPass);
    }
    return result;
}

// Looks through one class's idle steps for the first that machine m can take, and stops there.
// Returns 1 if there is one, even when best stays with an earlier class's step. Otherwise -1 says
// that at least one step failed for a reason that waiting may cure, and 0 that none did. A -1 is
// not overwritten by later plain refusals.
int cm::negotiate_steps(cmMachine *m, RunClassRec *rc, cmStep *&best, int pass) {
    int result = 0;
    const char *mn = m->name().c_str();
    StepPrioOrder before;
    for (cmStep *s : rc->class_rec->idle_steps) {
        if (result == 1) break;
        lockStep(
            s,
            "int cm::negotiate_steps(cmMachine*, RunClassRec*, BTreePath<cmStep, cmStep>*, cmStep*&, int)");
        do {
            // A record never stamped (0.0) looks at every step.
            if (rc->run_stamp != 0.0 && rc->run_stamp > s->step_stamp) {
                dprintfx(D_PROC, 0, "Step %s bypassed by machine %s, run_stamp=%f,step_stamp=%f.\n",
                         s->id().c_str(), mn, rc->run_stamp, s->step_stamp);
                break;
            }
            dprintfx(D_PROC, 0, "Machine %s looking at step %s:\n", mn, s->id().c_str());
            if (s->rejectedBy(m)) {
                dprintfx(D_PROC, 0, "\tStep %s was recently rejected by machine %s - step skipped\n",
                         s->id().c_str(), mn);
                break;
            }
            if (s->step_flags & Step::SCHEDD_DOWN) {
                // Not fatal: the step is skipped and set aside once the machines are let go.
                dprintfx(D_ALWAYS, 0, "Schedd for step %s is not available.\n", s->id().c_str());
                // The same step can be met on many machines in both passes. It is listed once and
                // referenced once, to match the single release in do_negotiations.
                if (std::find(schedd_down_met.begin(), schedd_down_met.end(), s) == schedd_down_met.end()) {
                    s->get_ref(nullptr);
                    schedd_down_met.push_back(s);
                }
                break;
            }
            // At most one of these three flags stays on a step, the one for the first limit that
            // stopped it: each refusal clears the group before setting its own, and a step that
            // passes all three checks has them all cleared.
            const unsigned int limits = Step::USER_MAXJOBS | Step::GROUP_MAXJOBS | Step::MAX_STEPS_SCHEDULED;
            cmMachine *sm = s->schedd_machine;
            if (sm && sm->max_jobs_scheduled >= 0 &&
                sm->steps_scheduled.getVirtual() >= sm->max_jobs_scheduled) {
                dprintfx(D_PROC, 0,
                         "\tSchedd on machine %s running %d steps with maximum of %d; step skipped\n",
                         sm->name().c_str(), sm->steps_scheduled.getVirtual(), sm->max_jobs_scheduled);
                s->step_flags = (s->step_flags & ~limits) | Step::MAX_STEPS_SCHEDULED;
                break;
            }
            UserRec *u = s->user_rec;
            // A negative maximum means no limit, here and for the group and the schedd. With
            // max_jobs 2, a user with two real running steps is held back.
            if (u->max_jobs >= 0 && u->max_jobs <= u->steps_running.real()) {
                dprintfx(
                    D_PROC, 0,
                    "\tUser %s running %d real steps, %d virtual steps with maximum of %d; step skipped\n",
                    u->name().c_str(), u->steps_running.real(), u->steps_running.real(), u->max_jobs);
                s->step_flags = (s->step_flags & ~limits) | Step::USER_MAXJOBS;
                break;
            }
            GroupRec *g = s->group_rec;
            if (g->max_jobs >= 0 && g->max_jobs <= g->steps_running.real()) {
                dprintfx(
                    D_PROC, 0,
                    "\tGroup %s running %d real steps, %d virtual steps with maximum of %d; step skipped\n",
                    g->name().c_str(), g->steps_running.real(), g->steps_running.real(), g->max_jobs);
                s->step_flags = (s->step_flags & ~limits) | Step::GROUP_MAXJOBS;
                break;
            }
            s->step_flags &= ~limits;
            if (!Scheduler::startAllows(m, s)) {
                dprintfx(D_PROC, 0, "\tStart expression could not be evaluated or evaluated to FALSE\n");
                // Counted as curable, so a class where nothing fits is scanned again after the
                // rescan interval even if none of its steps changes.
                result = -1;
                break;
            }
            bool masterOnly = m->has(cmMachine::MASTER_EXCLUSIVE);
            // A step that already holds machines has its first one, so it needs no master-only
            // machine and must not be given one. The branches after this one deal with a step's
            // first machine: a master-only machine takes only PARALLEL or PVM steps, and a class
            // with MASTER_REQUIRED accepts nothing but a master-only machine.
            if (!s->run_mach.empty()) {
                if (masterOnly) {
                    dprintfx(D_PROC, 0, "\tSkip master only machine for step with machines assigned\n");
                    break;
                }
                if (std::find(s->run_mach.begin(), s->run_mach.end(), m) != s->run_mach.end()) {
                    dprintfx(D_PROC, 0, "\tMachine %s already assigned to step %s; step skipped\n", mn,
                             s->id().c_str());
                    break;
                }
            } else if (masterOnly && s->step_mode != Step::PARALLEL && s->step_mode != Step::PVM) {
                dprintfx(D_PROC, 0, "\tThis machine can only be used as a parallel job master\n");
                break;
            } else if (!masterOnly && s->class_rec && (s->class_rec->flags & ClassRec::MASTER_REQUIRED)) {
                // A master-only machine may come free: the class's defer clock starts.
                dprintfx(D_PROC, 0,
                         "\tThis machine is not reserved for master use only, and job requires a master\n");
                result = -1;
                break;
            }
            if (s->adapter_requirements && s->adapter_requirements.count() > 0 &&
                !check_adapter_usage(s, m)) {
                dprintfx(D_PROC, 0, "\tUser space step cannot be assigned, adapter not available.\n");
                result = -1;
                break;
            }
            if (!resolveConsumables(m, s)) {
                result = -1;
                break;
            }
            if (!rsetFits(m, s)) {
                result = -1;
                break;
            }
            // Too little memory or disk leaves result as it was, so by itself it does not start
            // the class's defer clock.
            if (!Scheduler::memoryFits(m, s)) break;
            if (m->disk() < s->exec_size) {
                dprintfx(D_NEGOTIATE, 0, "\tdisk space %lld does not meet required value %lld\n", m->disk(),
                         s->exec_size);
                break;
            }
            UiLink<Node> *nc = nullptr;
            Node *first = s->getFirstNode(nc);
            StepVars *sv = s->stepVars();
            // Each text is chosen separately: the first node's own if it has one, otherwise the
            // step's. A node may thus supply the requirements while the preferences come from the
            // step.
            string req = first && !first->requirements.empty() ? first->requirements
                                                               : (sv ? sv->requirements : string());
            string pref =
                first && !first->preferences.empty() ? first->preferences : (sv ? sv->preferences : string());
            dprintfx(D_NEGOTIATE, 0, "requirement str %s \n", req.c_str());
            int r = evaluateText("REQUIREMENTS", req, m, s);
            if (r < 0) {
                dprintfx(D_NEGOTIATE, 0, "\tRequirements cannot yet be determined for step %s\n",
                         s->id().c_str());
                result = -1;
                break;
            }
            // Pass 1 wants the preferences met as well as the requirements; a step without
            // preferences can be chosen in either pass. Preferences that are false or undecided
            // just skip the step, without a -1, since pass 0 will judge it on its requirements
            // alone.
            if (r == 1 && pass != 0 && !pref.empty()) {
                r = evaluateText("PREFERENCES", pref, m, s);
                if (r < 0) {
                    dprintfx(D_NEGOTIATE, 0, "Step %s has preferences which cannot yet be determined \n",
                             s->id().c_str());
                    r = 0;
                }
            }
            if (r != 1) {
                dprintfx(D_PROC, 0, "\tRequirements FALSE; step skipped\n");
                break;
            }
            // Setting result to 1 ends the loop at the next turn, so each class puts forward a
            // single candidate, the first fitting one in the order of idle_steps.
            if (!best || before(s, best)) best = s;
            result = 1;
        } while (false);
        unlockStep(s);
    }
    return result;
}

// Without a scheduler object or a first node the answer is 0, which the caller takes as adapters
// not available. The resource-set check below does the opposite and passes in that case.
int cm::check_adapter_usage(cmStep *s, cmMachine *m) {
    UiLink<Node> *nc = nullptr;
    Node *first = s->getFirstNode(nc);
    Scheduler *sch = getScheduler();
    if (!sch || !first) return 0;
    return sch->check_adapter_usage(s, m, first, 0, 2);
}

// Tries the first node's consumable resources against the cluster and then against the machine.
// Success returns with both resolutions in place, while any failure undoes them before returning
// false. With no cluster or no node there is nothing to resolve, and the step passes.
bool cm::resolveConsumables(cmMachine *m, cmStep *s) {
    ZvCluster *c = ZvConfig::this_cluster;
    UiLink<Node> *nc = nullptr;
    Node *node = s->getFirstNode(nc);
    if (!c || !node) return true;
    const char *who =
        "int cm::negotiate_steps(cmMachine*, RunClassRec*, BTreePath<cmStep, cmStep>*, cmStep*&, int)";
    // Held in a local string because sid points into it and is used by every trace line down to
    // the end.
    const string id = s->id();
    const char *sid = id.c_str(), *st = Step::stateName(s->state_code), *mn = m->name().c_str();
    int mpl = s->mplID();
    const unsigned long long cons = D_RESOURCE | D_FULLDEBUG;
    c->initializeResourceReqState(node, 0);
    dprintfx(cons, 0, "CONS %s: called initializeResourceReqState for step %s (STATE: %s) mpl: %d.\n", who,
             sid, st, mpl);
    c->initResolveResources();
    dprintfx(cons, 0,
             "CONS %s: called initResolveResources on the cluster for step %s (STATE: %s) mpl: %d.\n", who,
             sid, st, mpl);
    m->initResolveResources();
    dprintfx(cons, 0, "CONS %s: called initResolveResources on machine %s for step %s (STATE: %s) mpl: %d.\n",
             who, mn, sid, st, mpl);
    // The floating resources and the machine's must both be there: the one does not stand for the
    // other.
    int r = c->resolveResources(node, 0, nullptr, 0, 0);
    dprintfx(cons, 0,
             "CONS %s: called resolveResources NOW for step %s (STATE: %s) mpl: %d.  allResolved=%d.\n", who,
             sid, st, mpl, r);
    if (r >= 0) {
        r = c->resolveResources(node, 0, m, 0, 0);
        dprintfx(cons, 0,
                 "CONS %s: called resolveResources NOW on machine %s for step %s (STATE: %s) mpl: %d.  "
                 "allResolved=%d.\n",
                 who, mn, sid, st, mpl, r);
        if (r >= 0) return true;
    }
    // Undone in the reverse order of resolving, the machine before the cluster. This path also
    // serves the case where the floating resources failed and the machine was not tried.
    c->undoResolveResources(node, m, 0, 0);
    dprintfx(cons, 0, "CONS %s: called undoResolveResources on machine %s for step %s (STATE: %s) mpl: %d.\n",
             who, mn, sid, st, mpl);
    c->undoResolveResources(node, nullptr, 0, 0);
    dprintfx(cons, 0, "CONS %s: called undoResolveResources for step %s (STATE: %s) mpl: %d.\n", who, sid, st,
             mpl);
    return false;
}

// Tells whether the machine's CPU sets can serve the step. A step that needs no such check passes,
// and so does one that asks for affinity as a preference only, even when the check fails. The null
// list makes this a mere test; assign_step repeats the call with a list to learn which CPUs were
// chosen.
bool cm::rsetFits(cmMachine *m, cmStep *s) {
    Scheduler *sch = getScheduler();
    UiLink<Node> *nc = nullptr;
    Node *node = s->getFirstNode(nc);
    if (!sch || !node || !Scheduler::rsetChecked(s, m)) return true;
    m->ensureCpuSet();
    if (sch->check_rset_usage(node, m, nullptr, 0) > 0) return true;
    if (Scheduler::affinityOnlyPreferred(s)) {
        dprintfx(
            D_NEGOTIATE, 0,
            "AFNT : RSET check fails on %s for %s, still returining success since affinity is requested as "
            "preference\n",
            m->name().c_str(), s->id().c_str());
        return true;
    }
    dprintfx(D_NEGOTIATE, 0, "AFNT : RSET check fails on machine %s for step %s\n", m->name().c_str(),
             s->id().c_str());
    return false;
}

// Gives machine m to step s and charges the counts. A return of 1 means the step has all the
// machines it will get and the caller is to start it; 0 means it waits for more. Both the machine
// and the step must be locked by the caller. Machines added to committed later have their load
// average raised.
int cm::assign_step(cmMachine *m, cmStep *s, std::vector<cmMachine *> *committed) {
    UiLink<Node> *nc = nullptr;
    Node *first = s->getFirstNode(nc);
    NodeMachineUsage *usage = first ? first->addMachine(m) : nullptr;
    m->set(cmMachine::ASSIGNED_IN_CYCLE, true);
    s->run_mach.push_back(m);
    int n = static_cast<int>(s->run_mach.size());
    dprintfx(D_NEGOTIATE | D_FULLDEBUG, 0, "Machine %s assigned to step %s as processor %d.\n",
             m->name().c_str(), s->id().c_str(), n);
    RunClassRec *rc = m->find_runclass(s->class_rec->name().c_str());
    if (!rc) SCHED_FATAL("Server run class record not found for step %s", s->id().c_str());
    // Charged as the step's accounting gives it back (one initiator here).
    rc->count.realChange(1);
    m->steps_running.realChange(1);
    m->tasks_running.realChange(1);
    s->user_rec->cur_total_tasks.realChange(1);
    s->group_rec->cur_total_tasks.realChange(1);
    s->class_rec->cur_total_tasks.realChange(1);
    m->assigned_steps.insert(s);
    s->runEdit().counted_mach.push_back(m);
    s->counted_active = true;
    if (first) s->takeAdapters(m, first, usage, 1);
    // With an external scheduler the work ends here: the counts and adapters are charged, but the
    // consumable resources and the waiting queues below are not touched.
    if (external_scheduler) return 1;
    if (!committed) {
        dprintfx(D_ALWAYS, 0, "Start command in progress when internal scheduler enabled.\n");
        return 1;
    }
    if (first) {
        // The CPUs the resource sets give the step's tasks here are kept and counted with the rest.
        std::vector<CpuUsage *> cpus;
        if (Scheduler *sch = getScheduler(); sch && Scheduler::rsetChecked(s, m)) {
            m->ensureCpuSet();
            sch->check_rset_usage(first, m, &cpus, 0);
        }
        s->chargeResources(m, first, usage, 1, &cpus);
        // The records gathered in cpus belong to this function and are freed once chargeResources
        // returns, so their pointers are good only during that call.
        for (CpuUsage *u : cpus) delete u;
    }
    // A step waits in assigned_queue below its minimum and in the minimum queue from there up to
    // its maximum. With minimum 2 and maximum 4, the first machine queues it as assigned, the
    // second moves it to the minimum queue and commits both, the third is committed alone, and the
    // fourth takes it out and returns 1.
    int min = first ? first->minInstances : 1;
    int max = first ? first->maxInstances : 1;
    if (max <= 1) {
        committed->push_back(m);
        return 1;
    }
    // The earlier machines were committed when the minimum was reached or as they came after it,
    // so only the newest is added here.
    if (n == max && min != max) {
        if (!dequeue_minimum(s)) SCHED_FATAL("Step %s not in minimum servers queue.", s->id().c_str());
        committed->push_back(s->run_mach[n - 1]);
        return 1;
    }
    // Here minimum and maximum are equal, so the step has not been through the minimum queue and
    // none of its machines is committed yet. With both at 3, the third machine commits all three
    // at once.
    if (n == max) {
        if (!assigned_queue->dequeue(s))
            SCHED_FATAL("Step %s not in assigned servers queue.", s->id().c_str());
        for (cmMachine *x : s->run_mach) committed->push_back(x);
        return 1;
    }
    if (n == min) {
        // With a minimum of 1 the first machine already satisfies it, so the step was not put in
        // assigned_queue and there is nothing to take out.
        if (min != 1 && !assigned_queue->dequeue(s))
            SCHED_FATAL("Step %s not in assigned servers queue.", s->id().c_str());
        if (!enqueue_minimum(s)) SCHED_FATAL("Step %s already in minimum servers queue.", s->id().c_str());
        for (cmMachine *x : s->run_mach) committed->push_back(x);
        return 0;
    }
    if (n == 1) {
        if (!assigned_queue->enqueue(s))
            dprintfx(D_ALWAYS, 0, "ERROR %s %d: Step %s already in assigned servers queue.\n", "cm/Scheduler",
                     __LINE__, s->id().c_str());
        return 0;
    }
    // Past the minimum each machine counts at once. Below it nothing is committed, since the step
    // cannot start yet; those machines follow together when the minimum is reached.
    if (n > min) committed->push_back(m);
    return 0;
}

// Raises the load average of each machine by the number of tasks it was given. The machine is off
// the server list while the figure changes and is put back afterwards, so the list does not hold
// an entry that is being altered. The caller must hold the server list's write lock.
void cm::adjust_loadavg_machs(const std::vector<cmMachine *> &machines, const std::vector<int> *counts) {
    ServerPath &sp = serverPath();
    for (size_t i = 0; i < machines.size(); i++) {
        cmMachine *m = machines[i];
        m->machineLock("void cm::adjust_loadavg_machs(Vector<cmMachine*>*, Vector<int>*)");
        // A committed machine is on the list unless its pending removal took it off.
        if (!sp.remove(m) && !m->has(cmMachine::SERVERPATH_CHANGE))
            dprintfx(D_ALWAYS, 0, "Machine %s not found in server list.\n", m->name().c_str());
        // A step's tasks each add to the load the machine will show.
        m->adjust_loadavg(counts && i < counts->size() ? std::max(1, (*counts)[i]) : 1);
        if (m->has(cmMachine::SERVERPATH_CHANGE)) {
            // The pending removal is done here; the server-list update puts it back where it belongs.
            m->set(cmMachine::SERVERPATH_CHANGE, false);
        } else {
            sp.insert(m);
        }
        m->machineUnlock("void cm::adjust_loadavg_machs(Vector<cmMachine*>*, Vector<int>*)");
    }
}
