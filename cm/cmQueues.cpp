// The negotiator's step queues: "Update Queues", the queue a step's state files it in and its
// leaving it, the counts of running steps, and the two preempted trees.
#include "ClassRec.h"
#include "GroupRec.h"
#include "QueueFault.h"
#include "Scheduler.h"
#include "UserRec.h"
#include "cm.h"
#include "cmJob.h"
#include "cmMachine.h"
#include "cmStep.h"
#include "config/ContextVariables.h"
#include "config/Expr.h"
#include "log/dprintf.h"
#include "model/core/Element.h"
#include "model/job/Node.h"
#include "model/job/StepVars.h"
#include "reservation/StepBinding.h"
#include "sched/AssignedQueue.h"
#include "thread/LockOrder.h"
#include "thread/ZvClock.h"
#include "trans/JobNotRunCommand.h"

// Carries the line of the failed check, so each message can be traced to the place that raised it.
#define CM_FATAL(...) queueFault("cm/cmQueues", __LINE__, string::format(__VA_ARGS__))

// ---------------------------------------------------------------- step queues

void cm::lockQueues(const char *who) {
    dprintfx(D_LOCKING, 0, " LOCK: Update Queues lock requested for %s\n", who);
    // Entered before the wait on the lock and released only after v() in unlockQueues, so the
    // LockOrder entry spans the whole time the lock is held.
    LockOrder::acquire(LockOrder::QUEUES, who);
    queues_lock.p();
    dprintfx(D_LOCKING, 0, " LOCK: Update Queues lock was acquired for %s\n", who);
    // Filed only once the lock is held, since filing changes the queues.
    if (arrivals_kept.load()) fileArrivals();
}

void cm::unlockQueues(const char *who) {
    // Jobs that came while the queues were held are not left for the next cycle's start.
    if (arrivals_kept.load()) fileArrivals();
    // Runs after the late arrivals are filed and before v(), so the check sees the queues complete
    // and nobody else can be changing them under this lock.
    if (queue_checks) check_queues();
    dprintfx(D_LOCKING, 0, " LOCK: Queues lock was released for %s\n", who);
    queues_lock.v();
    LockOrder::release(LockOrder::QUEUES);
}

// The first match wins, so the order of the tests matters. Deferred is told by the state code, not
// by looking in the deferred queue. An idle step tied to a reservation is kept out of
// globalwaitpath by fileIdle, so it is not reported as "idle".
std::string cm::queueOf(cmStep *s) {
    if (globalwaitpath.count(s)) return "idle";
    if (holdlist.count(s)) return "hold";
    if (s->state_code == Step::STATE_DEFERRED) return "deferred";
    if (completedlist.count(s)) return "completed";
    if (systempreemptedpath.count(s) || userpreemptedpath.count(s)) return "preempted";
    if (s->class_rec && s->class_rec->not_queued.contains(s)) return "notqueued";
    cmMachine *m = s->firstMachine();
    if (m && m->pending_steps.count(s)) return "pending";
    if (m && m->running_steps.count(s)) return "running";
    return "";
}

// Called with 1 when a step starts to count and with -1 when it stops. Each call with 1 needs one
// matching call with -1, or the four counts drift apart from the queues. Records the step lacks
// are skipped.
void cm::raiseRunning(cmStep *s, int by) {
    // The job queue daemon's scheduled steps are counted with the running ones.
    if (s->schedd_machine) s->schedd_machine->steps_scheduled.realChange(by);
    if (s->user_rec) s->user_rec->steps_running.realChange(by);
    if (s->group_rec) s->group_rec->steps_running.realChange(by);
    if (s->class_rec) s->class_rec->steps_running.realChange(by);
}

// Chooses the place of a step whose state is idle. The tests run in order: a hold beats a future
// start date, and both beat waiting for machines. The state is changed along with the choice,
// because dequeue_step later picks the queue from the state alone.
void cm::fileIdle(cmStep *s) {
    if (s->held()) {
        dprintfx(D_FULLDEBUG, 0, "Step %s enqueued HOLD\n", s->id().c_str());
        s->changeState(Step::STATE_HOLD);
        if (!holdlist.insert(s).second) CM_FATAL("Step %s already in hold queue.", s->id().c_str());
    } else if (StepVars *sv = s->stepVars(); sv && sv->startdate > ZvClock::seconds()) {
        // Only a start date strictly later than now defers the step; one equal to the current
        // second goes on to the next test.
        dprintfx(D_FULLDEBUG, 0, "Step %s enqueued DEFERRED,start time %d\n", s->id().c_str(), sv->startdate);
        s->changeState(Step::STATE_DEFERRED);
        deferred->enqueue(s);
    } else if ((s->cm_flags & cmStep::QUEUED_STEP) && !(s->step_flags & Step::SCHEDD_DOWN)) {
        // A step last filed under another state counts as a new entry and gets a fresh stamp;
        // refiling it in the same state keeps the old one unless RENEW_STAMP was already set.
        if (s->state_code != s->queued_state) s->cm_flags |= cmStep::RENEW_STAMP;
        // Every entry among the waiting steps is a change the class's machines look at again.
        if (s->cm_flags & cmStep::RENEW_STAMP) {
            s->step_stamp = stampNow();
            s->class_rec->scan = true;
        }
        // A step tied to a reservation waits in its reservation's path instead.
        if (!tiedToReservation(s)) {
            dprintfx(D_FULLDEBUG, 0, "Step %s enqueued globalwait IDLE\n", s->id().c_str());
            dprintfx(D_QUEUE, 0, "%s: before enqueue, globalwaitpath count is %d\n", "cm::enqueue_globalwait",
                     static_cast<int>(globalwaitpath.size()));
            if (!globalwaitpath.insert(s).second)
                CM_FATAL("Step %s already in global wait queue.", s->id().c_str());
            dprintfx(D_QUEUE, 0, "%s: after enqueue, globalwaitpath count is %d\n", "cm::enqueue_globalwait",
                     static_cast<int>(globalwaitpath.size()));
        }
        // The class queue takes the step whether or not it is tied to a reservation, whereas
        // globalwaitpath takes only untied ones. dequeue_step makes the same distinction.
        if (!s->class_rec->idle_steps.insert(s).second)
            CM_FATAL("Step %s already in class queue.", s->id().c_str());
    } else {
        // A counted step whose job queue daemon is down stops counting here.
        if (s->cm_flags & cmStep::QUEUED_STEP) readmit(s);
        if (!s->class_rec->not_queued.insert(s))
            CM_FATAL("Step %s already in class not queued queue.", s->id().c_str());
        dprintfx(D_FULLDEBUG, 0, "Step %s enqueued NOTQUEUED\n", s->id().c_str());
    }
    s->resources_released = false;
    // Comes after the filing, so the step already stands in its queue when the running limits are
    // looked at.
    check_maxrunning(s);
    // The last branch above files a step in not_queued while its state is still idle. The state is
    // corrected here, since dequeue_step would treat an idle step without QUEUED_STEP as a fault.
    if (s->state_code == Step::STATE_IDLE && !(s->cm_flags & cmStep::QUEUED_STEP))
        s->changeState(Step::STATE_NOTQUEUED);
    // Held and deferred steps do not count against their user's and group's limits.
    if (s->state_code == Step::STATE_HOLD || s->state_code == Step::STATE_DEFERRED) {
        // A step with QUEUED_STEP on goes through readmit. One set aside by the queued limit is
        // instead taken out with notQueuedOut and then entered for its user again.
        if (s->cm_flags & cmStep::QUEUED_STEP) {
            readmit(s);
        } else if (s->step_flags & Step::MAX_QUEUED_STEP) {
            notQueuedOut(s);
            add_to_user(s);
        }
    }
}

// A pending or running step that names no machine, and that this negotiator gave none, has
// nowhere to be: it leaves as terminated.
void cm::discard_step(cmStep *s) {
    dprintfx(D_ALWAYS, 0, ">>>>\n");
    dprintfx(D_ALWAYS, 0, ">>>>\n");
    dprintfx(D_ALWAYS, 0, ">>>> No machines assigned to pending or running step %s; step discarded\n",
             s->id().c_str());
    dprintfx(D_ALWAYS, 0, ">>>>\n");
    dprintfx(D_ALWAYS, 0, ">>>>\n");
    // The state goes first, so terminate_step finds the step already terminated. Callers return at
    // once with 1 and do not use the step again.
    s->changeState(Step::STATE_TERMINATED);
    terminate_step(s);
}

// Returns 1 if the step was discarded, which tells enqueue_step to leave it alone, and 0 once it
// is filed.
int cm::enqueue_step_running(cmStep *s) {
    int st = s->state_code;
    dprintfx(D_FULLDEBUG, 0, runningState(st) ? "Step %s enqueued RUNNING\n" : "Step %s enqueued PENDING\n",
             s->id().c_str());
    // A step that arrives already pending or running may not have been charged to its machines
    // here. It is charged first, and only then is its first machine asked for.
    if (!s->holdsMachines()) s->increment_count();
    cmMachine *m = s->firstMachine();
    if (!m) {
        discard_step(s);
        return 1;
    }
    // Pending and running steps both raise these counts, while queued_running below rises for
    // running ones only. dequeue_step lowers them by the same split.
    raiseRunning(s, 1);
    s->resources_released = false;
    if (runningState(st)) {
        if (!m->running_steps.insert(s).second)
            CM_FATAL("Step %s already in running queue.", s->id().c_str());
        s->user_rec->queued_running++;
        s->group_rec->queued_running++;
        // Publishes where the step runs as a job attribute: a step named s1 sets "machine.s1" to
        // the name of its first machine. notRun sets the same attribute to an empty string.
        if (s->cm_job) {
            string attr = string::format("machine.%s", s->name.c_str());
            dprintfx(D_FULLDEBUG, 0, "Adding to job attributes %s and %s\n", attr.c_str(), m->name().c_str());
            s->cm_job->addAttribute(attr, new StringElement(m->name()));
        }
    } else if (!m->pending_steps.insert(s).second) {
        CM_FATAL("Step %s already in pending queue.", s->id().c_str());
    }
    return 0;
}

// Returns 0 when the caller should go on to record the new state and its time, and 1 when the step
// had been filed as completed before. A nonzero dependents_done skips the walk over later steps at
// the end.
int cm::enqueue_step_completed(cmStep *s, int dependents_done) {
    int st = s->state_code;
    if (st == Step::STATE_REMOVE_PENDING || st == Step::STATE_REMOVED || st == Step::STATE_CANCELED) {
        dprintfx(D_FULLDEBUG, 0,
                 st == Step::STATE_REMOVE_PENDING ? "Step %s enqueued REMOVE_PENDING\n"
                 : st == Step::STATE_REMOVED      ? "Step %s enqueued REMOVED\n"
                                                  : "Step %s enqueued CANCELED\n",
                 s->id().c_str());
        s->completion_code = Step::COMPLETION_REMOVED;
    } else if (st == Step::STATE_NOTRUN) {
        dprintfx(D_FULLDEBUG, 0, "Step %s enqueued NOTRUN\n", s->id().c_str());
        s->completion_code = Step::COMPLETION_NOT_RUN;
    } else {
        dprintfx(D_FULLDEBUG, 0, "Step %s enqueued COMPLETED; completion code %d\n", s->id().c_str(),
                 s->completion_code);
        // Already filed as completed once: the step only goes back into the list. Returning here
        // keeps its machines from being given back and its job from being counted down a second
        // time.
        if (s->queued_state == Step::STATE_COMPLETED) {
            dprintfx(D_ALWAYS, 0, "Step %s already COMPLETED\n", s->id().c_str());
            if (!completedlist.insert(s).second)
                CM_FATAL("Step %s already in completed queue.", s->id().c_str());
            return 1;
        }
    }
    // A step being removed under backfill still runs on its machines until its job queue daemon
    // reports it gone: it counts as running until then, and the plan sees it so.
    if (st == Step::STATE_REMOVE_PENDING) {
        // Asked before the step is filed and its queue flags change. True only under backfill, for
        // a step still on its machines that was not preempted before and has not released its
        // resources.
        const bool hold = backfillHold(s);
        if (!completedlist.insert(s).second) CM_FATAL("Step %s already in completed queue.", s->id().c_str());
        if (s->cm_flags & cmStep::QUEUED_STEP)
            readmit(s);
        else
            clearMaxQueued(s);
        // removing_counted remembers that the step was added, so a second remove-pending report
        // adds nothing and the final completion takes back exactly what was added.
        if (hold && !s->removing_counted) {
            raiseRunning(s, 1);
            s->removing_counted = true;
        }
        check_maxrunning(s);
        // It keeps its machines, stays in its job with no result yet and holds its dependents back.
        return 0;
    }
    // The step has now really ended, so the count kept during its removal is dropped. Clearing the
    // flag keeps a later call from lowering the counts again.
    if (s->removing_counted) {
        raiseRunning(s, -1);
        s->removing_counted = false;
    }
    if (s->holdsMachines()) s->decrement_count();
    if (!completedlist.insert(s).second) CM_FATAL("Step %s already in completed queue.", s->id().c_str());
    if (s->cm_flags & cmStep::QUEUED_STEP)
        readmit(s);
    else
        clearMaxQueued(s);
    check_maxrunning(s);
    // A completion date already set is kept; only a missing one is filled with the current time.
    if (s->completion_date == 0) s->completion_date = static_cast<int>(ZvClock::seconds());
    // Stays 0 when the step has no job or was counted out of it before, and 0 ends the method
    // ahead of the walk over dependents.
    int remaining = 0;
    if (s->cm_job && (s->cm_flags & cmStep::ACTIVE_IN_JOB)) {
        // Cleared before job_completed(), so that each step lowers its job's count only once, even
        // if it is filed as completed again.
        s->cm_flags &= ~cmStep::ACTIVE_IN_JOB;
        remaining = s->cm_job->job_completed();
    }
    // The step's result under its name, for the dependencies of the steps after it: a normal
    // exit's status, else the code as it is (removed and not run included).
    if (s->cm_job && static_cast<unsigned char>(s->name.c_str()[0]) > 0x40) {
        // The code is read as a wait status. 0x0300 has its low seven bits clear, so rc is 0x0300
        // >> 8 = 3. A step ended by signal 9 has status 9, whose low bits are set, so rc stays 9.
        // This must be stored before the dependents are evaluated below.
        int code = s->completion_code, rc = code;
        if (code != Step::COMPLETION_REMOVED && code != Step::COMPLETION_NOT_RUN && (code & 0x7f) == 0)
            rc = (code >> 8) & 0xff;
        dprintfx(D_NEGOTIATE, 0, "step %s is COMPLETED, step name is %s, wait status is %x (hex), rc is %d\n",
                 s->id().c_str(), s->name.c_str(), code, rc);
        s->cm_job->addAttribute(s->name, new IntElement(rc));
    }
    // The recursive call for a dependent passes 1: the outer loop already covers all later steps
    // of the job, so no inner walk is needed.
    if (dependents_done || remaining == 0 || !s->cm_job) return 0;
    // The steps after it in its job whose dependency waited are admitted again: their dependency
    // is evaluated anew.
    std::vector<cmStep *> after;
    // The job lists its steps in order and a step depends on earlier ones, so only those found
    // behind s are collected. They are gathered first, which ends the walk with its cursor before
    // any step is refiled.
    bool seen = false;
    UiLink<Step> *cur = nullptr;
    for (Step *st2 = s->cm_job->getFirstStep(cur); st2; st2 = s->cm_job->getNextStep(cur)) {
        cmStep *d = dynamic_cast<cmStep *>(st2);
        if (!d) continue;
        if (seen) after.push_back(d);
        if (d == s) seen = true;
    }
    // A step that belongs to a job but is not in its list means the two disagree, and the
    // dependents could not be told from the steps before it.
    if (!seen) CM_FATAL("Sustaining step %s cannot be found.", s->id().c_str());
    const char *who = "int cm::enqueue_step_completed(cmStep*, int)";
    for (cmStep *d : after) {
        if (!(d->step_flags & Step::DEPENDENT_STEP)) continue;
        dprintfx(D_LOCKING, 0, " LOCK: Requested lock for step %s in cm::enqueue_step_completed\n",
                 d->id().c_str());
        LockOrder::acquire(LockOrder::STEP, who);
        // Each dependent is locked by itself, from the check of its state until it is refiled, and
        // unlocked before the next one is taken.
        d->contextLock();
        dprintfx(D_LOCKING, 0, " LOCK: Acquired lock for step %s in cm::enqueue_step_completed\n",
                 d->id().c_str());
        if (d->state_code == Step::STATE_IDLE)
            CM_FATAL("Dependent step %s is IDLE and should be NOTQUEUED.", d->id().c_str());
        // Steps in other states, such as held or deferred ones, are left where they are.
        if (d->state_code == Step::STATE_NOTQUEUED) {
            // Leaves not_queued and sets the state to idle, as well as asking for a new stamp. It
            // must come before add_to_user, which needs a step that is in no queue.
            dequeue_step(d);
            notQueuedOut(d);
            add_to_user(d);
            // Read only now, because evaluating the dependency may have moved the step straight to
            // a finished state such as not run.
            int ds = d->state_code;
            if (ds == Step::STATE_NOTRUN || ds == Step::STATE_COMPLETED || ds == Step::STATE_REMOVED ||
                ds == Step::STATE_REMOVE_PENDING) {
                // enqueue_step is bypassed here, so the recording of queued_state and its time,
                // which it would do at its end, is repeated.
                if (enqueue_step_completed(d, 1) == 0 && d->queued_state != ds) {
                    d->queued_state = ds;
                    d->state_time_us = ZvClock::microseconds();
                }
            } else {
                enqueue_step(d);
            }
        }
        dprintfx(D_LOCKING, 0, "%s: Releasing lock on Step %s , value = %d\n", who, d->id().c_str(), 0);
        d->contextUnLock();
        LockOrder::release(LockOrder::STEP);
    }
    return 0;
}

// The dependency is parsed on its own, never spliced into a larger text.
bool cm::dependencyHolds(cmStep *s, bool &decided) {
    // There are three outcomes: true, a settled false, and a false with decided off, meaning the
    // step has to be asked about again later. An empty dependency holds at once.
    decided = true;
    if (s->dependency.empty()) return true;
    Expr *e = scan_named("DEPENDENCY", s->dependency.c_str());
    dprintfx(D_FULLDEBUG, 0, "Step %s has dependency %s \n", s->id().c_str(), s->dependency.c_str());
    // Starts at 1 so that an evaluation that fails without touching it is taken as undecided. A
    // failure that leaves result at 0 counts as a settled false instead.
    int result = 1;
    int rc = e ? evaluate_bool(e, &result, s->cm_job, s) : EXPR_ERROR;
    // Freed before the result is examined, so that none of the returns below leaks the expression.
    if (e) free_expr(e);
    if (rc < 0 && result) {
        dprintfx(D_FULLDEBUG, 0, "Step %s not queued; dependency cannot yet be determined\n",
                 s->id().c_str());
        decided = false;
        return false;
    }
    return rc >= 0 && result;
}

void cm::notRun(cmStep *s, const string &message) {
    s->changeState(Step::STATE_NOTRUN);
    if (s->cm_job)
        s->cm_job->addAttribute(string::format("machine.%s", s->name.c_str()), new StringElement(string("")));
    // Appended to earlier messages, and the whole text goes to the job queue daemon. Without a
    // schedd_machine only the local state and attribute change.
    s->negotiator_messages += message;
    if (s->schedd_machine)
        s->schedd_machine->queueTransaction(
            "schedd", 0, new JobNotRunCommand(s->id(), s->negotiator_messages), SOCKET_STREAM);
    dprintfx(D_FULLDEBUG, 0, "Step %s not run; dependency FALSE\n", s->id().c_str());
}

// Files a step by its state; the step must not be in a queue already. Held and deferred are not
// accepted as incoming states: such a step comes in as idle, and fileIdle decides. Branches that
// return early either gave up the step or found its completion already recorded.
void cm::enqueue_step(cmStep *s) {
    dprintfx(D_FULLDEBUG, 0, "enqueue_step %s.\n", s->id().c_str());
    // May set an idle queued step aside (Not Queued): the state is read after it.
    enqueue_step_reservation(s);
    int st = s->state_code;
    if (st == Step::STATE_IDLE) {
        // An idle step has no claim on machines, so any it still holds go back before it is filed.
        if (s->holdsMachines()) releaseMachines(s);
        fileIdle(s);
    } else if (pendingState(st) || runningState(st)) {
        if (enqueue_step_running(s)) return;
    } else if (completedState(st)) {
        if (enqueue_step_completed(s, 0)) return;
    } else if (st == Step::STATE_TERMINATED) {
        dprintfx(D_FULLDEBUG, 0, "Step %s enqueued TERMINATED\n", s->id().c_str());
        // The charge on the machines is undone before terminate_step, after which the step is not
        // touched again.
        if (s->holdsMachines()) s->decrement_count();
        terminate_step(s);
        return;
    } else if (st == Step::STATE_NOTQUEUED) {
        if (s->cm_flags & cmStep::QUEUED_STEP) readmit(s);
        if (!s->class_rec->not_queued.insert(s))
            CM_FATAL("Step %s already in class not queued queue.", s->id().c_str());
    } else if (st == Step::STATE_PREEMPTED || st == Step::STATE_PREEMPT_PENDING) {
        if (enqueue_preempted(s)) return;
    } else if (st == Step::STATE_HOLD) {
        CM_FATAL("Step %s cannot be enqueued hold.", s->id().c_str());
    } else if (st == Step::STATE_DEFERRED) {
        CM_FATAL("Step %s cannot be enqueued deferred.", s->id().c_str());
    } else {
        CM_FATAL("Step %s has been enqueued in unrecognizable state %d.", s->id().c_str(), st);
    }
    // Compares the state as it is now, not st, since fileIdle may have turned idle into held,
    // deferred or not queued. Refiling in the same state keeps state_time_us, so it tells when
    // that state began.
    if (s->queued_state != s->state_code) {
        s->queued_state = s->state_code;
        s->state_time_us = ZvClock::microseconds();
    }
}

// The state must still be the one the step was filed under, as it alone selects the queue. Held,
// deferred and not queued steps leave as idle, ready for enqueue_step to judge them afresh; other
// states stay as they are.
void cm::dequeue_step(cmStep *s) {
    dprintfx(D_FULLDEBUG, 0, "dequeue_step %s.\n", s->id().c_str());
    dequeue_step_reservation(s);
    int st = s->state_code;
    if (st == Step::STATE_IDLE) {
        if (!(s->cm_flags & cmStep::QUEUED_STEP))
            CM_FATAL("Step %s IDLE and QUEUED_STEP flag is not on.", s->id().c_str());
        // A step holding machines for the rest of its minimum gives them back.
        if (assigned_queue->dequeue(s)) releaseMachines(s);
        // Must give the same answer as when fileIdle filed the step. If the tie changed in
        // between, the step would be sought in a queue it never entered, or left behind in
        // globalwaitpath.
        if (!tiedToReservation(s)) {
            dprintfx(D_FULLDEBUG, 0, "Dequeue %s from globalwait queue\n", s->id().c_str());
            if (!globalwaitpath.erase(s)) CM_FATAL("Step %s not in global wait queue.", s->id().c_str());
        }
        if (!s->class_rec->idle_steps.erase(s)) CM_FATAL("Step %s not in class queue.", s->id().c_str());
    } else if (pendingState(st) || runningState(st)) {
        cmMachine *m = s->firstMachine();
        if (!m)
            CM_FATAL(pendingState(st) ? "No processors assigned to pending step %s"
                                      : "No processors assigned to running step %s",
                     s->id().c_str());
        // Uses the first machine, as enqueue_step_running did, so the step's machine list must not
        // be changed before it has been dequeued.
        std::set<cmStep *> &q = pendingState(st) ? m->pending_steps : m->running_steps;
        if (!q.erase(s))
            CM_FATAL(pendingState(st) ? "Step %s not in pending queue." : "Step %s not in running queue.",
                     s->id().c_str());
        raiseRunning(s, -1);
        if (runningState(st)) {
            s->user_rec->queued_running--;
            s->group_rec->queued_running--;
        }
    } else if (completedState(st)) {
        if (!completedlist.erase(s)) CM_FATAL("Step %s not in completed queue.", s->id().c_str());
    } else if (st == Step::STATE_TERMINATED) {
        CM_FATAL("Step %s already terminated.", s->id().c_str());
    } else if (st == Step::STATE_HOLD) {
        if (!holdlist.erase(s)) CM_FATAL("Step %s not in hold queue.", s->id().c_str());
        s->changeState(Step::STATE_IDLE);
    } else if (st == Step::STATE_DEFERRED) {
        if (!deferred->dequeue(s)) CM_FATAL("Step %s not in deferred queue.", s->id().c_str());
        s->changeState(Step::STATE_IDLE);
    } else if (st == Step::STATE_NOTQUEUED) {
        if (s->cm_flags & cmStep::QUEUED_STEP)
            CM_FATAL("Step %s NOTQUEUED with QUEUED_STEP flag on.", s->id().c_str());
        if (!s->class_rec->not_queued.erase(s))
            CM_FATAL("Step %s not in class not queued queue.", s->id().c_str());
        // Makes fileIdle give the step a new stamp and set its class to be scanned if it is
        // admitted to the waiting steps.
        s->cm_flags |= cmStep::RENEW_STAMP;
        s->changeState(Step::STATE_IDLE);
    } else if (st == Step::STATE_PREEMPTED || st == Step::STATE_PREEMPT_PENDING) {
        if (preemptPendingCountsAsRunning(st)) raiseRunning(s, -1);
        dequeue_preempted(s);
    }
}

bool cm::backfillScheduling() const { return scheduler && scheduler->kind() == Scheduler::BACKFILL; }

// Tells whether a step under removal still occupies its machines for the planner. Both the charge
// on the machines and a first node with at least one machine are required.
bool cm::backfillHold(cmStep *s) const {
    if (!backfillScheduling() || !s->holdsMachines()) return false;
    UiLink<Node> *nc = nullptr;
    Node *first = s->getFirstNode(nc);
    if (!first || first->machineCount() == 0) return false;
    return s->prev_state != Step::STATE_PREEMPTED && !s->resources_released;
}

// Says which steps are included in the running counts. A step being removed is included only while
// removing_counted is set, so the answer follows what enqueue_step_completed did.
bool cm::countsAsRunning(cmStep *s) const {
    int st = s->state_code;
    if (pendingState(st) || runningState(st) || preemptPendingCountsAsRunning(st)) return true;
    return st == Step::STATE_REMOVE_PENDING && s->removing_counted;
}

bool cm::preemptPendingCountsAsRunning(int state) const {
    // Other schedulers do not count a step as running once its preemption has begun; under
    // backfill it counts until the preemption is through.
    return state == Step::STATE_PREEMPT_PENDING && backfillScheduling();
}

// ---------------------------------------------------------------- the preempted trees

bool cm::preemptedBefore(const cmStep *a, const cmStep *b) {
    // Steps without a preempting step, the ones enqueue_preempted files as user preempted, sort
    // ahead of the rest. Within either group StepPrioOrder decides.
    bool ua = a->preemptingStepId.empty(), ub = b->preemptingStepId.empty();
    if (ua != ub) return ua;
    return StepPrioOrder()(a, b);
}

bool cm::PreemptedOrder::operator()(const cmStep *a, const cmStep *b) const { return preemptedBefore(a, b); }

void cm::enqueue_step_preempted(cmStep *s) { enqueue_preempted(s); }

// Returns 1 if the step was discarded for want of machines, else 0, as enqueue_step_running does.
int cm::enqueue_preempted(cmStep *s) {
    const char *who = "void cm::enqueue_step_preempted(cmStep*)";
    bool recounted = false;
    if (!s->holdsMachines()) {
        // Found preempted (a job queue daemon's list): charged as it stands on its machines.
        s->increment_count();
        // Remembered so that the running counts are not raised below for a step that was only
        // found preempted.
        recounted = true;
        s->completion_code = 0;
        s->completion_date = 0;
        if (!s->holdsMachines()) {
            discard_step(s);
            return 1;
        }
        // A step whose preemption is still pending skips this; only one already preempted is
        // adjusted.
        if (s->state_code == Step::STATE_PREEMPTED) s->preempt_used_resources();
    }
    // dequeue_preempted subtracts the same initiatorsOn(m) over the same list. The sums come back
    // to their old value only if neither changes while the step is queued.
    for (cmMachine *m : s->run().counted_mach) {
        m->machineLock(who);
        m->preempted_initiators += s->initiatorsOn(m);
        dprintfx(D_FULLDEBUG, 0,
                 "enqueue_step_preempted: preempted_initiators incremented to %d on machine %s\n",
                 m->preempted_initiators, m->name().c_str());
        m->machineUnlock(who);
    }
    if (backfillScheduling() && !recounted) raiseRunning(s, 1);
    if (s->preemptingStepId.empty())
        enqueue_step_user_preempted(s);
    else
        enqueue_step_system_preempted(s);
    return 0;
}

void cm::enqueue_step_system_preempted(cmStep *s) {
    dprintfx(D_FULLDEBUG, 0, "Step %s enqueued system preempted\n", s->id().c_str());
    enqueue_systempreempted(s);
}

void cm::enqueue_step_user_preempted(cmStep *s) {
    dprintfx(D_FULLDEBUG, 0, "Step %s enqueued user preempted\n", s->id().c_str());
    enqueue_userpreempted(s);
}

void cm::enqueue_systempreempted(cmStep *s) {
    dprintfx(D_FULLDEBUG, 0, "enqueue_systempreempted:  systempreemptedpath count is %d.\n",
             static_cast<int>(systempreemptedpath.size()));
    // The insertion is checked before the user and group counters rise, which keeps them equal to
    // the number of steps queued.
    if (!systempreemptedpath.insert(s).second)
        CM_FATAL("Step %s already in system preempted queue.", s->id().c_str());
    dprintfx(D_FULLDEBUG, 0, "enqueue_systempreempted:  after enqueue, systempreemptedpath.count is %d\n",
             static_cast<int>(systempreemptedpath.size()));
    s->user_rec->sys_preempted_steps_queued++;
    s->group_rec->sys_preempted_steps_queued++;
    dprintfx(D_FULLDEBUG, 0,
             "enqueue_systempreempted: user_rec sys_preempted_steps_queued = %d , group_rec "
             "sys_preempted_steps_queued=%d \n",
             s->user_rec->sys_preempted_steps_queued, s->group_rec->sys_preempted_steps_queued);
}

void cm::enqueue_userpreempted(cmStep *s) {
    dprintfx(D_FULLDEBUG, 0, "enqueue_userpreempted:  userpreemptedpath count is %d.\n",
             static_cast<int>(userpreemptedpath.size()));
    if (!userpreemptedpath.insert(s).second)
        CM_FATAL("Step %s already in user preempted queue.", s->id().c_str());
    dprintfx(D_FULLDEBUG, 0, "enqueue_userpreempted:  after enqueue, userpreemptedpath.count is %d\n",
             static_cast<int>(userpreemptedpath.size()));
    s->user_rec->user_preempted_steps_queued++;
    s->group_rec->user_preempted_steps_queued++;
    dprintfx(D_FULLDEBUG, 0,
             "enqueue_userpreempted: user_rec user_preempted_steps_queued = %d , group_rec "
             "user_preempted_steps_queued=%d \n",
             s->user_rec->user_preempted_steps_queued, s->group_rec->user_preempted_steps_queued);
}

int cm::dequeue_systempreempted(cmStep *s) {
    int n = static_cast<int>(systempreemptedpath.size());
    dprintfx(D_FULLDEBUG, 0, "dequeue_systempreempted:  systempreemptedpath count is %d.\n", n);
    int r = systempreemptedpath.erase(s) ? 1 : 0;
    dprintfx(D_FULLDEBUG, 0, "dequeue_systempreempted:  systempreemptedpath.dequeue returned %d.\n", r);
    dprintfx(D_FULLDEBUG, 0, "dequeue_systempreempted:  systempreemptedpath count is %d.\n",
             static_cast<int>(systempreemptedpath.size()));
    // Not finding the step is no fault here: the counters stay as they are, and dequeue_preempted
    // goes on to the other tree.
    if (!r) return 0;
    s->user_rec->sys_preempted_steps_queued--;
    s->group_rec->sys_preempted_steps_queued--;
    dprintfx(D_FULLDEBUG, 0,
             "dequeue_systempreempted: user_rec sys_preempted_steps_queued = %d , group_rec "
             "sys_preempted_steps_queued=%d \n",
             s->user_rec->sys_preempted_steps_queued, s->group_rec->sys_preempted_steps_queued);
    return 1;
}

int cm::dequeue_userpreempted(cmStep *s) {
    int n = static_cast<int>(userpreemptedpath.size());
    dprintfx(D_FULLDEBUG, 0, "dequeue_userpreempted:  userpreemptedpath count is %d.\n", n);
    int r = userpreemptedpath.erase(s) ? 1 : 0;
    dprintfx(D_FULLDEBUG, 0, "dequeue_userpreempted:  userpreemptedpath.dequeue returned %d.\n", r);
    dprintfx(D_FULLDEBUG, 0, "dequeue_userpreempted:  userpreemptedpath count is %d.\n",
             static_cast<int>(userpreemptedpath.size()));
    if (!r) return 0;
    s->user_rec->user_preempted_steps_queued--;
    s->group_rec->user_preempted_steps_queued--;
    dprintfx(D_FULLDEBUG, 0,
             "dequeue_userpreempted: user_rec user_preempted_steps_queued = %d , group_rec "
             "user_preempted_steps_queued=%d \n",
             s->user_rec->user_preempted_steps_queued, s->group_rec->user_preempted_steps_queued);
    return 1;
}

void cm::dequeue_preempted(cmStep *s) {
    const char *who = "void cm::dequeue_preempted(cmStep*)";
    for (cmMachine *m : s->run().counted_mach) {
        m->machineLock(who);
        m->preempted_initiators -= s->initiatorsOn(m);
        dprintfx(D_FULLDEBUG, 0, "dequeue_preempted: preempted_initiators decremented to %d on machine %s\n",
                 m->preempted_initiators, m->name().c_str());
        m->machineUnlock(who);
    }
    // Tries both trees instead of reading preemptingStepId. Only a step missing from both is a
    // fault, and by then its initiators have already been subtracted.
    if (dequeue_systempreempted(s)) return;
    dprintfx(D_FULLDEBUG, 0, "dequeue_systempreempted returned 0, step not found\n");
    if (dequeue_userpreempted(s)) return;
    dprintfx(D_FULLDEBUG, 0, "dequeue_userpreempted returned 0, step not found\n");
    CM_FATAL("Step %s not found in systempreempted or userpreempted queues.", s->id().c_str());
}

std::vector<cmStep *> cm::systemPreempted() const {
    // A copy, so the caller can move steps out of the tree while walking the result. The pointers
    // still refer to the queued steps themselves.
    return std::vector<cmStep *>(systempreemptedpath.begin(), systempreemptedpath.end());
}

// Returns 1 at the first step whose preemption is still pending and 0 if there is none, or if both
// trees are empty.
int cm::pendingPreempt() {
    const char *fn = "int cm::pendingPreempt()";
    auto pending = [fn](cmStep *s) {
        dprintfx(D_LOCKING, 0, "%s: Attempting to lock Step %s for write, value = %d\n", fn, s->id().c_str(),
                 1);
        LockOrder::acquire(LockOrder::STEP, fn);
        s->contextLock();
        dprintfx(D_LOCKING, 0, "%s: Got Step write lock, value = %d\n", fn, 0);
        // The state is read under the step's own lock, which is dropped right after, so the answer
        // holds for that moment only.
        bool p = s->state_code == Step::STATE_PREEMPT_PENDING;
        dprintfx(D_LOCKING, 0, "%s: Releasing lock on Step %s , value = %d\n", fn, s->id().c_str(), 0);
        s->contextUnLock();
        LockOrder::release(LockOrder::STEP);
        return p;
    };
    for (cmStep *s : systempreemptedpath)
        if (pending(s)) return 1;
    for (cmStep *s : userpreemptedpath)
        if (pending(s)) return 1;
    return 0;
}

size_t cm::countIn(WalkQueue q) const {
    // Any queue other than the system preempted one is answered with the size of globalwaitpath,
    // which leaves out idle steps tied to a reservation.
    return q == SYSTEM_PREEMPTED_QUEUE ? systempreemptedpath.size() : globalwaitpath.size();
}
