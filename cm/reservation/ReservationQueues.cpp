/*
 * Moves reservations through their life by timer: from the setup queue to the start queue, then to
 * the active path and the end queue, and last to the remove queue. Each queue and the active path
 * hold a reference of their own, taken on filing and given back on removal. Queue changes are made
 * under the "Update Queues" lock, which the timer handlers take themselves. State changes that
 * matter to the job queue daemon are queued to it as transactions, and enqueue_reservation files a
 * reservation by the state it arrives in.
 */
#include "ReservationQueues.h"

#include <algorithm>
#include <cstring>

#include "StepBinding.h"
#include "cm.h"
#include "cmMachine.h"
#include "cmReservation.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "fwork/OutboundTransAction.h"
#include "log/Catalog.h"
#include "log/dprintf.h"
#include "mail/LocalMailer.h"
#include "model/core/ContextLockGuard.h"
#include "model/machine/Machine.h"
#include "stream/MemoryEncoder.h"
#include "stream/ZvStream.h"
#include "thread/ZvClock.h"
#include "trans/ChangeReservationOutboundTransaction.h"
#include "trans/RemoveReservationOutboundTransaction.h"

namespace {
const unsigned long long kRes = D_RESERVATION;
const unsigned long long kResQ = D_RESERVATION | D_QUEUE;

cmReservation *res(Context *e) { return static_cast<cmReservation *>(e); }

// Equal times are ordered by reservation id, so two different reservations do not compare as
// equal. The other comparisons follow the same pattern with their own time.
int by_start(void *a, void *b) {
    cmReservation *x = res(static_cast<Context *>(a)), *y = res(static_cast<Context *>(b));
    if (x->start_time != y->start_time) return x->start_time < y->start_time ? -1 : 1;
    return strcmp(x->reservation_id.c_str(), y->reservation_id.c_str());
}
int by_setup(void *a, void *b) {
    cmReservation *x = res(static_cast<Context *>(a)), *y = res(static_cast<Context *>(b));
    if (x->setup_begin_time != y->setup_begin_time) return x->setup_begin_time < y->setup_begin_time ? -1 : 1;
    return strcmp(x->reservation_id.c_str(), y->reservation_id.c_str());
}
int by_end(void *a, void *b) {
    cmReservation *x = res(static_cast<Context *>(a)), *y = res(static_cast<Context *>(b));
    if (x->periodEnd() != y->periodEnd()) return x->periodEnd() < y->periodEnd() ? -1 : 1;
    return strcmp(x->reservation_id.c_str(), y->reservation_id.c_str());
}
int by_actual_end(void *a, void *b) {
    cmReservation *x = res(static_cast<Context *>(a)), *y = res(static_cast<Context *>(b));
    if (x->actual_end_time != y->actual_end_time) return x->actual_end_time < y->actual_end_time ? -1 : 1;
    return strcmp(x->reservation_id.c_str(), y->reservation_id.c_str());
}
// Brings a wide time into the int range a queue timestamp has: anything past 2147483647 becomes
// that value, and anything negative becomes 0.
int clamp(long long t) { return t > 0x7fffffff ? 0x7fffffff : t < 0 ? 0 : static_cast<int>(t); }

// The queue's entries hold a reference each; enqueue and dequeue keep it in step.
bool put(TimeDelayQueue &q, cmReservation *r) {
    // The reference is taken before filing, so the queue at no moment holds an entry it has no
    // reference for. If the queue refuses the entry, the reference goes back.
    r->get_ref("reservation queue");
    if (q.enqueue(r)) return true;
    r->rel_ref("reservation queue");
    return false;
}
bool take(TimeDelayQueue &q, cmReservation *r) {
    if (!q.dequeue(r)) return false;
    // This may be the last reference, so a caller that goes on using r needs one of its own.
    r->rel_ref("reservation queue");
    return true;
}
// Takes "Update Queues" and answers the entry's reservation while it is still in q: then the
// queue's reference keeps it, as entries leave only under that lock. One that another thread took
// out since it came due may be gone: the lock goes again and nothing is touched.
cmReservation *stillFiled(TimeDelayQueue &q, Context *e, const char *who) {
    cm::thecm->lockQueues(who);
    // On success the lock stays held, and the caller must release it under the same name; on null
    // it is already released.
    if (q.holds(e)) return res(e);
    cm::thecm->unlockQueues(who);
    return nullptr;
}

const char *modeName(int mode) {
    // Looks at the two lowest bits only, so the default case is exactly the one with both set.
    switch (mode & 3) {
        case 0:
            return "DEFAULT";
        case 1:
            return "SHARED";
        case 2:
            return "REMOVE_ON_IDLE";
        default:
            return "SHARED and REMOVE_ON_IDLE";
    }
}

// Expects the mode to be changed already: the old one comes as an argument, and the new one is
// read from the reservation.
void modeResetMail(cmReservation *r, int old_mode) {
    const char *prog = cm::thecm ? cm::thecm->myName() : "Zelva_negotiator";
    LocalMailer m;
    m.initialize(r->mailRecipients(), string(""),
                 cmReservation::mailText(9, "%1$s: 2544-808 Mode Reset For Reservation %2$s", prog,
                                         r->reservation_id.c_str()));
    m.append_line(
        "%s",
        cmReservation::mailText(
            10,
            "2544-809 Reservation %1$s was received from the\nSchedd on %2$s in state %3$s\nwith mode %4$s "
            "after a Central Manager restart.\nThe reservation's mode has been set to %5$s.\nThe mode can be "
            "restored to its previous value using the zvchres command.\n",
            r->reservation_id.c_str(), r->schedd_host.c_str(),
            Reservation::reservation_state(r->reservation_state_code), modeName(old_mode), modeName(r->mode))
            .c_str());
    m.send();
}
}  // namespace

static void toRemove(cmReservation *r);

ReservationSetupQueue::ReservationSetupQueue() : TimeDelayQueue(&by_setup) {}
int ReservationSetupQueue::get_timestamp(Context *e) { return res(e)->setup_begin_time; }
int ReservationSetupQueue::process(Context *e) {
    cm *c = cm::thecm;
    cmReservation *r = stillFiled(*this, e, "ReservationSetupQueue::process");
    if (!r) return 0;
    // take() gives back the queue's reference before put() gets a new one. Without this extra
    // reference, the reservation could disappear between the two queues.
    r->get_ref(__PRETTY_FUNCTION__);
    // The state changes only if the entry really left this queue, so one reservation is not moved
    // on twice.
    if (take(*this, r)) {
        r->setReservationStatus(Reservation::SETUP);
        put(ReservationQueues::the().start, r);
    }
    r->rel_ref(__PRETTY_FUNCTION__);
    c->unlockQueues("ReservationSetupQueue::process");
    return 0;
}

ReservationStartQueue::ReservationStartQueue() : TimeDelayQueue(&by_start) {}
int ReservationStartQueue::get_timestamp(Context *e) { return res(e)->start_time; }
int ReservationStartQueue::process(Context *e) {
    cm *c = cm::thecm;
    cmReservation *r = stillFiled(*this, e, "ReservationStartQueue::process");
    if (!r) return 0;
    r->get_ref(__PRETTY_FUNCTION__);
    if (take(*this, r)) {
        // Start time, state and update count are all set before the data is queued to the daemon.
        // The reservation goes on the active path and into the end queue in the same locked
        // stretch, so no holder of the lock sees it in only one of them.
        r->setActualReservationStartTime(ZvClock::seconds());
        r->setReservationStatus(Reservation::ACTIVE);
        r->incrementReservationUpdateCount();
        ReservationQueues::the().addActive(r);
        put(ReservationQueues::the().end, r);
        sendReservationData(r);
        c->requestCycle();
    }
    r->rel_ref(__PRETTY_FUNCTION__);
    c->unlockQueues("ReservationStartQueue::process");
    // Done after the unlock, so a thread woken here does not run straight into the queue lock.
    c->tapNegotiatorThread();
    return 0;
}

ReservationEndQueue::ReservationEndQueue() : TimeDelayQueue(&by_end) {}
// The period's end is computed in a wider range than a timestamp, so it is clamped; a period
// ending beyond that range comes due at the largest int.
int ReservationEndQueue::get_timestamp(Context *e) { return clamp(res(e)->periodEnd()); }
int ReservationEndQueue::process(Context *e) {
    cm *c = cm::thecm;
    cmReservation *r = stillFiled(*this, e, "ReservationEndQueue::process");
    if (!r) return 0;
    r->get_ref(__PRETTY_FUNCTION__);
    if (take(*this, r)) {
        // Undoes both filings of the start: take() has emptied the end queue's place, and this
        // clears the active path. Each gives back a reference, and the one taken above keeps r
        // valid for the steps that follow.
        ReservationQueues::the().removeActive(r);
        r->setReservationStatus(Reservation::COMPLETE);
        r->incrementReservationUpdateCount();
        // Its daemon keeps the final state: a restarted negotiator then never adopts it again.
        sendReservationData(r);
        toRemove(r);
    }
    r->rel_ref(__PRETTY_FUNCTION__);
    c->unlockQueues("ReservationEndQueue::process");
    c->tapNegotiatorThread();
    return 0;
}

ReservationRemoveQueue::ReservationRemoveQueue() : TimeDelayQueue(&by_actual_end) {}
void ReservationRemoveQueue::set_timestamp(Context *e) {
    // The remove delay counts from this stamp, which is the moment of filing and not the planned
    // end of the reservation.
    res(e)->setActualReservationEndTime(ZvClock::seconds());
}

// Into the remove queue: its machines are free from now on (the work is done here, outside the
// queue's own lock, which set_timestamp runs under).
static void toRemove(cmReservation *r) {
    r->unbind_all_steps();
    r->removeAllMachines();
    put(ReservationQueues::the().remove, r);
    // The machines given up above can serve other work, so a new scheduling cycle is asked for.
    if (cm::thecm) cm::thecm->requestCycle();
}
int ReservationRemoveQueue::get_timestamp(Context *e) {
    // Widened before the addition, as the sum may not fit an int: an end of 2147483000 with a
    // delay of 3600 gives 2147486600, which is clamped to 2147483647.
    return clamp(static_cast<long long>(res(e)->actual_end_time) + getDelay());
}
int ReservationRemoveQueue::process(Context *e) {
    cm *c = cm::thecm;
    cmReservation *r = stillFiled(*this, e, "ReservationRemoveQueue::process");
    if (!r) return 0;
    dprintfx(kRes, 0, "RES: ReservationRemoveQueue::process: Reservation %s has reached its remove time\n",
             r->reservation_id.c_str());
    r->get_ref(__PRETTY_FUNCTION__);
    bool was = take(*this, r);
    dprintfx(D_QUEUE, 0,
             "RES: ReservationRemoveQueue::process: Reservation %s has been removed from the queue(%s)\n",
             r->reservation_id.c_str(), was ? "OK" : "FAILED");
    // The order goes out whatever take() answered, and before the reference is released, since the
    // transaction is built from r.
    sendReservationRemoveOrder(r);
    r->rel_ref(__PRETTY_FUNCTION__);
    c->unlockQueues("ReservationRemoveQueue::process");
    return 0;
}

ReservationQueues &ReservationQueues::the() {
    // Never destroyed: a timer may still fire while the process ends.
    static ReservationQueues *q = new ReservationQueues();
    return *q;
}

bool ReservationQueues::addActive(cmReservation *r) {
    // A second filing is refused before a reference is taken, so the path holds exactly one per
    // reservation.
    if (std::find(active.begin(), active.end(), r) != active.end()) return false;
    r->get_ref("active_reservation_path");
    // Inserting at the upper bound keeps the path sorted by start time and then id, without
    // sorting it again.
    auto at = std::upper_bound(active.begin(), active.end(), r,
                               [](cmReservation *a, cmReservation *b) { return by_start(a, b) < 0; });
    active.insert(at, r);
    return true;
}

// Lets code elsewhere use the file-local helpers, so the reference count stays in step there too;
// fileIn does the same for filing.
bool ReservationQueues::takeFrom(TimeDelayQueue &q, cmReservation *r) { return take(q, r); }

bool ReservationQueues::fileIn(TimeDelayQueue &q, cmReservation *r) { return put(q, r); }

bool ReservationQueues::removeActive(cmReservation *r) {
    auto it = std::find(active.begin(), active.end(), r);
    if (it == active.end()) return false;
    active.erase(it);
    // The entry is erased first, so the path never holds a pointer whose reference is gone.
    r->rel_ref("active_reservation_path");
    return true;
}

std::string ReservationQueues::takeOut(cmReservation *r) {
    // All four places are tried, because an active reservation is in two of them. For one of those
    // the text reads setup(NOTOK), start(NOTOK), and end queues(OK) and
    // active_reservation_path(OK), so NOTOK only means that it was not filed there. The remove
    // queue is left alone.
    bool s = take(setup, r), st = take(start, r), e = take(end, r), a = removeActive(r);
    auto ok = [](bool b) { return b ? "OK" : "NOTOK"; };
    return std::string("setup(") + ok(s) + "), start(" + ok(st) + "), and end queues(" + ok(e) +
           ") and active_reservation_path(" + ok(a) + ")";
}

void ReservationQueues::cancel(cmReservation *r, const char *who, std::shared_ptr<StoreWait> wait) {
    // No lock is taken here: the caller must hold "Update Queues", as a timer handler could
    // otherwise be moving the same entry. The caller also needs its own reference, since these
    // calls may give back all that the queues held.
    bool s = take(setup, r), st = take(start, r), e = take(end, r), a = removeActive(r);
    auto ok = [](bool b) { return b ? "OK" : "NOTOK"; };
    dprintfx(kResQ, 0,
             "RES: %s: Reservation %s has been removed from the setup(%s), start(%s), and end queues(%s) and "
             "active_reservation_path(%s).\n",
             who, r->reservation_id.c_str(), ok(s), ok(st), ok(e), ok(a));
    // State and update count change before the data is queued, so the daemon is told of the
    // cancelled state and not the former one.
    r->setReservationStatus(Reservation::CANCEL);
    r->incrementReservationUpdateCount();
    dprintfx(kRes, 0, "RES: %s: the state of Reservation %s has been changed to CANCEL.\n", who,
             r->reservation_id.c_str());
    // The final state to its daemon now, not only with the removal order after the remove delay:
    // a restarted negotiator learns from the daemon that it is cancelled.
    sendReservationData(r, std::move(wait));
    toRemove(r);
}

// Answers true if a mode flag was reset, not whether the filing worked. A reservation that is
// already on the tree or in its queue is only logged, and the rest still runs.
bool enqueue_reservation(cmReservation *r, bool reset) {
    const char *fn = "bool enqueue_reservation(cmReservation*, bool)";
    const char *id = r->reservation_id.c_str();
    if (cmReservation::addToTree(r))
        dprintfx(kResQ, 0, "RES:%s: Reservation %s has been added to global_reservation_path.\n", fn, id);
    else
        dprintfx(D_ALWAYS, 0, "RES:%s: Reservation %s is already on global_reservation_path.\n", fn, id);
    // Kept for the comparison and the mail at the end, because the cases below may change the
    // mode.
    int old_mode = r->mode;
    long long now = ZvClock::seconds();
    bool result = false;
    ReservationQueues &q = ReservationQueues::the();
    auto filed = [&](bool added, const char *queue) {
        if (added)
            dprintfx(kResQ, 0, "RES:%s: Reservation %s has been added to %s.\n", fn, id, queue);
        else
            dprintfx(D_ALWAYS, 0, "RES:%s: Reservation %s is already on %s.\n", fn, id, queue);
    };
    bool shared = r->mode & Reservation::SHARED, idle = r->mode & Reservation::REMOVE_ON_IDLE;
    switch (r->reservation_state_code) {
        case Reservation::WAITING:
            filed(put(q.setup, r), "reservationsetupqueue");
            // A waiting reservation loses its flags only once its setup time has passed; one that
            // is still ahead of it keeps them even on a reset.
            if (reset && now >= r->setup_begin_time && (shared || idle)) {
                dprintfx(kRes, 0,
                         "RES:%s: Resetting reservation mode to DEFAULT for reservation %s in %s state whose "
                         "setup "
                         "time has already passed.\n",
                         fn, id, Reservation::reservation_state(Reservation::WAITING));
                ContextLockGuard hold(r, ContextLockGuard::WRITE);
                r->setModeRemoveOnIdle(false);
                r->setModeShared(false);
                result = true;
            }
            break;
        case Reservation::SETUP:
            filed(put(q.start, r), "reservationstartqueue");
            // Setup has already begun in this state, so no time is compared and either flag is
            // enough to clear both.
            if (reset && (shared || idle)) {
                dprintfx(kRes, 0,
                         "RES:%s: Resetting reservation mode to DEFAULT for reservation %s in %s state.\n",
                         fn, id, Reservation::reservation_state(Reservation::SETUP));
                ContextLockGuard hold(r, ContextLockGuard::WRITE);
                r->setModeRemoveOnIdle(false);
                r->setModeShared(false);
                result = true;
            }
            break;
        case Reservation::ACTIVE:
        case Reservation::ACTIVE_SHARED:
            // An active reservation belongs in both places: the path lists it as running, and the
            // end queue times its completion.
            filed(q.addActive(r), "active_reservation_path");
            filed(put(q.end, r), "reservationendqueue");
            if (reset && idle) {
                dprintfx(kRes, 0, "RES:%s: Disabling REMOVE_ON_IDLE mode for reservation %s in %s state.\n",
                         fn, id, Reservation::reservation_state(r->reservation_state_code));
                ContextLockGuard hold(r, ContextLockGuard::WRITE);
                r->setModeRemoveOnIdle(false);
                result = true;
            }
            // SHARED stays if the state is ACTIVE_SHARED. With both flags set, an ACTIVE
            // reservation ends up as DEFAULT, while an ACTIVE_SHARED one keeps SHARED and loses
            // only REMOVE_ON_IDLE.
            if (reset && shared && r->reservation_state_code == Reservation::ACTIVE) {
                dprintfx(kRes, 0, "RES:%s: Disabling SHARED mode for reservation %s in %s state.\n", fn, id,
                         Reservation::reservation_state(Reservation::ACTIVE));
                ContextLockGuard hold(r, ContextLockGuard::WRITE);
                r->setModeShared(false);
                result = true;
            }
            break;
        // Any other state is filed in no queue, so no timer will move such a reservation on.
        default:
            break;
    }
    bool changed;
    {
        // The block ends the read lock before the mail is built and sent, so the reservation is
        // not locked during that work.
        ContextLockGuard hold(r, ContextLockGuard::READ);
        changed = r->mode != old_mode;
    }
    if (changed) modeResetMail(r, old_mode);
    // Comes last, when the reservation is filed and its mode is settled.
    bind_orphans(r);
    return result;
}

void sendReservationData(cmReservation *r, std::shared_ptr<StoreWait> wait) {
    // The stored machine is preferred, and the host name is looked up only without one. If neither
    // gives a machine, nothing is queued, and wait is let go without reaching a transaction.
    ZvMachine *m = r->schedd_machine ? r->schedd_machine : Machine::get_machine(r->schedd_host.c_str());
    if (!m) return;
    m->queueTransaction("schedd", 0, new ChangeReservationOutboundTransaction(r, std::move(wait)),
                        SOCKET_STREAM);
}

void sendReservationRemoveOrder(cmReservation *r) {
    ZvMachine *m = r->schedd_machine ? r->schedd_machine : Machine::get_machine(r->schedd_host.c_str());
    if (!m) return;
    m->queueTransaction("schedd", 0, new RemoveReservationOutboundTransaction(r), SOCKET_STREAM);
}

bool routeReservation(ZvStream &out, cmReservation *r) {
    MemoryEncoder enc(out);
    bool ok;
    {
        // The lock covers only the encoding. Writing to the stream may take long with a slow peer,
        // so it is done after the lock is released.
        ContextLockGuard hold(r, ContextLockGuard::READ);
        Element *e = r;
        ok = enc.route(e);
    }
    // Writing comes first in the condition, so what was encoded is sent even if the encoding
    // failed; the answer is true only if both worked.
    return enc.writeTo(out) && ok;
}

bool fromUpSchedd(ZvMachine *zm, const char *what) {
    // A null machine and one of another type both give null here and are refused like a daemon
    // that is down.
    cmMachine *m = dynamic_cast<cmMachine *>(zm);
    bool up = false;
    if (m) {
        // The state is read under the machine's lock and copied out. The answer holds for that
        // moment, and the daemon may go down right after.
        m->machineReadLock(__func__);
        up = m->scheddUp();
        m->machineUnlock(__func__);
    }
    if (!up)
        dprintfx(D_ALWAYS, 0, "%s: %s is not a job queue daemon that is up; refused.\n", what,
                 zm ? zm->name().c_str() : "an unknown machine");
    return up;
}
