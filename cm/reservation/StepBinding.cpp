// The binding of steps to reservations: the negotiator's side (enqueue and dequeue filing, the
// orphan path, unbinding, the re-queue sequence) and the reservation's side (bound_steps and its
// two step paths).
#include "StepBinding.h"

#include <set>

#include "AuxClassRec.h"
#include "ClassRec.h"
#include "GroupRec.h"
#include "Scheduler.h"
#include "cm.h"
#include "cmMachine.h"
#include "cmReservation.h"
#include "cmStep.h"
#include "log/dprintf.h"
#include "model/core/ContextLockGuard.h"
#include "model/job/Credential.h"
#include "model/job/Job.h"
#include "thread/LockOrder.h"
#include "trans/JobBindOutboundTransaction.h"

namespace {
const unsigned long long kRes = D_RESERVATION;
const unsigned long long kResQ = D_RESERVATION | D_QUEUE;

// Orders by step id rather than by address, so two objects with the same id count as the same
// entry.
struct OrphanOrder {
    bool operator()(cmStep *a, cmStep *b) const { return cmStep::id_compare(a, b) < 0; }
};
// Steps whose reservation does not exist or may not be used by their owner; a reference each.
std::set<cmStep *, OrphanOrder> &orphanpath() {
    // Allocated once and never destroyed, so the set stays usable for as long as the process runs.
    static auto *p = new std::set<cmStep *, OrphanOrder>();
    return *p;
}

// The reference is taken only on a real insertion; adding a step twice leaves one entry and one
// reference, which matches the single release in offOrphanpath.
bool toOrphanpath(cmStep *s) {
    if (!orphanpath().insert(s).second) return false;
    s->get_ref("orphanpath");
    return true;
}

int offOrphanpath(cmStep *s) {
    auto it = orphanpath().find(s);
    // The lookup goes by id, so the pointer is compared as well: another object with the same id
    // must not cost this step a reference it does not hold. The entry goes before the reference,
    // so the set never keeps a pointer it no longer holds a reference for.
    if (it == orphanpath().end() || *it != s) return 0;
    orphanpath().erase(it);
    s->rel_ref("orphanpath");
    return 1;
}

const char *idOf(const string &s) { return s.c_str(); }

// An empty name stands for a step without job or credential; the permission check then gets that
// empty name.
string ownerOf(cmStep *s) {
    Job *j = s->job();
    return j && j->credential ? j->credential->uname : string("");
}

string groupOf(cmStep *s) { return s->group_rec ? string(s->group_rec->name().c_str()) : string(""); }

bool backfill() { return cm::thecm && cm::thecm->backfillScheduling(); }

// Used for log text only. No scheduler at all reads the same as an unlisted kind.
const char *schedulerName() {
    Scheduler *sch = cm::thecm ? cm::thecm->getScheduler() : nullptr;
    if (!sch) return "HOLD_AND_DEFER";
    switch (sch->kind()) {
        case Scheduler::BACKFILL:
            return "BACKFILL";
        case Scheduler::GANG:
            return "GANG";
        case Scheduler::EXTERNAL:
            return "API";
        default:
            return "HOLD_AND_DEFER";
    }
}

// An idle queued step waiting for a reservation that cannot take it yet is set aside.
void notQueuedRule(cmStep *s) {
    // Both conditions must hold: a step that is running, finished or not flagged as queued keeps
    // its state.
    if (s->state_code != Step::STATE_IDLE || !(s->cm_flags & cmStep::QUEUED_STEP)) return;
    const string sid = s->id();
    dprintfx(D_FULLDEBUG, 0, "%s state change %s(old)->%s(cur)->%s(new)\n", sid.c_str(),
             Step::stateName(s->prev_state), Step::stateName(s->state_code),
             Step::stateName(Step::STATE_NOTQUEUED));
    // The old state has to be saved before it is overwritten.
    s->prev_state = s->state_code;
    s->state_code = Step::STATE_NOTQUEUED;
    dprintfx(kRes, 0,
             "RES: enqueue_step_reservation: step %s: step state has been changed to STATE_NOTQUEUED.\n",
             sid.c_str());
}

template <class Set>
bool eraseStep(Set &set, cmStep *s) {
    // A set finds an entry by its ordering keys. If a key such as the priority changed while the
    // step was in the set, find can miss it or hit a different step, hence the pointer comparison
    // and the linear search after it.
    auto it = set.find(s);
    // The order's keys may have changed under a step: then look it up by identity.
    if (it == set.end() || *it != s)
        for (it = set.begin(); it != set.end() && *it != s; ++it) {
        }
    if (it == set.end()) return false;
    // Entry first, then the reference that enqueue_step took for it: the release may be the last
    // one, so s should not be used afterwards unless the caller holds its own reference.
    set.erase(it);
    s->rel_ref("reservation step path");
    return true;
}

// The lock order is recorded before the lock is waited for, and unlockStep undoes the two in
// reverse. Every call must be paired with unlockStep on the same step.
void lockStep(cmStep *s, const char *who) {
    LockOrder::acquire(LockOrder::STEP, who);
    dprintfx(D_LOCKING, 0, "%s: Attempting to lock Step %s for write, value = %d\n", who, s->id().c_str(),
             s->objectLock().value());
    s->objectLock().p();
}

void unlockStep(cmStep *s, const char *who) {
    dprintfx(D_LOCKING, 0, "%s: Releasing lock on Step %s , value = %d\n", who, s->id().c_str(),
             s->objectLock().value());
    s->objectLock().v();
    LockOrder::release(LockOrder::STEP);
}
}  // namespace

bool ResStepPrioOrder::operator()(const cmStep *a, const cmStep *b) const { return StepPrioOrder()(a, b); }
bool ResStepIdOrder::operator()(const cmStep *a, const cmStep *b) const {
    return cmStep::id_compare(const_cast<cmStep *>(a), const_cast<cmStep *>(b)) < 0;
}

// True both for a step already bound and for one that only asks for a reservation.
bool tiedToReservation(const cmStep *s) {
    return !s->reservation_id.empty() || !s->requested_reservation_id.empty();
}

bool onOrphanpath(cmStep *s) { return orphanpath().count(s) != 0; }

// A snapshot, so the orphan path may change while the caller walks it. The pointers carry no
// reference of their own.
std::vector<cmStep *> orphanSteps() { return {orphanpath().begin(), orphanpath().end()}; }

// ---------------------------------------------------------------- the negotiator's side

void enqueue_step_reservation(cmStep *s) {
    // Entry point for filing a step by its reservation ids. It ends in one of these: ids dropped,
    // step on the orphan path, step newly bound, or an already bound step filed again in its
    // reservation.
    if (s->reservation_id.empty() && s->requested_reservation_id.empty()) return;
    const string sid = s->id();
    if (!backfill()) {
        // Without the backfill scheduler both ids are erased, so the step carries on as one tied
        // to no reservation.
        s->reservation_id = "";
        s->requested_reservation_id = "";
        dprintfx(kRes, 0,
                 "RES: enqueue_step_reservation: step %s: Advance Reservation does not support the %s "
                 "scheduler.\n",
                 sid.c_str(), schedulerName());
        return;
    }
    bool terminated = s->state_code == Step::STATE_TERMINATED;
    if (terminated)
        dprintfx(kRes, 0, "RES: enqueue_step_reservation: Step %s is in TERMINATED state.\n", sid.c_str());
    // A pending request takes precedence over the current binding when choosing the reservation to
    // look up.
    bool asks = !s->requested_reservation_id.empty();
    string key = asks ? s->requested_reservation_id : s->reservation_id;
    if (asks)
        dprintfx(kRes, 0, "RES: enqueue_step_reservation: step %s: requested_reservation_id = %s\n",
                 sid.c_str(), key.c_str());
    else
        dprintfx(kRes, 0, "RES: enqueue_step_reservation: step %s: reservation_id = %s\n", sid.c_str(),
                 key.c_str());
    cmReservation *r = cmReservation::find(key);
    if (!r) {
        // A terminated step is about to leave: nothing may keep it.
        if (terminated) return;
        // The ids stay on the step; bind_orphans later compares them with the id of a newly
        // registered reservation to find the steps waiting for it.
        toOrphanpath(s);
        dprintfx(kRes, 0,
                 "RES: enqueue_step_reservation: Reservation %s doesn't exist. Step %s has been added to the "
                 "orphanpath.\n",
                 key.c_str(), sid.c_str());
        notQueuedRule(s);
        return;
    }
    // An empty reservation_id means the step only asks, so permission is checked now. A step that
    // already has the id was accepted earlier and is just filed again, without another check.
    if (s->reservation_id.empty()) {
        if (terminated) {
            // A finished step has no use for a reservation: its request is dropped instead of
            // granted.
            s->requested_reservation_id = "";
        } else if (r->canUse(ownerOf(s), groupOf(s))) {
            r->bind_step(s);
        } else {
            toOrphanpath(s);
            dprintfx(
                kRes, 0,
                "RES: enqueue_step_reservation: The step owner %s has no permission to use reservation %s. "
                "Step %s has been added to the orphanpath.\n",
                ownerOf(s).c_str(), key.c_str(), sid.c_str());
            notQueuedRule(s);
        }
    } else {
        r->enqueue_step(s);
    }
    // Pairs with the successful find above; each path that got a reservation must come through
    // here.
    r->rel_ref(__PRETTY_FUNCTION__);
}

void dequeue_step_reservation(cmStep *s) {
    const string sid = s->id();
    // A step still asking has not been bound through its request, since bind_step clears it. Its
    // place can only be the orphan path, and rc = 0 in the log says it was not there.
    if (!s->requested_reservation_id.empty()) {
        int rc = offOrphanpath(s);
        dprintfx(
            kRes, 0,
            "RES: dequeue_step_reservation: Step %s(requested_reservation_id=%s) has been removed from the "
            "orphanpath (rc=%d).\n",
            sid.c_str(), s->requested_reservation_id.c_str(), rc);
        return;
    }
    if (s->reservation_id.empty()) return;
    dprintfx(kRes, 0, "RES: dequeue_step_reservation: step %s: reservation_id = %s\n", sid.c_str(),
             s->reservation_id.c_str());
    cmReservation *r = cmReservation::find(s->reservation_id);
    if (!r) {
        int rc = offOrphanpath(s);
        dprintfx(
            kRes, 0,
            "RES: dequeue_step_reservation: Reservation %s doesn't exist. Step %s has been removed from the "
            "orphanpath (rc=%d).\n",
            s->reservation_id.c_str(), sid.c_str(), rc);
        return;
    }
    // A step orphaned while its reservation was away is on the orphan path, not in the paths.
    offOrphanpath(s);
    // Takes the step out of the paths but leaves it in bound_steps, so the binding outlives a
    // dequeue and the next enqueue can file the step by its new state.
    r->dequeue_step(s);
    r->rel_ref(__PRETTY_FUNCTION__);
}

// Removes every trace of the step on the reservation's side: orphan path, both step paths and
// bound_steps. The step's own ids are left as they are, and no message goes to the job queue
// daemon.
void forget_step_reservation(cmStep *s) {
    // Must come before the test for an empty id: a step that only asks has no reservation_id and
    // may still be on the orphan path.
    offOrphanpath(s);
    if (s->reservation_id.empty()) return;
    cmReservation *r = cmReservation::find(s->reservation_id);
    if (!r) return;
    {
        // The inner block ends the write lock before rel_ref, because the guard still needs the
        // reservation when it unlocks.
        ContextLockGuard hold(r, ContextLockGuard::WRITE);
        eraseStep(r->reswaitpath, s);
        eraseStep(r->resrunningstepspath, s);
        int at = r->bound_steps.locate(s->id(), 0);
        if (at >= 0) r->bound_steps.remove(at);
    }
    r->rel_ref(__PRETTY_FUNCTION__);
}

// Clears both ids and the entry in bound_steps, but not the step paths. Once the id is gone the
// reservation can no longer be found through the step, so a filed step has to be dequeued first;
// requeue_step offers the right moment for it, between its dequeue and enqueue. Telling the daemon
// is left to the caller.
void unbind_step(cmStep *s) {
    if (!s) {
        dprintfx(kRes, 0, "RES: unbind_step: cm_step==NULL\n");
        return;
    }
    s->requested_reservation_id = "";
    if (s->reservation_id.empty()) return;
    const string sid = s->id();
    if (cmReservation *r = cmReservation::find(s->reservation_id)) {
        dprintfx(kRes, 0, "RES: unbind_step: Unbind step %s from reservation %s.\n", sid.c_str(),
                 idOf(r->reservation_id));
        r->unbind_step(s);
        r->rel_ref(__PRETTY_FUNCTION__);
    } else {
        dprintfx(kRes, 0, "RES: unbind_step: step %s: reservation %s does not exist.\n", sid.c_str(),
                 s->reservation_id.c_str());
    }
    // Cleared last, as the lookup and the log lines above still read it.
    s->reservation_id = "";
}

// Sends the binding as it is at the moment of the call, so the id must be set or cleared first; an
// empty id reports that the step is unbound. A step without a schedd_machine has nobody to tell,
// and nothing is sent.
void sendJobBindInfo(cmStep *s) {
    cmMachine *m = s->schedd_machine;
    if (!m) return;
    m->queueTransaction("schedd", 0, new JobBindOutboundTransaction(s->id(), s->reservation_id),
                        SOCKET_STREAM);
}

// Changes a step's binding while it is out of the queues. All checks come before the first change,
// so false means that nothing was moved and change was not called.
bool requeue_step(cmStep *s, const std::function<void()> &change, const char *who) {
    cm *c = cm::thecm;
    const string sid = s->id();
    // The flag tells which pair of lists must hold the step: queue when set, not_queued when
    // clear. A missing user or group class record counts as the step not being there.
    bool queued = (s->cm_flags & cmStep::QUEUED_STEP) != 0;
    AuxClassRec *uc = s->user_class_rec, *gc = s->group_class_rec;
    const char *missing = nullptr;
    if (s->state_code == Step::STATE_TERMINATED)
        missing = "Step %s is terminated.";
    else if (queued && (!uc || !uc->queue.contains(s)))
        missing = "Step %s not in user class queue.";
    else if (queued && (!gc || !gc->queue.contains(s)))
        missing = "Step %s not in group class queue.";
    else if (!queued && (!uc || !uc->not_queued.contains(s)))
        missing = "Step %s not in user class not queued queue.";
    else if (!queued && (!gc || !gc->not_queued.contains(s)))
        missing = "Step %s not in group class not queued queue.";
    if (missing) {
        // A change racing the step's end: refused, the step left where it is.
        string why = string::format(missing, sid.c_str());
        dprintfx(D_ALWAYS, 0, "RES: %s: %s The binding of step %s is not changed.\n", who, why.c_str(),
                 sid.c_str());
        return false;
    }
    // The dequeue needs the old ids to find where the step is filed, and the enqueue needs the new
    // ones to file it again. Running change any earlier would make the dequeue look in the wrong
    // place.
    c->dequeue_step(s);
    c->userQueueOut(s);
    change();
    c->add_to_user(s);
    c->enqueue_step(s);
    return true;
}

void bind_orphans(cmReservation *r) {
    const char *fn = "bool enqueue_reservation(cmReservation*, bool)";
    std::vector<cmStep *> waiting;
    // Collected first and handled afterwards, because re-queuing takes steps off the orphan path
    // and would upset this loop. The extra reference keeps each step alive once the path gives up
    // its own. Either id may match: a step that asks for r, or one already bound while r was away.
    for (cmStep *s : orphanpath())
        if (s->reservation_id == r->reservation_id || s->requested_reservation_id == r->reservation_id) {
            s->get_ref(fn);
            waiting.push_back(s);
        }
    cm *c = cm::thecm;
    for (cmStep *s : waiting) {
        lockStep(s, fn);
        const string sid = s->id();
        // Out of the orphan path by the re-queue's dequeue; logged here as the registration's.
        if (onOrphanpath(s))
            dprintfx(kResQ, 0, "RES:%s: Step %s has been removed from the orphanpath.\n", fn, sid.c_str());
        if (dprintf_flag_is_set(D_QUEUE)) {
            dprintfx(D_QUEUE, 0, "RES:%s: Binding step %s to reservation %s.\n", fn, sid.c_str(),
                     idOf(r->reservation_id));
            dprintfx(D_QUEUE, 0, "\n\tQueues before dequeue step:\n\n");
            c->show_queues(s);
        }
        // Nothing has to change on the step: enqueuing it again repeats the lookup, which now
        // finds r. So r must already be registered when this runs, or the step would land on the
        // orphan path again, as it also does when its owner may not use r.
        requeue_step(
            s, [] {}, fn);
        if (dprintf_flag_is_set(D_QUEUE)) {
            dprintfx(D_QUEUE, 0, "RES:%s: Binding step %s to reservation %s.\n", fn, sid.c_str(),
                     idOf(r->reservation_id));
            dprintfx(D_QUEUE, 0, "\n\tQueues after enqueue step:\n\n");
            c->show_queues(s);
        }
        // Unlock first, then let go of the reference, since the lock is part of the step.
        unlockStep(s, fn);
        s->rel_ref(fn);
    }
    // One scheduling cycle serves all the steps, and none is requested when nobody was waiting.
    if (!waiting.empty()) c->requestCycle();
}

// Describes where a step is filed, for example "reswait " followed by the reservation id. "bound"
// means listed in bound_steps but in neither path, as with a state that is neither idle-like nor
// running-like. An empty text means untied, reservation not found, or filed nowhere.
std::string bindingPlaceOf(cmStep *s) {
    if (onOrphanpath(s)) return "orphan";
    if (s->reservation_id.empty()) return "";
    cmReservation *r = cmReservation::find(s->reservation_id);
    if (!r) return "";
    std::string id = s->reservation_id.c_str(), out;
    if (r->reswaitpath.count(s))
        out = "reswait " + id;
    else if (r->resrunningstepspath.count(s))
        out = "resrunning " + id;
    else if (r->boundHere(s))
        out = "bound " + id;
    r->rel_ref(__PRETTY_FUNCTION__);
    return out;
}

// ---------------------------------------------------------------- the reservation's side

namespace {
// A step given to one of r's filing routines: one that is there and bound to r (else logged).
bool belongsHere(cmReservation *r, cmStep *s, const char *fn) {
    if (!s) {
        dprintfx(kRes, 0, "RES: cmReservation::%s: reservation %s: cm_step==NULL\n", fn,
                 idOf(r->reservation_id));
        return false;
    }
    // Compares the step's own id, so a step whose reservation_id was cleared or changed too early
    // is refused here and stays in whatever path it was in.
    if (s->reservation_id == r->reservation_id) return true;
    dprintfx(kRes, 0,
             "RES: cmReservation::%s: %s has reservation_id %s and does not belong to reservation %s.\n", fn,
             s->id().c_str(), s->reservation_id.c_str(), idOf(r->reservation_id));
    return false;
}
}  // namespace

bool cmReservation::boundHere(cmStep *s) {
    ContextLockGuard hold(this, ContextLockGuard::READ);
    return bound_steps.locate(s->id(), 0) >= 0;
}

// Expects the caller to have checked permission. The id is set before enqueue_step, which turns
// away a step carrying any other id, and before sendJobBindInfo, which sends that id.
void cmReservation::bind_step(cmStep *s) {
    if (!s) {
        dprintfx(kRes, 0, "RES: cmReservation::bind_step: reservation %s: cm_step==NULL\n",
                 idOf(reservation_id));
        return;
    }
    dprintfx(kRes, 0, "RES: cmReservation::bind_step: Bind step %s to reservation %s.\n", s->id().c_str(),
             idOf(reservation_id));
    s->reservation_id = reservation_id;
    s->requested_reservation_id = "";
    enqueue_step(s);
    sendJobBindInfo(s);
}

// Records the step in bound_steps, then files it by state in the waiting or the running path. One
// write lock covers both, so other holders of the lock never see half of the change.
void cmReservation::enqueue_step(cmStep *s) {
    if (!belongsHere(this, s, "enqueue_step")) return;
    const string sid = s->id();
    const char *id = sid.c_str(), *rid = idOf(reservation_id);
    ContextLockGuard hold(this, ContextLockGuard::WRITE);
    int at = bound_steps.locate(sid, 0);
    if (at < 0) {
        bound_steps.insert(sid);
        dprintfx(kRes, 0,
                 "RES: cmReservation::enqueue_step: %s has been added to bound_steps of reservation %s.\n",
                 id, rid);
    } else if (s->state_code == Step::STATE_TERMINATED) {
        // A step known here that has terminated ends its binding at this point and goes into no
        // path.
        bound_steps.remove(at);
        dprintfx(
            kRes, 0,
            "RES: cmReservation::enqueue_step: %s has been removed from bound_steps of reservation %s.\n", id,
            rid);
        return;
    }
    if (s->isIdleLike()) {
        // Only a real insertion takes a reference, so enqueuing a step twice still leaves exactly
        // one for eraseStep to release.
        if (reswaitpath.insert(s).second) {
            s->get_ref("reservation step path");
            dprintfx(
                kResQ, 0,
                "RES: cmReservation::enqueue_step: %s has been enqueued to reswaitpath of reservation %s.\n",
                id, rid);
        }
    } else if (s->isRunningLike()) {
        if (resrunningstepspath.insert(s).second) {
            s->get_ref("reservation step path");
            dprintfx(kResQ, 0,
                     "RES: cmReservation::enqueue_step: %s has been enqueued to resrunningstepspath of "
                     "reservation "
                     "%s.\n",
                     id, rid);
        }
    } else {
        // Such a step stays bound without a path until it is enqueued again in a state that has
        // one.
        dprintfx(kResQ, 0,
                 "RES: cmReservation::enqueue_step: %s (STATE:%s) has not been enqueued to any queue of "
                 "reservation "
                 "%s.\n",
                 id, Step::stateName(s->state_code), rid);
    }
}

void cmReservation::dequeue_step(cmStep *s) {
    if (!belongsHere(this, s, "dequeue_step")) return;
    const string sid = s->id();
    const char *id = sid.c_str(), *rid = idOf(reservation_id);
    ContextLockGuard hold(this, ContextLockGuard::WRITE);
    // bound_steps is the gate: for a step not listed there, the paths are not touched at all.
    if (bound_steps.locate(sid, 0) < 0) {
        dprintfx(kRes, 0,
                 "RES: cmReservation::dequeue_step: %s is not found in bound_steps of reservation %s.\n", id,
                 rid);
        return;
    }
    // By its state, and from the other path too: a step whose state moved between the two kinds
    // without a dequeue must not stay behind in either.
    bool idle = s->isIdleLike();
    // eraseStep stands first in the condition so that it runs whatever idle says; idle only
    // decides whether the removal is logged. A step that went from waiting to running is therefore
    // still taken out of reswaitpath, just without a message.
    if (eraseStep(reswaitpath, s) && idle)
        dprintfx(
            kResQ, 0,
            "RES: cmReservation::dequeue_step: %s has been dequeued from reswaitpath of reservation %s.\n",
            id, rid);
    if (eraseStep(resrunningstepspath, s) && !idle)
        dprintfx(
            kResQ, 0,
            "RES: cmReservation::dequeue_step: %s has been dequeued from resrunningstepspath of reservation "
            "%s.\n",
            id, rid);
}

// Drops only the entry in bound_steps; clearing the step's id and taking it out of a path are up
// to the caller.
void cmReservation::unbind_step(cmStep *s) {
    const string sid = s->id();
    ContextLockGuard hold(this, ContextLockGuard::WRITE);
    int at = bound_steps.locate(sid, 0);
    if (at >= 0) {
        bound_steps.remove(at);
        dprintfx(kRes, 0,
                 "RES: cmReservation::unbind_step: %s has been removed from bound_steps of reservation %s.\n",
                 sid.c_str(), idOf(reservation_id));
    } else {
        dprintfx(kRes, 0,
                 "RES: cmReservation::unbind_step: %s is not found in bound_steps of reservation %s.\n",
                 sid.c_str(), idOf(reservation_id));
    }
}

void cmReservation::unbind_all_steps() {
    const char *who = "void cmReservation::unbind_all_steps()";
    dprintfx(
        kRes, 0,
        "RES: cmReservation::unbind_all_steps: Unbind all steps from reservation %s. reswaitpath.count()=%d, "
        "resrunningstepspath.count()=%d.\n",
        idOf(reservation_id), static_cast<int>(reswaitpath.size()),
        static_cast<int>(resrunningstepspath.size()));
    // Both paths are copied because the loops below erase from them. The reservation's lock is
    // released before the first step is locked, so a step lock is never waited for while holding
    // it.
    std::vector<cmStep *> waiting, running;
    {
        ContextLockGuard hold(this, ContextLockGuard::WRITE);
        waiting.assign(reswaitpath.begin(), reswaitpath.end());
        running.assign(resrunningstepspath.begin(), resrunningstepspath.end());
        bound_steps.clear();
    }
    cm *c = cm::thecm;
    for (cmStep *s : waiting) {
        lockStep(s, who);
        dprintfx(kRes, 0, "RES: cmReservation::unbind_all_steps: Step %s (STATE:%s) is in reswaitpath\n",
                 s->id().c_str(), Step::stateName(s->state_code));
        // Out of the path by hand: bound_steps is empty, so the dequeue leaves the paths alone.
        {
            ContextLockGuard hold(this, ContextLockGuard::WRITE);
            // Erasing releases the path's reference, so one is taken beforehand to keep the step
            // valid until it has been unlocked below.
            s->get_ref(who);
            eraseStep(reswaitpath, s);
        }
        if (s->state_code != Step::STATE_TERMINATED) {
            // The id is cleared between the two calls: the dequeue still sees the old binding, and
            // the enqueue files the step as one without a reservation. A terminated step only
            // loses its id and is not queued again.
            c->dequeue_step(s);
            s->reservation_id = "";
            c->enqueue_step(s);
        } else {
            s->reservation_id = "";
        }
        sendJobBindInfo(s);
        unlockStep(s, who);
        s->rel_ref(who);
    }
    for (cmStep *s : running) {
        lockStep(s, who);
        dprintfx(kRes, 0, "RES: cmReservation::unbind_all_steps: Step %s (STATE:%s) in resrunningstepspath\n",
                 s->id().c_str(), Step::stateName(s->state_code));
        // A running step is left to run and is not re-queued; it just loses its id, and its daemon
        // is told.
        s->reservation_id = "";
        sendJobBindInfo(s);
        unlockStep(s, who);
        ContextLockGuard hold(this, ContextLockGuard::WRITE);
        // Comes after the unlock and as the last use of s: this loop takes no reference of its own
        // and relies on the path's until here.
        eraseStep(resrunningstepspath, s);
    }
}
