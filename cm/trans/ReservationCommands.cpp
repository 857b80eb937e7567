#include "ReservationCommands.h"

#include <chrono>
#include <ctime>
#include <string>

#include "GroupRec.h"
#include "LimitRec.h"
#include "UserRec.h"
#include "cm.h"
#include "cmMachine.h"
#include "cmStep.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "config/ZvMachineConfig.h"
#include "fwork/TransStream.h"
#include "log/dprintf.h"
#include "machine/ServerPath.h"
#include "model/core/ContextLockGuard.h"
#include "model/job/Job.h"
#include "model/machine/Machine.h"
#include "model/request/ZvMakeReservationParms.h"
#include "model/request/ZvRemoveReservationParms.h"
#include "reservation/ReservationQueues.h"
#include "reservation/ReservationSelect.h"
#include "reservation/StepBinding.h"
#include "reservation/cmReservation.h"
#include "sched/StepLock.h"
#include "stream/ZvStream.h"
#include "thread/Thread.h"
#include "thread/ZvClock.h"
#include "trans/ChangeReservationOutboundTransaction.h"
#include "trans/ReservationSyncInboundTransaction.h"

namespace {
const unsigned long long kRes = D_RESERVATION;
// How long a remove request waits for the daemons to hold the cancelled copies.
const int kRemoveStoreWait = 30;

// How long after its start a negotiator takes a lack of machines for reports not yet in.
const int kReportsSeconds = 15;

void copyList(std::vector<string> &to, const Vector<string> &from) {
    for (int i = 0; i < from.size(); i++) to.push_back(from[i]);
}

// Shortly after the start, machine reports may not be in: a named host whose execute node has
// not reported yet, no execute node reported at all (a request by count or by step), or fewer
// than a count asks for while configured ones that could make it up have still to report. A
// request that finds too few machines then may only be early. A report counts as in once the
// serverpath has taken its machine: until its update thread joins it there, a selection does not
// see it. Called under the serverpath lock the selection held.
bool reportsPending(const std::vector<string> *hosts, int count, std::string &which) {
    cm *c = cm::thecm;
    if (!c || ZvClock::seconds() - c->start_time >= kReportsSeconds) return false;
    auto unheard = [](cmMachine *m) {
        ZvMachineConfig *mc = m->isCurrent() ? ZvConfig::machine(m->name().c_str()) : nullptr;
        if (!mc || !mc->startd_runs_here) return false;
        m->machineReadLock("reportsPending");
        bool seen =
            m->has(cmMachine::STARTD_SEEN) && (m->onServerPath() || !m->has(cmMachine::SERVERPATH_CHANGE));
        m->machineUnlock("reportsPending");
        return !seen;
    };
    if (hosts) {
        for (const string &h : *hosts) {
            cmMachine *m = cmMachine::find(h.c_str());
            if (m && unheard(m)) {
                which = h.c_str();
                return true;
            }
        }
        return false;
    }
    SimpleVector<ZvMachine *> all;
    Machine::machineList(all);
    int heard = 0, waiting = 0;
    for (int i = 0; i < all.size(); i++) {
        cmMachine *m = dynamic_cast<cmMachine *>(all[i]);
        ZvMachineConfig *mc = m && m->isCurrent() ? ZvConfig::machine(m->name().c_str()) : nullptr;
        if (!mc || !mc->startd_runs_here) continue;
        if (unheard(m))
            waiting++;
        else
            heard++;
    }
    if (heard == 0) {
        which = "any execute node";
        return true;
    }
    // Compared with the configured nodes still to report, never a fixed number: one node that
    // has reported is all a one-node cluster will ever have.
    if (waiting > 0 && count > heard && count <= heard + waiting) {
        which = std::to_string(waiting) + " of the " + std::to_string(heard + waiting) + " execute nodes, " +
                std::to_string(count) + " asked for";
        return true;
    }
    return false;
}
}  // namespace

bool reservationsSupported(const char *what) {
    ZvCluster *c = ZvConfig::this_cluster;
    if (c && c->schedulerType() == BACKFILL) return true;
    dprintfx(D_ALWAYS, 0, "RES: %s: %s: Advance Reservation does not support the %s scheduler.\n", what,
             Reservation::rc_text(-14), enum_to_string(c ? c->schedulerType() : ZV_DEFAULT));
    return false;
}

void answerReservationRequest(ZvStream &s, int code, const std::vector<std::string> &skipped) {
    s.encode();
    bool ok = s.route(code);
    if (ok && !skipped.empty()) {
        int n = static_cast<int>(skipped.size());
        ok = s.route(n);
        for (const std::string &line : skipped) {
            string text(line.c_str());
            ok = ok && s.route(text);
        }
    }
    if (ok) s.endofrecord(true);
}

string reservationDateText(long long t) {
    time_t tt = static_cast<time_t>(t);
    char buf[64];
    ctime_r(&tt, buf);
    return string(buf);
}

namespace {
// The step's binding moved to r by the re-queue sequence (only: from any reservation it was bound
// to), and its job queue daemon told.
void rebind(cmStep *s, cmReservation *r, bool only, const char *who) {
    const char *fn = "void bindForReservation(cmStep*, cmReservation*, const char*)";
    steplock::lock(s, fn);
    bool done = requeue_step(
        s,
        [&] {
            if (only)
                unbind_step(s);
            else
                s->requested_reservation_id = "";
            s->reservation_id = r->reservation_id;
        },
        who);
    if (done) sendJobBindInfo(s);
    steplock::unlock(s, fn);
}
}  // namespace

void bindForReservation(cmStep *step, cmReservation *r, const char *who) {
    const char *id = r->reservation_id.c_str();
    if (step->requested_reservation_id != "MAKERES") {
        dprintfx(kRes, 0, "RES: %s: Bind step %s only to reservation %s\n", who, step->id().c_str(), id);
        rebind(step, r, true, who);
        return;
    }
    std::vector<string> ids;
    if (Job *j = step->job()) {
        UiLink<Step> *cur = nullptr;
        for (Step *s = j->getFirstStep(cur); s; s = j->getNextStep(cur)) ids.push_back(s->id());
    }
    for (const string &sid : ids) {
        cmStep *s = cm::thecm->findStepRef(sid);
        if (!s) continue;
        if (s->requested_reservation_id == "MAKERES") {
            dprintfx(kRes, 0, "RES: %s: Bind step %s to reservation %s\n", who, sid.c_str(), id);
            rebind(s, r, false, who);
        }
        s->rel_ref(nullptr);
    }
}

int reservationCountLimit(const char *pre, bool user_kind, const string &name, const LimitRec *rec) {
    if (rec->max_reservations < 0 || rec->max_reservations > rec->cur_total_reservations) return 0;
    dprintfx(D_ALWAYS, 0,
             "%sRESERVATION_%s_LIMIT_EXCEEDED: %s %s, max_reservations = %d, cur_total_reservations = %d\n",
             pre, user_kind ? "USER" : "GROUP", user_kind ? "UserRec" : "GroupRec", name.c_str(),
             rec->max_reservations, rec->cur_total_reservations);
    return user_kind ? -7 : -6;
}

int reservationDurationLimit(const char *pre, bool user_kind, const string &name, const LimitRec *rec,
                             long long duration) {
    if (rec->max_reservation_duration < 0 || rec->max_reservation_duration >= duration) return 0;
    dprintfx(D_ALWAYS, 0,
             "%sRESERVATION_TOO_LONG: The requested duration (%lld seconds) exceeds the "
             "max_reservation_duration (%d "
             "seconds) allowed for %s %s\n",
             pre, duration, rec->max_reservation_duration, user_kind ? "user" : "group", name.c_str());
    return -20;
}

// --- 123 ---

MakeReservationInboundTransaction::~MakeReservationInboundTransaction() {
    if (step)
        step->rel_ref("virtual MakeReservationInboundTransaction::~MakeReservationInboundTransaction()");
    if (cm::thecm) cm::thecm->tapNegotiatorThread();
}

int MakeReservationInboundTransaction::commandFilter() {
    return fromUpSchedd(machine_, "RES: MakeReservationCmd") ? 0 : 1;
}

void MakeReservationInboundTransaction::answer(int code) {
    answerReservationRequest(*stream_, code);
    status_ = 1;
}

void MakeReservationInboundTransaction::encodeMade(cmReservation *r) {
    made_.reset(new MemoryEncoder(*stream_));
    made_->encode();
    int zero = 0;
    bool ok = made_->route(zero);
    {
        ContextLockGuard hold(r, ContextLockGuard::READ);
        Element *e = r;
        ok = ok && made_->route(e);
    }
    if (!ok) made_.reset();
}

int MakeReservationInboundTransaction::do_command() {
    dprintfx(D_ALWAYS, 0, "RES: Got MakeReservationCmd from Schedd\n");
    if (!reservationsSupported("MakeReservationCmd")) {
        stream_->skiprecord();
        answer(-14);
        return status_;
    }
    if (receiveRequestfromSchedd() != 0) {
        dprintfx(D_ALWAYS, 0, "RES: MakeReservationCmd: receiveRequestfromSchedd failed.\n");
        answer(-5);
        return status_;
    }
    cm *c = cm::thecm;
    // The machines are walked in serverpath's order: its lock comes before "Update Queues".
    ServerPath &sp = c->serverPath();
    sp.readLock("MakeReservationCmd");
    c->lockQueues("MakeReservationCmd");
    if (checkRequest() == 0 && checkLimits() == 0 && selectMachines() == 0) makeReservation();
    if (return_code != 0) {
        if (already_created) {
            dprintfx(D_ALWAYS, 0, "RES: MakeReservationCmd: reservation %s is already created.\n",
                     reservation_id.c_str());
            return_code = 0;
        } else {
            dprintfx(D_ALWAYS, 0,
                     "RES: MakeReservationCmd: failed to create reservation %s: reason code = %d(%s).\n",
                     reservation_id.c_str(), return_code, Reservation::rc_text(return_code));
        }
    }
    // Told under the locks the selection held: a report taken in since cannot make it look final.
    std::string unheard;
    bool early = notReadyYet(unheard);
    sp.unlock("MakeReservationCmd");
    c->unlockQueues("MakeReservationCmd");
    if (early) {
        // Not a lack of resources yet: not taken, and the daemon asks again.
        dprintfx(D_ALWAYS, 0,
                 "RES: MakeReservationCmd: not ready (not reported since the start: %s); reservation %s "
                 "is not made yet.\n",
                 unheard.c_str(), reservation_id.c_str());
        answer(TransStream::REFUSAL);
        return status_;
    }
    // Written with no lock held: a daemon that stops reading holds up only this connection.
    if (return_code == 0 && made_) {
        stream_->encode();
        if (made_->writeTo(*stream_)) stream_->endofrecord(true);
        status_ = 1;
    } else {
        // A made reservation whose copy could not be encoded is answered as not made here; the
        // daemon's retry finds it held and takes its copy then.
        answer(return_code == 0 ? -3 : return_code);
    }
    return status_;
}

bool MakeReservationInboundTransaction::notReadyYet(std::string &which) {
    bool by_machines = reserve_by == 4 || reserve_by == 6 || reserve_by == 9;
    if (!by_machines || (return_code != -11 && return_code != -12 && return_code != -13)) return false;
    return reportsPending(reserve_by == 6 ? &node_list : nullptr, reserve_by == 4 ? number_of_nodes : 0,
                          which);
}

int MakeReservationInboundTransaction::receiveRequestfromSchedd() {
    stream_->decode();
    Element *e = nullptr;
    bool ok = Element::route_decode(*stream_, e) && e;
    ZvMakeReservationParms *p = ok ? dynamic_cast<ZvMakeReservationParms *>(e) : nullptr;
    if (!p || !stream_->skiprecord()) {
        dprintfx(
            D_ALWAYS, 0,
            "RES: MakeReservationInboundTransaction::receiveRequestfromSchedd: Cannot receive reservation "
            "request.\n");
        if (e) zv_release_element(e);
        return -1;
    }
    start_time = p->start_time;
    duration = p->duration;
    reserve_by = p->reserve_by;
    number_of_nodes = p->number_of_nodes;
    copyList(node_list, p->node_list);
    job_step = p->job_step;
    mode = p->mode;
    copyList(user_list, p->user_list);
    copyList(group_list, p->group_list);
    zv_group = p->zv_group;
    owner = p->owner;
    requester_is_admin = p->requester_is_admin;
    schedd_host = p->schedd_host;
    submit_host = p->submit_host;
    rid = p->rid;
    // The id is built from the sending daemon's own name: a daemon numbers only its own.
    if (machine_) schedd_host = machine_->name();
    reservation_id = string::format("%s.%d.r", schedd_host.c_str(), rid);
    dprintfx(kRes, 0,
             "RES: MakeReservationCmd: MakeReservationInboundTransaction::receiveRequestfromSchedd: Received "
             "request "
             "to make reservation %s\n",
             reservation_id.c_str());
    zv_release_element(p);
    return 0;
}

int MakeReservationInboundTransaction::checkRequest() {
    const char *pre = "RES: MakeReservationInboundTransaction::checkRequest: ";
    return_code = -18;
    if (cmReservation *old = cmReservation::find(reservation_id)) {
        dprintfx(
            D_ALWAYS, 0,
            "%sThe requested reservation ID is duplicate of existing reservation %s: owner=%s, start_time=%s",
            pre, old->reservation_id.c_str(), old->owner.c_str(),
            reservationDateText(old->start_time).c_str());
        // Only the request that made it may be told so again (its daemon retrying after a lost
        // answer): any other request numbered the same is refused, never told it owns this one.
        bool retry;
        {
            ContextLockGuard hold(old, ContextLockGuard::READ);
            retry = old->schedd_host == schedd_host && old->owner == owner && old->start_time == start_time &&
                    old->duration == duration;
        }
        if (retry) {
            encodeMade(old);
            already_created = true;
        } else {
            dprintfx(D_ALWAYS, 0,
                     "%sThe reservation %s is held for another request (owner %s); the request of %s is "
                     "refused.\n",
                     pre, old->reservation_id.c_str(), old->owner.c_str(), owner.c_str());
        }
        old->rel_ref(__PRETTY_FUNCTION__);
        return -18;
    }
    if (start_time <= 0 || duration <= 0) {
        dprintfx(D_ALWAYS, 0, "%sRESERVATION_REQUEST_DATA_NOT_VALID: start_time = %lld, duration = %lld\n",
                 pre, start_time, duration);
        return -18;
    }
    if (static_cast<unsigned int>(mode) > 3) {
        dprintfx(D_ALWAYS, 0, "%sRESERVATION_REQUEST_DATA_NOT_VALID: mode = %d\n", pre, mode);
        return -18;
    }
    if (owner.empty() || zv_group.empty() || schedd_host.empty() || submit_host.empty()) {
        dprintfx(D_ALWAYS, 0,
                 "%sRESERVATION_REQUEST_DATA_NOT_VALID: owner:%s zv_group:%s schedd_host:%s submit_host:%s\n",
                 pre, owner.c_str(), zv_group.c_str(), schedd_host.c_str(), submit_host.c_str());
        return -18;
    }
    if (reserve_by == 4 && number_of_nodes <= 0) {
        dprintfx(D_ALWAYS, 0, "%sRESERVATION_REQUEST_DATA_NOT_VALID: number_of_nodes = %d\n", pre,
                 number_of_nodes);
        return -18;
    }
    if (reserve_by == 6 && node_list.empty()) {
        dprintfx(D_ALWAYS, 0, "%sRESERVATION_REQUEST_DATA_NOT_VALID: node_list.size() = %d\n", pre, 0);
        return -18;
    }
    if (reserve_by == 9 && job_step.empty()) {
        dprintfx(D_ALWAYS, 0, "%sRESERVATION_REQUEST_DATA_NOT_VALID: job_step.length() = %d\n", pre, 0);
        return -18;
    }
    // Times in 64 bits: a period that ends past what the stored record holds is refused.
    if (start_time > 0x7fffffff || start_time + duration > 0x7fffffff) {
        dprintfx(D_ALWAYS, 0, "%sRESERVATION_REQUEST_DATA_NOT_VALID: start_time = %lld, duration = %lld\n",
                 pre, start_time, duration);
        return -18;
    }
    ZvCluster *c = ZvConfig::this_cluster;
    long long now = ZvClock::seconds();
    long long advance = static_cast<long long>(c ? c->reservation_min_advance : 0) * 60;
    long long setup = c ? c->reservation_setup_time : 0;
    if (now < 0 || advance < 0) {
        dprintfx(
            D_ALWAYS, 0,
            "%sRESERVATION_REQUEST_DATA_NOT_VALID: RESERVATION_MIN_ADVANCE_TIME = %lld, current_time = %lld, "
            "start_time = %lld\n",
            pre, advance, now, start_time);
        return -18;
    }
    if (start_time < now + advance || start_time - setup < now) {
        dprintfx(
            D_ALWAYS, 0,
            "%sRESERVATION_TOO_CLOSE: RESERVATION_MIN_ADVANCE_TIME = %lld, RESERVATION_SETUP_TIME = %lld, "
            "current_time = %lld, start_time = %lld\n",
            pre, advance, setup, now, start_time);
        return return_code = -2;
    }
    return return_code = 0;
}

int MakeReservationInboundTransaction::checkLimits() {
    const char *pre = "RES: MakeReservationInboundTransaction::checkLimits: ";
    ZvCluster *c = ZvConfig::this_cluster;
    int max = c ? c->max_reservations : -1;
    if (max >= 0 && cmReservation::cur_total_reservations >= max) {
        dprintfx(D_ALWAYS, 0,
                 "%sRESERVATION_LIMIT_EXCEEDED: MAX_RESERVATIONS = %d, cur_total_reservations = %d\n", pre,
                 max, cmReservation::cur_total_reservations);
        return return_code = -1;
    }
    user_rec = cm::thecm->getUser(owner);
    group_rec = cm::thecm->getGroup(zv_group);
    if ((return_code = reservationCountLimit(pre, true, owner, user_rec)) != 0 ||
        (return_code = reservationCountLimit(pre, false, zv_group, group_rec)) != 0 ||
        (return_code = reservationDurationLimit(pre, true, owner, user_rec, duration)) != 0 ||
        (return_code = reservationDurationLimit(pre, false, zv_group, group_rec, duration)) != 0)
        return return_code;
    if (user_rec->max_reservations < 0 && group_rec->max_reservations < 0) {
        dprintfx(D_ALWAYS, 0,
                 "%sRESERVATION_NO_PERMISSION: UserRec %s, max_reservations = %d; GroupRec %s, "
                 "max_reservations = %d\n",
                 pre, owner.c_str(), user_rec->max_reservations, zv_group.c_str(),
                 group_rec->max_reservations);
        return return_code = -19;
    }
    return return_code = 0;
}

int MakeReservationInboundTransaction::selectMachines() {
    ZvCluster *c = ZvConfig::this_cluster;
    long long begin = start_time - (c ? c->reservation_setup_time : 0);
    long long end = start_time + duration;
    int level = requester_is_admin ? RES_ADMIN_ONLY : RES_FREE;
    return_code = 0;
    if (reserve_by == 4) {
        int n = gatherMachinesAvailableForReservation(begin, end, nullptr, level);
        dprintfx(
            kRes, 0,
            "RES: MakeReservationInboundTransaction::selectMachines: gatherMachinesAvailableForReservation "
            "returned %d\n",
            n);
        chosen = selectMachinesForReservation(number_of_nodes, machines);
    } else if (reserve_by == 6) {
        chosen =
            selectMachinesForReservation(node_list, return_code, begin, end, nullptr, level, 0, machines);
    } else if (reserve_by == 9) {
        step = cm::thecm->findStepRef(job_step);
        if (!step) {
            return_code = -15;
        } else {
            const char *who = "int MakeReservationInboundTransaction::selectMachines()";
            steplock::lock(step, who);
            if (!requester_is_admin && !step->isOwner(owner)) {
                return_code = -19;
            } else if (!step->isIdleLike()) {
                return_code = -16;
            } else {
                int n = gatherMachinesAvailableForReservation(begin, end, nullptr, level);
                dprintfx(kRes, 0,
                         "RES: MakeReservationInboundTransaction::selectMachines: "
                         "gatherMachinesAvailableForReservation returned %d\n",
                         n);
                chosen = selectMachinesForReservation(step, machines);
            }
            steplock::unlock(step, who);
        }
    }
    if (!chosen && return_code == 0) return_code = -13;
    if (chosen) return_code = 0;
    dprintfx(D_ALWAYS, 0, "RES: MakeReservationCmd: selectMachines: return code = %d(%s).\n", return_code,
             Reservation::rc_text(return_code));
    return return_code;
}

int MakeReservationInboundTransaction::makeReservation() {
    cmReservation *r = new cmReservation();
    ZvCluster *c = ZvConfig::this_cluster;
    r->schedd_host = schedd_host;
    r->rid = rid;
    r->submit_host = submit_host;
    r->owner = owner;
    r->zv_group = zv_group;
    r->duration = static_cast<int>(duration);
    r->mode = mode;
    for (const string &u : user_list) r->users.insert(u);
    for (const string &g : group_list) r->groups.insert(g);
    r->reservation_state_code = Reservation::WAITING;
    r->reservation_id = reservation_id;
    r->reserve_by = reserve_by;
    r->number_of_nodes = number_of_nodes;
    r->setReservationStartTime(static_cast<int>(start_time), c ? c->reservation_setup_time : 0);
    r->creation_time = Reservation::clampTime(ZvClock::seconds());
    {
        ContextLockGuard hold(r, ContextLockGuard::WRITE);
        r->modified_by = owner;
        r->modify_time = r->creation_time;
    }
    r->get_ref(__PRETTY_FUNCTION__);
    r->addMachines(machines);
    r->initializeCM(user_rec, group_rec);
    enqueue_reservation(r, false);
    cm::thecm->requestCycle();
    if (step) bindForReservation(step, r, "MakeReservationCmd");
    encodeMade(r);
    // The daemon stores the answer's copy before its user is told; this order keeps a daemon that
    // missed the answer in step, and its copy is never older than the answer's.
    sendReservationData(r);
    string text;
    dprintfx(kRes, 0, "%s\n", r->to_string(text).c_str());
    r->rel_ref(__PRETTY_FUNCTION__);
    return 0;
}

// --- 125 ---

RemoveReservationInboundTransaction::~RemoveReservationInboundTransaction() {
    if (cm::thecm) cm::thecm->tapNegotiatorThread();
}

int RemoveReservationInboundTransaction::do_command() {
    dprintfx(D_ALWAYS, 0, "RES: Got RemoveReservationCmd from API\n");
    if (!reservationsSupported("RemoveReservationCmd")) {
        stream_->skiprecord();
        answerReservationRequest(*stream_, -14);
        return status_ = 1;
    }
    ZvRemoveReservationParms *p = readRequest<ZvRemoveReservationParms>("RemoveReservationCmd");
    stream_->skiprecord();
    if (!p) {
        dprintfx(D_ALWAYS, 0, "Error found processing RemoveReservationCmd.\n");
        // Refused, yet answered: the caller reads a code and reports it.
        answerReservationRequest(*stream_, -19);
        return status_ = 1;
    }
    // Who asks is the authenticated sender, never a name in the request.
    string requester = stream_->userName();
    bool admin = senderIsAdministrator();
    // Root on a job queue daemon's own machine removes that daemon's reservations as their owner
    // (a made reservation the daemon could not store).
    string from_schedd = requester == "root" && machine_ ? machine_->name() : string("");
    dprintfx(kRes, 0, "RES: RemoveReservationCmd: requestor=%s, isZVadmin=%d, securityId=%s\n",
             requester.c_str(), admin ? 1 : 0, stream_->getIdentity().c_str());
    copyList(reservationlist, p->reservation_ids);
    copyList(userlist, p->users);
    copyList(hostlist, p->hosts);
    copyList(grouplist, p->groups);
    zv_release_element(p);
    bool all = reservationlist.size() == 1 && reservationlist[0] == "all";
    std::vector<cmReservation *> selected;
    // What was removed, and each entry skipped with why: a request that removed something is done.
    int unknown = 0, not_ready = 0, refused = 0, removed = 0;
    std::vector<std::string> skipped;
    if (reservationlist.empty() || all) {
        for (cmReservation *r : cmReservation::all()) {
            if (all || r->selectReservation(userlist, grouplist, hostlist))
                selected.push_back(r);
            else
                r->rel_ref(__PRETTY_FUNCTION__);
        }
    } else {
        for (const string &id : reservationlist) {
            cmReservation *r = cmReservation::find(id);
            if (!r) {
                // Unknown until its daemon's reservations are in: a negotiator that has just
                // started waits for them (bounded) before it calls the id unknown.
                std::string text = id.c_str();
                size_t cut = text.rfind('.', text.size() > 2 ? text.size() - 3 : 0);
                std::string host = cut == std::string::npos ? "" : text.substr(0, cut);
                if (!host.empty() && cmMachine::find(host.c_str()) &&
                    !ReservationSyncInboundTransaction::synced(host,
                                                               std::chrono::seconds(kRemoveStoreWait))) {
                    dprintfx(D_ALWAYS, 0,
                             "RES: RemoveReservationCmd: the reservations of %s have not come in; %s is not "
                             "looked up.\n",
                             host.c_str(), id.c_str());
                    not_ready++;
                    skipped.push_back("Reservation " + std::string(id.c_str()) +
                                      " was not looked up: the reservations of " + host +
                                      " have not come in to the central manager yet.");
                    continue;
                }
                r = cmReservation::find(id);
            }
            if (!r) {
                dprintfx(kRes, 0, "RES: RemoveReservationCmd: Reservation %s does not exist.\n", id.c_str());
                unknown++;
                skipped.push_back("Reservation " + std::string(id.c_str()) + " does not exist.");
                continue;
            }
            selected.push_back(r);
        }
    }
    dprintfx(kRes, 0, "RES: RemoveReservationCmd: # of reservations to be removed=%d.\n",
             static_cast<int>(selected.size()));
    cm *c = cm::thecm;
    auto stored = std::make_shared<StoreWait>();
    c->lockQueues("RemoveReservationCmd");
    for (cmReservation *r : selected) {
        if (r->isFinal()) {
            dprintfx(
                D_ALWAYS, 0,
                "RES: RemoveReservationCmd: Reservation %s is in the %s state. Remove request is ignored.\n",
                r->reservation_id.c_str(), Reservation::reservation_state(r->reservation_state_code));
        } else if (!admin && requester != r->owner &&
                   (from_schedd.empty() || from_schedd != r->schedd_host)) {
            dprintfx(D_ALWAYS, 0,
                     "RES: RemoveReservationCmd: %s has no permission to remove reservation %s.\n",
                     requester.c_str(), r->reservation_id.c_str());
            // "all" means the sender's own; a reservation named or selected is refused aloud.
            if (!all) {
                refused++;
                skipped.push_back("Reservation " + std::string(r->reservation_id.c_str()) +
                                  " was not removed: " + requester.c_str() +
                                  " has no permission to remove it.");
            }
        } else {
            ReservationQueues::the().cancel(r, "RemoveReservationCmd", stored);
            removed++;
        }
        r->rel_ref(__PRETTY_FUNCTION__);
    }
    c->unlockQueues("RemoveReservationCmd");
    // Removed means stored: the answer waits, holding no lock, until the daemons hold the CANCEL
    // copies. Past the limit the answer goes anyway, and the daemon's next resync sets its copy.
    bool all_stored = stored->waitFor(std::chrono::seconds(kRemoveStoreWait));
    if (!all_stored)
        dprintfx(
            D_ALWAYS, 0,
            "RES: RemoveReservationCmd: %d cancelled reservations not yet stored by their Schedds after %d "
            "seconds; answering.\n",
            stored->pending(), kRemoveStoreWait);
    // Named and not there: told, never answered as removed. A daemon not heard from since the
    // start is one the negotiator could not reach.
    // Partly refused: done, with the skipped entries named.
    int code = removed > 0 ? 0 : not_ready ? -8 : unknown ? -17 : refused ? -19 : 0;
    answerReservationRequest(*stream_, code, code == 0 ? skipped : std::vector<std::string>());
    return status_ = 1;
}
