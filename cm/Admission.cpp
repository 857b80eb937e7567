// Admission of steps to their user's and group's accounting: counted as queued or set aside, filed
// in the per-class queues of both records, and let in again, best first, once the records are
// under their limits. Admission also carries the system-order keys of a user's counted steps of
// one class along the user's own order, so that among them the system order follows the user's.
#include <cstring>
#include <ctime>

#include "AuxClassRec.h"
#include "ClassRec.h"
#include "GroupRec.h"
#include "UserRec.h"
#include "cm.h"
#include "cmJob.h"
#include "cmMachine.h"
#include "cmStep.h"
#include "log/dprintf.h"
#include "log/zvexcept.h"
#include "thread/LockOrder.h"
#include "thread/ZvClock.h"
#include "trans/JobNotRunCommand.h"

namespace {

// Moves steps between the counted queues and the set-aside ones of their user and group records,
// and ends the daemon through zvexcept when queue membership contradicts what the code expects.
// add_to_user is the way in: it sets a step aside or counts it and passes it to reposition, which
// may exchange keys with the user's other steps. userQueueOut is the way out, choosing the queue
// by QUEUED_STEP, so that flag must match where the step is filed. When room appears,
// check_maxqueued picks waiting steps and addmax_step sends them through add_to_user again.
[[noreturn]] void admissionFault(int line, const string &msg) {
    _zvexcept_File = "cm/Admission";
    _zvexcept_Line = line;
    _zvexcept_Exit = 1;
    zvexcept("%s", msg.c_str());
}
#define ADM_FATAL(...) admissionFault(__LINE__, string::format(__VA_ARGS__))

bool systemBefore(const cmStep *a, const cmStep *b) { return StepPrioOrder()(a, b); }

// Neighbours whose keys change leave their state's queues around the change.
bool refiledAroundSwap(int st) {
    return st == Step::STATE_IDLE || st == Step::STATE_PREEMPTED || st == Step::STATE_PREEMPT_PENDING;
}

// localtime_r fills a local buffer, so threads do not share the static one that localtime uses.
string nowText() {
    time_t t = static_cast<time_t>(ZvClock::seconds());
    char buf[32];
    struct tm tmv;
    localtime_r(&t, &tmv);
    strftime(buf, sizeof buf, "%a %b %d %H:%M:%S %Y", &tmv);
    return string(buf);
}

void limitLines(const char *kind, LimitRec *r) {
    dprintfx(D_FULLDEBUG, 0, "%s %s queued %d & running %d steps, maximum %d queued & %d idle.\n", kind,
             r->name().c_str(), r->queued_steps, r->queued_running, r->max_queued, r->max_idle);
    dprintfx(D_FULLDEBUG, 0, "%d sys_preempted_steps_queued, %d user_preempted_steps_queued \n",
             r->sys_preempted_steps_queued, r->user_preempted_steps_queued);
}

}  // namespace

// Exchanges the places of two steps by exchanging priority, date and count. With priorities 10 and
// 50, a ends at 50 with previous 10, and b at 10 with previous 50; equal priorities leave the
// previous values alone. If either step's priority is fixed, nothing changes.
void cm::swap_key(cmStep *a, cmStep *b) {
    if ((a->step_flags & Step::SYSPRIO_FIXED) || (b->step_flags & Step::SYSPRIO_FIXED)) return;
    if (a->q_sysprio != b->q_sysprio) {
        int qa = a->q_sysprio;
        a->prev_q_sysprio = qa;
        b->prev_q_sysprio = b->q_sysprio;
        a->q_sysprio = b->q_sysprio;
        b->q_sysprio = qa;
    }
    std::swap(a->order_date, b->order_date);
    std::swap(a->step_cnt, b->step_cnt);
}

// Fills in missing class records and keeps those already bound; the user and group records must be
// set beforehand.
void cm::bindClassRecs(cmStep *s) {
    if (!s->user_class_rec) s->user_class_rec = s->user_rec->classRec(s->class_rec);
    if (!s->group_class_rec) s->group_class_rec = s->group_rec->classRec(s->class_rec);
}

// Files the step in both records. MAX_QUEUED_STEP must be set before the call, or the step misses
// at_max, where check_maxqueued looks for candidates.
void cm::notQueuedIn(cmStep *s) {
    AuxClassRec *uc = s->user_class_rec, *gc = s->group_class_rec;
    if (!uc->not_queued.insert(s))
        ADM_FATAL("Step %s already in user class not queued queue.", s->id().c_str());
    if (!gc->not_queued.insert(s))
        ADM_FATAL("Step %s already in group class not queued queue.", s->id().c_str());
    if (s->step_flags & Step::MAX_QUEUED_STEP) {
        uc->at_max.insert(s);
        gc->at_max.insert(s);
    }
}

void cm::notQueuedOut(cmStep *s) {
    AuxClassRec *uc = s->user_class_rec, *gc = s->group_class_rec;
    if (!uc || !uc->not_queued.erase(s))
        ADM_FATAL("Step %s not in user class not queued queue.", s->id().c_str());
    if (!gc || !gc->not_queued.erase(s))
        ADM_FATAL("Step %s not in group class not queued queue.", s->id().c_str());
    clearMaxQueued(s);
}

// Flag and at_max membership are dropped together. Unbound class records are accepted here, though
// notQueuedOut treats them as fatal.
void cm::clearMaxQueued(cmStep *s) {
    s->step_flags &= ~Step::MAX_QUEUED_STEP;
    if (s->user_class_rec) s->user_class_rec->at_max.erase(s);
    if (s->group_class_rec) s->group_class_rec->at_max.erase(s);
}

void cm::queuedOut(cmStep *s) {
    AuxClassRec *uc = s->user_class_rec, *gc = s->group_class_rec;
    if (!uc || !uc->queue.erase(s)) ADM_FATAL("Step %s not in user class queue.", s->id().c_str());
    if (!gc || !gc->queue.erase(s)) ADM_FATAL("Step %s not in group class queue.", s->id().c_str());
}

void cm::userQueueOut(cmStep *s) {
    // The flag tells which queue holds the step, so callers must not change it until the step is
    // out.
    if (s->cm_flags & cmStep::QUEUED_STEP)
        queuedOut(s);
    else
        notQueuedOut(s);
}

// A counted step keeps its flag and count on the way through, so add_to_user does not test it
// against the limits again.
void cm::readmit(cmStep *s) {
    userQueueOut(s);
    add_to_user(s);
}

void cm::uncount(cmStep *s) {
    // Read first because the flag is cleared below. Unlike unqueue_step, this does not look for
    // waiting steps to take the freed place.
    bool counted = (s->cm_flags & cmStep::QUEUED_STEP) != 0;
    userQueueOut(s);
    if (counted) {
        s->cm_flags &= ~cmStep::QUEUED_STEP;
        s->user_rec->queued_steps--;
        s->group_rec->queued_steps--;
    }
}

void cm::unqueue_step(cmStep *s) {
    s->cm_flags &= ~cmStep::QUEUED_STEP;
    // Both counts fall before either check, because check_maxqueued also tests the other record's
    // limit and would refuse a candidate on a stale count.
    s->user_rec->queued_steps--;
    s->group_rec->queued_steps--;
    if (s->user_rec->flaggedAtMax()) check_maxqueued(s->user_rec);
    if (s->group_rec->flaggedAtMax()) check_maxqueued(s->group_rec);
}

// The step must be in none of the class queues, and total_steps of both records must already
// include it. Filing in the system queues is left to the caller, as addmax_step does with
// enqueue_step.
void cm::add_to_user(cmStep *s) {
    bindClassRecs(s);
    UserRec *u = s->user_rec;
    GroupRec *g = s->group_rec;
    AuxClassRec *uc = s->user_class_rec, *gc = s->group_class_rec;
    if (uc->queue.contains(s)) ADM_FATAL("Step %s already in user class queue.", s->id().c_str());
    if (uc->not_queued.contains(s))
        ADM_FATAL("Step %s already in user class not queued queue.", s->id().c_str());
    if (u->total_steps == 0)
        ADM_FATAL("User %s step count zero and step %s is queued.", u->name().c_str(), s->id().c_str());
    if (gc->queue.contains(s)) ADM_FATAL("Step %s already in group class queue.", s->id().c_str());
    if (gc->not_queued.contains(s))
        ADM_FATAL("Step %s already in group class not queued queue.", s->id().c_str());
    if (g->total_steps == 0)
        ADM_FATAL("Group %s step count zero and step %s is queued.", g->name().c_str(), s->id().c_str());

    int st = s->state_code;
    // Steps in these states hold no place under the queued limit. An idle step joins them only
    // while its SCHEDD_DOWN flag is set.
    bool aside = (st == Step::STATE_IDLE && (s->step_flags & Step::SCHEDD_DOWN)) || st == Step::STATE_HOLD ||
                 st == Step::STATE_DEFERRED || st == Step::STATE_NOTQUEUED ||
                 st == Step::STATE_REMOVE_PENDING || st == Step::STATE_REMOVED ||
                 st == Step::STATE_CANCELED || st == Step::STATE_NOTRUN || st == Step::STATE_COMPLETED;
    if (aside) {
        notQueuedIn(s);
        // A step counted until now gives up its place, which may let others in at once; it is
        // already filed as set aside by then.
        if (s->cm_flags & cmStep::QUEUED_STEP) unqueue_step(s);
        return;
    }
    if (s->step_flags & Step::DEPENDENT_STEP) {
        if (s->cm_flags & cmStep::QUEUED_STEP)
            ADM_FATAL("Unresolved dependent step %s was queued.", s->id().c_str());
        // Undecided keeps DEPENDENT_STEP, so a later admission evaluates it again. False marks the
        // step not run and sets it aside; true clears the flag and goes on to the limits.
        bool decided = false;
        bool holds = dependencyHolds(s, decided);
        if (!decided) {
            notQueuedIn(s);  // waits, set aside, until the steps it depends on end
            return;
        }
        if (!holds) {
            s->step_flags &= ~Step::DEPENDENT_STEP;
            notRun(s, string::format(
                          "%s: 2544-869 Step %s was marked \"not runnable\" at %s due to dependency.\n",
                          dprintf_command(), s->id().c_str(), nowText().c_str()));
            notQueuedIn(s);
            return;
        }
        s->step_flags &= ~Step::DEPENDENT_STEP;
        dprintfx(D_FULLDEBUG, 0, "Step %s to be queued; dependency TRUE\n", s->id().c_str());
    }
    if (!(s->cm_flags & cmStep::QUEUED_STEP)) {
        bool user_full = u->atLimit(), group_full = g->atLimit();
        // Only idle steps wait at a limit. With the user full, a running step is still counted and
        // raises queued_steps past the limit, while an idle one is set aside.
        if (s->state_code != Step::STATE_IDLE || (!user_full && !group_full)) {
            s->cm_flags |= cmStep::QUEUED_STEP;
            u->queued_steps++;
            g->queued_steps++;
        } else {
            s->step_flags |= Step::MAX_QUEUED_STEP;
            dprintfx(D_FULLDEBUG, 0, "Step %s not queued; user or group at max queued\n", s->id().c_str());
            if (user_full) {
                // Marks the record as having turned a step away; unqueue_step and letIn check this
                // mark before searching for waiting steps.
                u->limit_flags |= u->atMaxFlag();
                limitLines("User", u);
            }
            if (group_full) {
                g->limit_flags |= g->atMaxFlag();
                limitLines("Group", g);
            }
            notQueuedIn(s);
            return;
        }
    }
    reposition(s);
}

// Lower rank meaning earlier in the system order, take the user's order u1, u2, s with ranks 2, 3,
// 1. Swapping s with u2 gives 2, 1, 3, and swapping u2 with u1 gives 1, 2, 3. The same ranks stay
// in use, but now follow the user's order.
void cm::reposition(cmStep *s) {
    StepQueue &uq = s->user_class_rec->queue;
    uq.insert(s);
    dprintfx(D_FULLDEBUG, 0, "New step id - %s, New StepCnt %lld\n", s->id().c_str(), s->step_cnt);
    const char *who = "void cm::add_to_user(cmStep*)";
    // A neighbour leaves its group's queue and its state's queues while its keys change, and
    // comes back with the new ones. The admitted step is its caller's to lock and file.
    auto take = [&](cmStep *n) {
        // The neighbour stays locked until finish, so during a swap both it and the previous
        // carrier can be locked.
        LockOrder::acquire(LockOrder::STEP, who);
        n->contextLock();
        if (!n->group_class_rec || !n->group_class_rec->queue.erase(n))
            ADM_FATAL("Step %s not in group class queue.", n->id().c_str());
        if (refiledAroundSwap(n->state_code)) dequeue_step(n);
    };
    auto finish = [&](cmStep *c) {
        // The admitted step was not taken, so it has no lock to release here; it enters the group
        // queue once, after both walks.
        if (c == s) return;
        if (!c->group_class_rec->queue.insert(c))
            ADM_FATAL("Step %s already in group class queue.", c->id().c_str());
        if (refiledAroundSwap(c->state_code)) enqueue_step(c);
        c->contextUnLock();
        LockOrder::release(LockOrder::STEP);
    };
    // Backward: earlier steps of the user, in any state, that stand after it in the system order.
    if (cmStep *nb = uq.before(s)) {
        dprintfx(D_FULLDEBUG, 0, "Previous step id - %s, Previous StepCnt %lld\n", nb->id().c_str(),
                 nb->step_cnt);
        if (systemBefore(s, nb)) {
            dprintfx(D_FULLDEBUG, 0, "Reposition previous steps on system queues\n");
            cmStep *carrier = s;
            while (nb && systemBefore(carrier, nb)) {
                take(nb);
                swap_key(carrier, nb);
                // The old carrier's keys are settled for this walk, so it can be refiled while nb
                // carries the better keys further back.
                finish(carrier);
                carrier = nb;
                nb = uq.before(nb);
            }
            // The last carrier was taken but not yet refiled; without this it would stay locked
            // and out of its queues.
            finish(carrier);
        }
    }
    // Forward: later idle steps of the user that stand before it in the system order.
    if (cmStep *nx = uq.after(s)) {
        dprintfx(D_FULLDEBUG, 0, "Next step id - %s, Next StepCnt %lld\n", nx->id().c_str(), nx->step_cnt);
        if (systemBefore(nx, s)) {
            dprintfx(D_FULLDEBUG, 0, "Reposition following steps on system queues\n");
            cmStep *carrier = s;
            for (; nx && systemBefore(nx, carrier); nx = uq.after(nx)) {
                // A step that is not idle is passed over with its keys untouched, and the carrier
                // stays the same. With s at 3, a running step at 1 and an idle one at 2, s ends at
                // 2 and the idle step at 3.
                if (nx->state_code != Step::STATE_IDLE) continue;
                take(nx);
                swap_key(carrier, nx);
                finish(carrier);
                carrier = nx;
            }
            finish(carrier);
        }
    }
    if (!s->group_class_rec->queue.insert(s))
        ADM_FATAL("Step %s already in group class queue.", s->id().c_str());
}

void cm::addmax_step(cmStep *s) {
    const char *who = "void cm::addmax_step(cmStep*)";
    LockOrder::acquire(LockOrder::STEP, who);
    dprintfx(D_LOCKING, 0, "%s: Attempting to lock Step %s for write, value = %d\n", who, s->id().c_str(), 0);
    s->contextLock();
    bool dump = dprintf_flag_is_set(D_QUEUE);
    if (dump) {
        dprintfx(D_QUEUE, 0, "Adding maxqueued step %s to system queues\n", s->id().c_str());
        dprintfx(D_QUEUE, 0, "\n");
        dprintfx(D_QUEUE, 0, "Queues before adding maxqueued step\n");
        show_queues(s);
    }
    // Leaves the system queues before its keys change; enqueue_step files it again after
    // add_to_user, since reposition may change the keys once more.
    dequeue_step(s);
    if (s->state_code != Step::STATE_IDLE) ADM_FATAL("Step %s at max queued and not idle.", s->id().c_str());
    // Also clears MAX_QUEUED_STEP, so add_to_user finds the step unfiled and unmarked.
    notQueuedOut(s);
    // It enters the system order as if queued now, with the priority the expression gives.
    long long now = ZvClock::seconds();
    s->queue_date = s->order_date = static_cast<int>(now);
    // Seconds since start_time: a step let in 90 seconds after it gets 90. The dates are set
    // before the priority is evaluated, and the priority is stored before add_to_user compares
    // steps.
    s->qdate = static_cast<int>(now - start_time);
    int value = s->evaluateSysprio();
    dprintfx(D_FULLDEBUG, 0, "SYSPRIO for step %s is %d\n", s->id().c_str(), value);
    s->storeSysprio(value);
    add_to_user(s);
    enqueue_step(s);
    requestCycle();
    if (dump) {
        dprintfx(D_QUEUE, 0, "\n");
        dprintfx(D_QUEUE, 0, "Queues after adding maxqueued step\n");
        show_queues(s);
        dprintfx(D_QUEUE, 0, "\n");
    }
    dprintfx(D_LOCKING, 0, "%s: Releasing lock on Step %s , value = %d\n", who, s->id().c_str(), 0);
    s->contextUnLock();
    LockOrder::release(LockOrder::STEP);
}

// Lets in one step per pass and searches again, because each admission changes the counts of both
// records. It stops when this record is full or has no candidate left.
void cm::check_maxqueued(LimitRec *r) {
    bool is_user = dynamic_cast<UserRec *>(r) != nullptr;
    if (r->atLimit()) return;
    limitLines(is_user ? "User" : "Group", r);
    for (;;) {
        if (r->atLimit()) return;
        cmStep *best = nullptr;
        // The first step set aside at a limit in each class whose other record lets it in; the
        // best of them in the system order, the earlier class on a tie.
        for (auto &e : r->class_recs) {
            cmStep *cand = e.second->at_max.find_if([&](cmStep *c) {
                // Both limits must have room, so a user's step whose group is full is passed over
                // and the search goes on in that class.
                if (!(c->step_flags & Step::MAX_QUEUED_STEP)) return false;
                LimitRec *other = is_user ? static_cast<LimitRec *>(c->group_rec) : c->user_rec;
                return !other->atLimit();
            });
            if (!cand) continue;
            dprintfx(D_FULLDEBUG, 0, "\tFound max queued step %s\n", cand->id().c_str());
            if (!best || systemBefore(cand, best)) best = cand;
        }
        if (!best) {
            // The mark goes only when no candidate is found. Leaving because the record is full
            // keeps it, so the next freed place starts another search.
            r->limit_flags &= ~r->atMaxFlag();
            return;
        }
        addmax_step(best);
    }
}

// Accepts null, and does nothing unless the record has turned a step away and now has room.
void cm::letIn(LimitRec *r) {
    if (r && r->flaggedAtMax() && !r->atLimit()) check_maxqueued(r);
}

void cm::check_maxrunning(cmStep *s) {
    // Judged by queued_state, not state_code; other states return without marking waiting steps.
    int q = s->queued_state;
    // A step being removed under backfill counted as running until now.
    if (q != Step::STATE_PENDING && q != Step::STATE_STARTING && q != Step::STATE_RUNNING &&
        q != Step::STATE_VACATE_PENDING && q != Step::STATE_REMOVE_PENDING)
        return;
    // Only idle steps wait on these limits; the stamp, made under the waiting step's lock, tells
    // their class's machines to look again.
    auto mark = [&](cmStep *w) { set_rescan_on(w, s); };
    cmMachine *sm = s->schedd_machine;
    // The count has already fallen. With a maximum of 5, a count of 4 means the machine was full
    // until now, so waiting steps are marked; at 3 there was room before. A negative maximum skips
    // the test.
    if (sm && sm->max_jobs_scheduled >= 0 && sm->steps_scheduled.real() + 1 == sm->max_jobs_scheduled)
        for (cmStep *w : sm->schedd_steps) mark(w);
    for (LimitRec *r : {static_cast<LimitRec *>(s->user_rec), static_cast<LimitRec *>(s->group_rec)}) {
        // The same one-below-maximum test for user and group, where a negative max_jobs means no
        // limit.
        if (!r || r->max_jobs < 0 || r->steps_running.real() + 1 != r->max_jobs) continue;
        for (auto &e : r->class_recs)
            for (cmStep *w : e.second->queue.steps()) mark(w);
    }
}
