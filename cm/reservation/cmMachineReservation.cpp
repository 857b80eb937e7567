// The machine's side of advance reservations: the reservations that hold it, the active one and
// the next setup, the overlap and availability tests, and its readiness at setup.
#include <algorithm>
#include <cstring>
#include <ctime>

#include "cmMachine.h"
#include "cmReservation.h"
#include "cmStep.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "log/dprintf.h"
#include "model/job/StepVars.h"
#include "model/machine/ResourceAmountTime.h"
#include "thread/ZvClock.h"

namespace {
const unsigned long long kRes = D_RESERVATION;

// Orders reservation_path by start time, with the id breaking ties so that two reservations
// starting together keep one fixed order. addReservation applies it only at insertion: a
// start_time changed while the reservation is in the path does not move it.
bool byStart(const cmReservation *a, const cmReservation *b) {
    if (a->start_time != b->start_time) return a->start_time < b->start_time;
    return strcmp(a->reservation_id.c_str(), b->reservation_id.c_str()) < 0;
}

// Log text for a time held in an int. 0x7fffffff is what resetReservationValues stores when no
// further setup is due, so it prints as INT_MAX and not as a date. ctime_r ends its text with a
// newline, which is cut off to keep the log entry on one line.
string whenText(int t) {
    if (t == 0x7fffffff) return string("INT_MAX");
    time_t tt = t;
    char buf[64];
    ctime_r(&tt, buf);
    size_t n = strlen(buf);
    if (n && buf[n - 1] == '\n') buf[n - 1] = 0;
    return string(buf);
}
}  // namespace

// Files the reservation in start order and takes one reference for the path, which
// removeReservation gives back. Adding it twice only logs: no second entry and no second
// reference. It takes the machine's lock itself; cmReservation::addMachine calls it after letting
// go of the reservation's own lock.
void cmMachine::addReservation(cmReservation *r) {
    if (!r) {
        dprintfx(kRes, 0, "RES: cmMachine::addReservation: machine %s: cm_res==NULL\n", name().c_str());
        return;
    }
    machineLock(__func__);
    if (std::find(reservation_path.begin(), reservation_path.end(), r) != reservation_path.end()) {
        dprintfx(kRes | D_QUEUE, 0,
                 "RES: ATTENTION: cmMachine::addReservation: reservation %s is already enqueued to "
                 "reservation_path of machine %s.\n",
                 r->reservation_id.c_str(), name().c_str());
    } else {
        r->get_ref("cmMachine::reservation_path");
        // The search needs a path already sorted by byStart. With entries starting at 100 and 300,
        // one starting at 200 goes between them.
        reservation_path.insert(
            std::upper_bound(reservation_path.begin(), reservation_path.end(), r, byStart), r);
        dprintfx(kRes | D_QUEUE, 0,
                 "RES: cmMachine::addReservation: reservation %s has been enqueued to reservation_path of "
                 "machine %s(%s).\n",
                 r->reservation_id.c_str(), name().c_str(), "OK");
        // The new entry may now be first or second in the path, the two places the cached values
        // are taken from.
        resetReservationValues();
    }
    machineUnlock(__func__);
}

void cmMachine::removeReservation(cmReservation *r) {
    if (!r) {
        dprintfx(kRes, 0, "RES: cmMachine::removeReservation: machine %s: cm_res==NULL\n", name().c_str());
        return;
    }
    machineLock(__func__);
    auto it = std::find(reservation_path.begin(), reservation_path.end(), r);
    // Carried past the unlock so that the reference is given back only if the path really held
    // one; a reservation that was not listed keeps its count.
    bool was = it != reservation_path.end();
    if (!was) {
        dprintfx(kRes | D_QUEUE, 0,
                 "RES: ATTENTION: cmMachine::removeReservation: reservation %s is not enqueued to "
                 "reservation_path of machine %s.\n",
                 r->reservation_id.c_str(), name().c_str());
    } else {
        reservation_path.erase(it);
        dprintfx(
            kRes | D_QUEUE, 0,
            "RES: cmMachine::removeReservation: reservation %s has been dequeued from reservation_path of "
            "machine %s(%s).\n",
            r->reservation_id.c_str(), name().c_str(), "OK");
        resetReservationValues();
    }
    machineUnlock(__func__);
    // The path's reference goes after the machine's lock: it may be the last one.
    if (was) r->rel_ref("cmMachine::reservation_path");
}

// Recomputes the cached active id and next setup time from the first two entries; callers hold the
// machine's lock. A first entry in any state but WAITING counts as active, SETUP included. With R1
// waiting (setup at 3000) and R2 (setup at 5000) the result is no active one and 3000; once R1
// leaves WAITING it is R1 and 5000. It has to run again after a change of the path or of a state.
void cmMachine::resetReservationValues() {
    if (reservation_path.empty()) {
        _active_reservation = "";
        _next_reservation_setup_begin_time = 0x7fffffff;
        dprintfx(kRes, 0, "RES: cmMachine::resetReservationValues: There is no reservation on machine %s.\n",
                 name().c_str());
    } else if (reservation_path[0]->reservation_state_code == Reservation::WAITING) {
        _active_reservation = "";
        _next_reservation_setup_begin_time = reservation_path[0]->setup_begin_time;
        dprintfx(kRes, 0,
                 "RES: cmMachine::resetReservationValues: reservation %s is not active on machine %s.\n",
                 reservation_path[0]->reservation_id.c_str(), name().c_str());
    } else {
        _active_reservation = reservation_path[0]->reservation_id;
        dprintfx(kRes, 0, "RES: cmMachine::resetReservationValues: reservation %s is active on machine %s.\n",
                 _active_reservation.c_str(), name().c_str());
        if (reservation_path.size() > 1) {
            _next_reservation_setup_begin_time = reservation_path[1]->setup_begin_time;
            dprintfx(
                kRes, 0,
                "RES: cmMachine::resetReservationValues: reservation %s is the second reservation on machine "
                "%s.\n",
                reservation_path[1]->reservation_id.c_str(), name().c_str());
        } else {
            _next_reservation_setup_begin_time = 0x7fffffff;
            dprintfx(kRes, 0, "RES: resetReservationValues: Only 1 reservation is found on machine %s.\n",
                     name().c_str());
        }
    }
    dprintfx(kRes, 0,
             "RES: cmMachine::resetReservationValues: machine %s: _active_reservation=%s, "
             "_next_reservation_setup_begin_time=%s\n",
             name().c_str(), _active_reservation.c_str(),
             whenText(_next_reservation_setup_begin_time).c_str());
}

// Returns the first reservation whose period meets the interval, or null. Both ends are half-open:
// against a period of 100 to 200, the interval 50 to 100 stops at the first test and 200 to 300
// passes the second, so neither overlaps, while 150 to 250 does. The reservation given as except
// is passed over, so that a change to it is not blocked by its own old period.
cmReservation *cmMachine::overlapWithReservation(long long begin, long long end,
                                                 cmReservation *except) const {
    for (cmReservation *r : reservation_path) {
        if (r == except) continue;
        long long b = r->periodBegin(), e = r->periodEnd();
        // Ending the search here relies on the path's start order: the entries after this one
        // begin no earlier.
        if (end <= b) {
            dprintfx(kRes, 0, "RES: %s: end_time %lld is before begin time %lld of reservation %s.\n",
                     __func__, end, b, r->reservation_id.c_str());
            return nullptr;
        }
        if (begin < e) {
            dprintfx(kRes, 0, "RES: %s: interval (%lld,%lld) overlaps with reservation %s (%lld,%lld).\n",
                     __func__, begin, end, r->reservation_id.c_str(), b, e);
            return r;
        }
        dprintfx(kRes, 0, "RES: %s: start_time %lld is beyond end time %lld of reservation %s.\n", __func__,
                 begin, e, r->reservation_id.c_str());
    }
    return nullptr;
}

// Takes "now" from the virtual space being planned, so that a start considered for a later time is
// tested at that time; the clock is used when the space has no time set.
bool cmMachine::overlapWithReservation(cmStep *s, int extra) const {
    if (reservation_path.empty()) return false;
    int now = ResourceAmountTime::timeAt(ResourceAmountTime::currentVirtualSpace);
    if (now == ResourceAmountTime::NO_TIME) now = static_cast<int>(ZvClock::seconds());
    return overlapWithReservationAt(s, extra, now);
}

// Tells whether the step, run from now to its end plus extra, would enter a reservation that is in
// its way. The step's own reservation and those in state ACTIVE_SHARED are not in its way.
bool cmMachine::overlapWithReservationAt(cmStep *s, int extra, int now) const {
    if (reservation_path.empty()) return false;
    long long end;
    StepVars *sv = s->stepVars();
    // A step already running keeps the end it was given; for others the end is counted from now
    // with the wall clock limit.
    if (s->expected_end_time != 0 && s->isRunningLike() && s->expected_end_time < 0x7fffffff) {
        end = s->expected_end_time;
    } else {
        // A step with no limit runs to no end the negotiator knows: it runs into every reservation.
        long long limit = sv ? sv->wallClockLimit : -1;
        end = limit < 0 ? 0x7fffffffLL : static_cast<long long>(now) + limit;
    }
    end += extra;
    // Keeps the end inside the int range of the reservation times. With now at 2147480000, a limit
    // of 3600 and an extra of 100, the sum 2147483700 is cut to 2147483647.
    if (end < now || end > 0x7fffffffLL) end = 0x7fffffffLL;
    cmReservation *own = nullptr;
    for (cmReservation *r : reservation_path)
        if (!s->reservation_id.empty() && r->reservation_id == s->reservation_id) own = r;
    cmReservation *r = overlapWithReservation(now, end, own);
    const unsigned long long kCycle = D_NEGOTIATE | kRes;
    // overlapWithReservation stops at its first hit, so a shared one could hide a later
    // reservation that does block. Each pass looks behind r for the next overlapping entry other
    // than own, and the loop ends on one that is not shared or on none.
    while (r && r->reservation_state_code == Reservation::ACTIVE_SHARED) {
        dprintfx(kCycle, 0, "%s: Step %s overlaps with reservation %s, but the reservation is SHARED.\n",
                 __func__, s->id().c_str(), r->reservation_id.c_str());
        // Later reservations of the machine may still be in the way.
        cmReservation *next = nullptr;
        bool after = false;
        for (cmReservation *q : reservation_path) {
            if (q == r) {
                after = true;
                continue;
            }
            if (after && q != own && !next) {
                long long b = q->periodBegin(), e = q->periodEnd();
                if (end <= b) break;
                if (now < e) next = q;
            }
        }
        r = next;
    }
    if (!r) return false;
    dprintfx(kCycle, 0, "%s: Step %s would overlap with Reservation %s\n", __func__, s->id().c_str(),
             r->reservation_id.c_str());
    return true;
}

// Latest expected end among the running steps, also left in latest_end_time, which each call
// starts again from 0. Steps bound to res are not counted, and subset 1 also leaves out
// preemptable steps. 0 means that nothing counted is running, which passes as free for a begin
// time of 0 or later.
int cmMachine::runningStepsEndtime(int subset, cmReservation *res) {
    latest_end_time = 0;
    if (running_steps.empty()) {
        dprintfx(
            kRes, 0,
            "RES: cmMachine::runningStepsEndtime: machine %s: There are no running steps on this machine.\n",
            name().c_str());
        return 0;
    }
    for (cmStep *s : running_steps) {
        if (res && s->reservation_id == res->reservation_id) continue;
        if (subset == 1 && s->preemptable) continue;
        long long e = s->expected_end_time;
        // Ends beyond the int range are cut to 0x7fffffff, so they still compare as later than a
        // normal begin time.
        if (e > latest_end_time) latest_end_time = e > 0x7fffffff ? 0x7fffffff : static_cast<int>(e);
    }
    dprintfx(kRes, 0, "RES: cmMachine::runningStepsEndtime: machine %s: subset = %d latest_end_time = %d\n",
             name().c_str(), subset, latest_end_time);
    return latest_end_time;
}

// Tests in a fixed order: permission, other reservations, then running steps; the first obstacle
// decides the code. The code is returned and also kept in RESprio. The machine's lock is held
// throughout, so the path and the running steps belong to the same moment.
int cmMachine::availableForReservation(long long begin, long long end, cmReservation *existing,
                                       int who_can_reserve) {
    if (existing)
        dprintfx(kRes, 0, "RES: cmMachine::availableForReservation: existing_res=%s\n",
                 existing->reservation_id.c_str());
    machineLock(__func__);
    RESprio = RES_NOT_PERMITTED;
    // The mark is reset on every test, so a mark from an earlier change orders nothing later.
    already_reserved = existing && existing->holdsIndex(index) ? 1 : 0;
    int rc;
    if (!reservation_permitted()) {
        dprintfx(kRes, 0,
                 "RES: cmMachine::availableForReservation: machine %s: reservation_permitted=False\n",
                 name().c_str());
        rc = RES_NOT_PERMITTED;
    } else if (overlapWithReservation(begin, end, existing)) {
        rc = RES_RESERVED;
    } else if (runningStepsEndtime(0, existing) <= begin) {
        rc = RES_FREE;
    } else {
        ZvCluster *c = ZvConfig::this_cluster;
        // An administrator under "high" priority may reserve over steps that can be preempted.
        // With a preemptable step ending at 900, another ending at 500 and begin at 600, the first
        // test fails (900 > 600) but subset 1 gives 500, so the answer is RES_ADMIN_ONLY. The
        // subset call also overwrites latest_end_time.
        if (who_can_reserve == RES_ADMIN_ONLY && c &&
            strcasecmp(c->reservation_priority.c_str(), "high") == 0 &&
            runningStepsEndtime(1, existing) <= begin) {
            dprintfx(kRes, 0,
                     "RES: cmMachine::availableForReservation: machine %s: machine can be reserved by ZV "
                     "admin only.\n",
                     name().c_str());
            rc = RES_ADMIN_ONLY;
        } else {
            dprintfx(
                kRes, 0,
                "RES: cmMachine::availableForReservation: machine %s: the time period overlaps with running "
                "steps.\n",
                name().c_str());
            rc = RES_STEPS_RUNNING;
        }
    }
    RESprio = rc;
    machineUnlock(__func__);
    return rc;
}

// Takes the machine's lock itself, unlike prepareForReservationUse, which is called with it held.
bool cmMachine::runningBoundSteps(const string &id) {
    machineLock(__func__);
    bool found = false;
    if (running_steps.empty())
        dprintfx(
            kRes, 0,
            "RES: cmMachine::runningBoundSteps: machine %s: There are no running steps on this machine.\n",
            name().c_str());
    for (cmStep *s : running_steps) {
        if (s->reservation_id == id) {
            dprintfx(kRes, 0,
                     "RES: cmMachine::runningBoundSteps: Step %s bound to %s is running on machine %s.\n",
                     s->id().c_str(), id.c_str(), name().c_str());
            found = true;
            break;
        }
    }
    if (!found && !running_steps.empty())
        dprintfx(kRes, 0,
                 "RES: cmMachine::runningBoundSteps: No steps bound to %s is running on machine %s.\n",
                 id.c_str(), name().c_str());
    machineUnlock(__func__);
    return found;
}

// Called at setup under the machine's lock. A startd that cannot take work decides the code first;
// the running steps are looked at only when its state is none of those named here.
int cmMachine::prepareForReservationUse() {
    if (!startd_runs_here()) {
        dprintfx(kRes, 0, "RES: %s: Startd is not configured to run on machine %s.\n", __func__,
                 name().c_str());
        return RES_NO_STARTD;
    }
    const string &st = startd_state();
    if (st == "Down") {
        dprintfx(kRes, 0, "RES: %s: Startd is down on machine %s.\n", __func__, name().c_str());
        return RES_NO_STARTD;
    }
    if (st == "Suspend") {
        dprintfx(kRes, 0, "RES: %s: Startd is in suspend state on machine %s.\n", __func__, name().c_str());
        return RES_SUSPEND;
    }
    if (st == "Flush") {
        dprintfx(kRes, 0, "RES: %s: Startd is flushed on machine %s.\n", __func__, name().c_str());
        return RES_FLUSH;
    }
    if (st == "Drain" || st == "Draining" || st == "Drained") {
        dprintfx(kRes, 0, "RES: %s: Startd is draining or drained on machine %s.\n", __func__,
                 name().c_str());
        return RES_DRAIN;
    }
    int rc = RES_AVAILABLE;
    // Only steps that are bound to no reservation and cannot be preempted make the machine
    // unavailable; preemptable ones are left to preemptStepsInTheWay. The loop goes on after a hit
    // so that each such step is logged.
    for (cmStep *s : running_steps) {
        if (s->reservation_id.empty() && !s->preemptable) {
            dprintfx(kRes, 0, "RES: %s: Machine %s is running nonpreemptable step %s.\n", __func__,
                     name().c_str(), s->id().c_str());
            rc = RES_NONPREEMPTABLE;
        }
    }
    if (rc == RES_AVAILABLE)
        dprintfx(kRes, 0, "RES: %s: Machine %s is available for use by a reservation.\n", __func__,
                 name().c_str());
    return rc;
}

// The pointer leads to the list behind reservation_ids(), which is cleared and refilled here, so a
// caller that keeps the ids must copy them. The order is that of the path, earliest start first.
Vector<string> *cmMachine::get_reservation_list() {
    Vector<string> &ids = reservation_ids();
    ids.clear();
    for (cmReservation *r : reservation_path) ids.insert(r->reservation_id);
    return &ids;
}
