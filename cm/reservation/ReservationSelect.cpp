/*
 * Rates machines for a reservation period and picks which ones to reserve. A gather call refills a
 * file-wide list with the machines rated high enough and sorts it by preference. Selection by
 * count and selection for a step both read that list, so they need a gather for the same period
 * first. Selection by host list asks each named machine directly and leaves the list alone, except
 * for the single entry "all", which gathers by itself. Results are plain machine pointers put in
 * the caller's vector.
 */
#include "ReservationSelect.h"

#include <algorithm>
#include <cstring>

#include "cm.h"
#include "cmMachine.h"
#include "cmReservation.h"
#include "cmStep.h"
#include "log/dprintf.h"
#include "machine/ServerPath.h"
#include "sched/Accumulator.h"
#include "sched/Hard.h"

namespace {
const unsigned long long kRes = D_RESERVATION;
// Result of the latest gather, in order of preference. It stays as it is until the next gather
// overwrites it, so a selection is only as current as that call.
std::vector<cmMachine *> res_serverpath;

// Already reserved by the reservation being changed first, then the freest, the earliest end of
// running steps, the higher MACHPRIO, the name.
bool preferred(const cmMachine *a, const cmMachine *b) {
    // Each key decides only when the ones before it are equal: a machine with already_reserved 1
    // and RESprio 5 comes before one with 0 and 90. Putting already_reserved first makes a changed
    // reservation tend to keep the machines it has. The name comes last, to give equal machines a
    // repeatable order.
    if (a->already_reserved != b->already_reserved) return a->already_reserved > b->already_reserved;
    if (a->RESprio != b->RESprio) return a->RESprio > b->RESprio;
    if (a->latest_end_time != b->latest_end_time) return a->latest_end_time < b->latest_end_time;
    if (a->machprio != b->machprio) return a->machprio > b->machprio;
    return strcmp(a->name().c_str(), b->name().c_str()) < 0;
}
}  // namespace

// Hands out the live list, not a copy: the next gather changes what the reference shows.
const std::vector<cmMachine *> &RESserverpath() { return res_serverpath; }

int gatherMachinesAvailableForReservation(long long begin, long long end, cmReservation *existing, int who) {
    dprintfx(kRes, 0,
             "RES: gatherMachinesAvailableForReservation: who_can_reserve = %d, begin_time = %lld, end_time "
             "= %lld\n",
             who, begin, end);
    res_serverpath.clear();
    for (cmMachine *m : cm::thecm->serverPath().inOrder()) {
        int rc = m->availableForReservation(begin, end, existing, who);
        // who is a threshold on the rating: with who = 1, a machine rated 1 or 2 goes in and one
        // rated 0 stays out.
        if (rc >= who) {
            res_serverpath.push_back(m);
            dprintfx(kRes, 0,
                     "RES: gatherMachinesAvailableForReservation: Machine %s(index=%d) has been enqueued to "
                     "RESserverpath(count=%d). rc = %d.\n",
                     m->name().c_str(), m->index, static_cast<int>(res_serverpath.size()), rc);
        }
    }
    // Sorting has to come before any selection by count, which simply takes the front of the list.
    std::stable_sort(res_serverpath.begin(), res_serverpath.end(), preferred);
    for (cmMachine *m : res_serverpath)
        dprintfx(kRes, 0,
                 "RES: gatherMachinesAvailableForReservation: %s index=%d already_reserved=%d RESprio=%d "
                 "latest_end_time=%d machprio=%f\n",
                 m->name().c_str(), m->index, m->already_reserved, m->RESprio, m->latest_end_time,
                 static_cast<double>(m->machprio));
    dprintfx(kRes, 0, "RES: gatherMachinesAvailableForReservation: RESserverpath.count() = %d\n",
             static_cast<int>(res_serverpath.size()));
    return static_cast<int>(res_serverpath.size());
}

// With 5 machines gathered, n = 3 gives entries 0 to 2, the three most preferred; n = 6 gives
// false and leaves out empty, never a partial choice.
bool selectMachinesForReservation(int n, std::vector<cmMachine *> &out) {
    out.clear();
    if (static_cast<int>(res_serverpath.size()) < n) {
        dprintfx(
            kRes, 0,
            "RES: selectMachinesForReservation: %d machines are available for reservation but %d have been "
            "requested.\n",
            static_cast<int>(res_serverpath.size()), n);
        return false;
    }
    for (int i = 0; i < n; i++) {
        out.push_back(res_serverpath[i]);
        dprintfx(
            kRes, 0,
            "RES: selectMachinesForReservation: %s has been selected as one of the %d machines to reserve.\n",
            res_serverpath[i]->name().c_str(), n);
    }
    return true;
}

bool selectMachinesForReservation(const std::vector<string> &hostlist, int &rc, long long begin,
                                  long long end, cmReservation *existing, int who, int allowed,
                                  std::vector<cmMachine *> &out) {
    out.clear();
    // Stays 0 unless a named host is refused. It can be non-zero on success too, when the refusals
    // were within allowed.
    rc = 0;
    dprintfx(kRes, 0,
             "RES: selectMachinesForReservation: who_can_reserve = %d, begin_time = %lld, end_time = %lld\n",
             who, begin, end);
    if (existing)
        dprintfx(kRes, 0, "RES: selectMachinesForReservation: existing_res->reservation_id = %s\n",
                 existing->reservation_id.c_str());
    // "all" has this meaning only as the sole entry; next to other names it is looked up as a host
    // name.
    if (hostlist.size() == 1 && hostlist[0] == "all") {
        dprintfx(
            kRes, 0,
            "RES: selectMachinesForReservation: All available machines are requested: %d machines are on the "
            "serverpath.\n",
            static_cast<int>(cm::thecm->serverPath().inOrder().size()));
        // This branch rebuilds the shared list, and neither allowed nor rc plays a part: one free
        // machine is enough for success.
        int n = gatherMachinesAvailableForReservation(begin, end, existing, who);
        dprintfx(kRes, 0, "RES: selectMachinesForReservation: %d machines are currently available.\n", n);
        if (n <= 0) return false;
        out = res_serverpath;
        return true;
    }
    dprintfx(kRes, 0,
             "RES: selectMachinesForReservation: %d machine name(s) are in the specified hostlist.\n",
             static_cast<int>(hostlist.size()));
    for (const string &h : hostlist) {
        cmMachine *m = cmMachine::find(h.c_str());
        if (!m) {
            rc = -11;
            dprintfx(
                kRes, 0,
                "RES: selectMachinesForReservation: %s in the specified hostlist is not found in the Zelvane "
                "cluster.\n",
                h.c_str());
            // With nothing allowed to be missing, one unknown host already decides the outcome, so
            // the rest are not looked up.
            if (allowed == 0) break;
            continue;
        }
        int a = m->availableForReservation(begin, end, existing, who);
        if (a < who) {
            rc = a == RES_NOT_PERMITTED ? -12 : -13;
            dprintfx(kRes, 0,
                     "RES: selectMachinesForReservation: %s in the specified hostlist is not available for "
                     "reservation.\n",
                     h.c_str());
            break;
        }
        if (std::find(out.begin(), out.end(), m) == out.end()) out.push_back(m);
        dprintfx(kRes, 0, "RES: selectMachinesForReservation: %s has been selected.\n", h.c_str());
    }
    // Counts every entry that put no machine in out, including those not reached after a break.
    // Three hosts with one unknown and allowed = 1 give 3 - 2 = 1, which passes with rc still -11;
    // with allowed = 0 the same list fails and out is emptied.
    int unavailable = static_cast<int>(hostlist.size()) - static_cast<int>(out.size());
    if (unavailable <= allowed) {
        dprintfx(kRes, 0,
                 "RES: selectMachinesForReservation: Enough machines are available: %d machine(s) from the "
                 "specified "
                 "hostlist have been selected. %d not available (%d allowed).\n",
                 static_cast<int>(out.size()), unavailable, allowed);
        return true;
    }
    dprintfx(
        D_ALWAYS, 0,
        "RES: selectMachinesForReservation: Not enough machines are available: %d machines in the specified "
        "hostlist are not available (%d allowed).\n",
        unavailable, allowed);
    out.clear();
    return false;
}

bool selectMachinesForReservation(cmStep *s, std::vector<cmMachine *> &out) {
    out.clear();
    const string sid = s->id();
    dprintfx(kRes, 0, "RES: selectMachinesForReservation: call create_vector_map for step %s\n", sid.c_str());
    // Any scheduler that is not a Hard gives null here; acc then stays null and the step counts as
    // not placeable.
    Hard *hard = cm::thecm ? dynamic_cast<Hard *>(cm::thecm->getScheduler()) : nullptr;
    Accumulator *acc = nullptr;
    if (hard) {
        hard->create_vector_map(s);
        // The scheduler gets a copy of the gathered machines for this one call; it is emptied
        // again right after, so that the list does not linger in the scheduler.
        hard->RESserverpath = res_serverpath;
        acc = hard->schedule_step(s, 1);
        hard->RESserverpath.clear();
    }
    if (!acc) {
        dprintfx(kRes, 0, "RES: selectMachinesForReservation: step %s can not be scheduled.\n", sid.c_str());
        return false;
    }
    for (size_t i = 0; i < acc->run_list.size(); i++) {
        for (auto &a : acc->run_list[i]) {
            if (!a || !a->machine) continue;
            // One machine may serve several nodes: it is reserved once.
            if (std::find(out.begin(), out.end(), a->machine) == out.end()) out.push_back(a->machine);
            dprintfx(kRes, 0, "RES: selectMachinesForReservation: %s has been selected for Node %d.\n",
                     a->machine->name().c_str(), static_cast<int>(i));
        }
    }
    dprintfx(kRes, 0, "RES: selectMachinesForReservation: %d nodes have been selected to run step %s.\n",
             static_cast<int>(out.size()), sid.c_str());
    // The accumulator belongs to this function and is deleted only after the last read of its
    // run_list. An accumulator that named no machine still ends in false.
    delete acc;
    return !out.empty();
}
