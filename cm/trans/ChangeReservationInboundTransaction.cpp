/*
 * Carries out a request to change an existing reservation: its period, nodes, owner, group, access
 * lists and modes. do_command reads the request into fields, then under the server path and queue
 * locks runs checkRequest, checkLimits and selectMachines, which leave the reservation as it is
 * and stop at the first nonzero return_code. Their results, such as new_start_time, user_rec and
 * the machine lists, stay in fields for changeReservation, which makes the change and sends the
 * reservation for storing. A success is answered after the locks are released and the storing has
 * been waited for.
 */
#include "ChangeReservationInboundTransaction.h"

#include <algorithm>
#include <memory>

#include "GroupRec.h"
#include "ReservationCommands.h"
#include "StoreWait.h"
#include "UserRec.h"
#include "cm.h"
#include "cmMachine.h"
#include "cmStep.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "log/dprintf.h"
#include "machine/ServerPath.h"
#include "model/core/ContextLockGuard.h"
#include "model/request/ZvChangeReservationParms.h"
#include "reservation/ReservationQueues.h"
#include "reservation/ReservationSelect.h"
#include "reservation/cmReservation.h"
#include "sched/StepLock.h"
#include "stream/ZvStream.h"
#include "thread/Timer.h"
#include "thread/ZvClock.h"

namespace {
const unsigned long long kRes = D_RESERVATION;
// Log prefixes, printed through the leading %s of a message. kState goes with refusals that depend
// on the reservation's state, kCheck with other messages of the same method.
const char *kCheck = "RES: ChangeReservationInboundTransaction::checkRequest: ";
const char *kState = "RES: ChangeReservationInboundTransaction:checkRequest: ";
const char *kLimits = "RES: ChangeReservationInboundTransaction::checkLimits: ";
const char *kSelect = "RES: ChangeReservationCmd: selectMachines: ";
const char *kDtor = "virtual ChangeReservationInboundTransaction::~ChangeReservationInboundTransaction()";

// Times travel in 32 bits: what does not fit is not a time.
const long long kMaxTime = 0x7fffffff;

// A linear scan. checkRequest calls it once per host while walking another list, so the cost grows
// with the product of both lengths.
bool contains(const std::vector<string> &v, const string &s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

// Returns a copy, so a list read under a reservation's read lock can still be used after the lock
// is gone.
std::vector<string> names(const Vector<string> &v) {
    std::vector<string> out;
    for (int i = 0; i < v.size(); i++) out.push_back(v[i]);
    return out;
}
}  // namespace

// The machine lists hold plain pointers, so deleting them leaves the machines alone. The
// references on reservation and step were taken in checkRequest and selectMachines and are given
// back here. The negotiator thread is tapped after a refused request too.
ChangeReservationInboundTransaction::~ChangeReservationInboundTransaction() {
    delete selected_machines;
    delete added_machines;
    if (reservation) reservation->rel_ref(kDtor);
    if (step) step->rel_ref(kDtor);
    if (cm::thecm) cm::thecm->tapNegotiatorThread();
}

// Sends the code and marks the transaction as done. status_ becomes 1 for a refusal as well, since
// the refusal is carried by the code and not by status_.
void ChangeReservationInboundTransaction::answer(int code) {
    answerReservationRequest(*stream_, code);
    status_ = 1;
}

// Depends on requester_is_admin, which checkRequest sets, so the result has a meaning only after
// that call. selectMachines hands it to each gathering and to each selection from a host list.
int ChangeReservationInboundTransaction::level() const {
    return requester_is_admin ? RES_ADMIN_ONLY : RES_FREE;
}

int ChangeReservationInboundTransaction::do_command() {
    dprintfx(D_ALWAYS, 0, "RES: Got ChangeReservationCmd from API\n");
    if (!reservationsSupported("ChangeReservationCmd")) {
        // The unread request is skipped before the answer is written on the same stream.
        stream_->skiprecord();
        answer(-14);
        return status_;
    }
    // Reading comes before the locks are taken: it can wait on the sender, and for node_op 9 it
    // also pauses for a step to appear. A failure is answered with -5, whatever its cause.
    if (receiveRequestfromAPI() != 0) {
        dprintfx(kRes, 0, "RES: ChangeReservationCmd: receiveRequestfromAPI failed.\n");
        answer(-5);
        return status_;
    }
    cm *c = cm::thecm;
    ServerPath &sp = c->serverPath();
    // Both locks stay held from the first check to the end of changeReservation, so that checks
    // and change form one unit towards others that take these locks.
    sp.readLock("ChangeReservationCmd");
    c->lockQueues("ChangeReservationCmd");
    // Each check returns 0 to let the next one run and leaves its code in return_code.
    // changeReservation has no refusal of its own and leaves return_code at 0, so the test below
    // tells a change from a refusal.
    if (checkRequest() == 0 && checkLimits() == 0 && selectMachines() == 0) changeReservation();
    if (return_code != 0) {
        dprintfx(D_ALWAYS, 0,
                 "RES: ChangeReservationCmd: Failed to change reservation %s: reason code = %d(%s).\n",
                 reservation_id.c_str(), return_code, Reservation::rc_text(return_code));
        answer(return_code);
    }
    sp.unlock("ChangeReservationCmd");
    c->unlockQueues("ChangeReservationCmd");
    if (return_code == 0) {
        // Changed means stored: the answer waits, holding no lock and the run lock given up, until
        // the owning daemon holds the new copy; past the bound the command is told it did not confirm.
        int code = 0;
        if (stored_ && !stored_->confirmed()) {
            dprintfx(D_ALWAYS, 0,
                     "RES: ChangeReservationCmd: the Schedd did not confirm storing reservation %s%s.\n",
                     reservation_id.c_str(), stored_->shortfall().c_str());
            // Nothing here undoes the change: -8 says that it was made in memory but not confirmed
            // as stored.
            code = -8;
        }
        answer(code);
    }
    return status_;
}

// Fills the fields from the received parameters and releases them. Returns 0, or -1 when the
// request or the end of its record cannot be read. No value is judged here; that is left to
// checkRequest.
int ChangeReservationInboundTransaction::receiveRequestfromAPI() {
    ZvChangeReservationParms *p = readRequest<ZvChangeReservationParms>("ChangeReservationCmd");
    if (!p || !stream_->skiprecord()) {
        dprintfx(
            D_ALWAYS, 0,
            "RES: ChangeReservationInboundTransaction::receiveRequestfromAPI: Cannot receive reservation "
            "request.\n");
        // p can be set here, when just the end of the record failed, and then still has to be
        // released.
        if (p) zv_release_element(p);
        return -1;
    }
    string text;
    dprintfx(kRes, 0, "%s\n", p->printData(text).c_str());
    if (p->node_op == 9) {
        // The step of a job just submitted may still be on its way from its job queue daemon.
        const char *fn = "int ChangeReservationInboundTransaction::receiveRequestfromAPI()";
        // Ten rounds at most, each with its delay before the lookup, so even a step that is
        // already known costs one delay. A step that stays away is no error here: selectMachines
        // looks it up again and answers -15.
        for (int i = 1; i <= 10; i++) {
            Timer::selectDelay(1000);
            if (cmStep *s = cm::thecm->findStepRef(p->job_step)) {
                dprintfx(kRes, 0, "RES: %s: Step %s is found at count %d.\n", fn, p->job_step.c_str(), i);
                // The reference served to see that the step is there. It goes back at once, and
                // selectMachines takes its own.
                s->rel_ref(nullptr);
                break;
            }
        }
    }
    // The values are copied because p is released below. In the op and change fields a negative
    // value means that nothing was asked, while 0 is a real request in start_time_op,
    // shared_change and remove_on_idle_change.
    start_time_op = p->start_time_op;
    start_time = p->start_time;
    duration_op = p->duration_op;
    duration = p->duration;
    node_op = p->node_op;
    number_of_nodes = p->number_of_nodes;
    node_list_input = names(p->node_list_input);
    job_step = p->job_step;
    shared_change = p->shared_change;
    remove_on_idle_change = p->remove_on_idle_change;
    user_list_op = p->user_list_op;
    user_list = p->user_list;
    group_list_op = p->group_list_op;
    group_list = p->group_list;
    group_op = p->group_op;
    new_group = p->new_group;
    owner_op = p->owner_op;
    new_owner = p->new_owner;
    reservation_id = p->reservation_id;
    dprintfx(
        kRes, 0,
        "RES: ChangeReservationCmd: ChangeReservationInboundTransaction::receiveRequestfromAPI: Received "
        "request to change reservation %s\n",
        reservation_id.c_str());
    zv_release_element(p);
    return 0;
}

// Validates the request against the reservation and works out the new period, the new node count
// and the host lists. Returns 0 or a negative code, which is also kept in return_code. The order
// of the tests decides which code a request with several faults gets: existence and state come
// before the sender's right to the reservation, and that before the new values.
int ChangeReservationInboundTransaction::checkRequest() {
    return_code = -18;
    // The reference that comes with the found reservation is kept in the field and given back by
    // the destructor.
    reservation = cmReservation::find(reservation_id);
    if (!reservation) {
        dprintfx(D_ALWAYS, 0, "%sRESERVATION_NOT_EXIST: reservation %s doesn't exist.\n", kCheck,
                 reservation_id.c_str());
        return return_code = -17;
    }
    cmReservation *r = reservation;
    int state;
    string owner, group;
    long long cur_start, cur_duration, cur_setup_begin;
    std::vector<string> reserved;
    {
        // The values are copied together under the read lock, so they belong to one moment, and
        // the long checks below work on the copies without holding it.
        ContextLockGuard hold(r, ContextLockGuard::READ);
        state = r->reservation_state_code;
        owner = r->owner;
        group = r->zv_group;
        cur_start = r->start_time;
        cur_duration = r->duration;
        cur_setup_begin = r->setup_begin_time;
        reserved = names(r->reserved_nodes);
    }
    const char *state_name = Reservation::reservation_state(state);
    const char *id = reservation_id.c_str();
    if (r->isFinal()) {
        dprintfx(D_ALWAYS, 0, "%s%s: Reservation %s is in the %s state. Reservation can't be changed.\n",
                 kState, Reservation::rc_text(-21), id, state_name);
        return return_code = -21;
    }
    // A node change outside the codes is refused as data below, whatever the state.
    bool known_node_op = node_op >= 4 && node_op <= 9;
    // Past WAITING the start is fixed, and nodes can be added or named ones removed. With node_op
    // 5 a number of 2 passes and -2 gives -21. A code such as 12 is not a known one, so it passes
    // here and is left to the default case of the switch below.
    if (state != Reservation::WAITING) {
        if (start_time_op >= 0) {
            dprintfx(D_ALWAYS, 0, "%s%s: Reservation %s is in the %s state. Can't change start_time.\n",
                     kState, Reservation::rc_text(-21), id, state_name);
            return return_code = -21;
        }
        if (known_node_op && node_op != 7 && node_op != 8 && !(node_op == 5 && number_of_nodes > 0)) {
            dprintfx(
                D_ALWAYS, 0,
                "%s%s: Reservation %s is in the %s state. Can't change reserved nodes except to add/delete "
                "specified nodes or to add a number of nodes.\n",
                kState, Reservation::rc_text(-21), id, state_name);
            return return_code = -21;
        }
    }
    dprintfx(kRes, 0, "%sFound reservation %s: state=%s, owner=%s, start_time=%s", kCheck, id, state_name,
             owner.c_str(), reservationDateText(cur_start).c_str());
    // Both values are kept in fields because selectMachines needs them again: level() depends on
    // the flag, and the owner of a job step is compared with requestor.
    requester_is_admin = senderIsAdministrator() ? 1 : 0;
    requestor = stream_->userName();
    dprintfx(kRes, 0, "RES: ChangeReservationCmd: requestor=%s, isZVadmin=%d, securityId=%s\n",
             requestor.c_str(), requester_is_admin, stream_->getIdentity().c_str());
    if (!requester_is_admin && requestor != owner) {
        dprintfx(D_ALWAYS, 0, "%sRESERVATION_NO_PERMISSION: %s has no permission to change reservation %s.\n",
                 kCheck, requestor.c_str(), id);
        return return_code = -19;
    }
    // Counts the requested changes for the log line at the end of this method; no decision rests
    // on it. A request that repeats the present owner or group is taken out of the count again.
    int changes = 0;
    if (owner_op > 0) {
        changes = 1;
        if (new_owner.empty()) {
            dprintfx(D_ALWAYS, 0, "%sRESERVATION_REQUEST_DATA_NOT_VALID: new owner string is empty.\n",
                     kCheck);
            return return_code = -18;
        }
        // Naming the present owner is turned into no change: with -1 the later tests of owner_op
        // skip it. This comes before the administrator test, so an owner who names himself is not
        // refused.
        if (new_owner == owner) {
            dprintfx(kRes, 0, "%snew owner is the same as the original owner. Owner will not be changed.\n",
                     kCheck);
            changes = 0;
            owner_op = -1;
        }
        if (owner_op > 0 && !requester_is_admin) {
            dprintfx(
                D_ALWAYS, 0,
                "%sRESERVATION_NO_PERMISSION: %s has no permission to change owner of reservation %s. Only "
                "a ZV admin is allowed to do that.\n",
                kCheck, requestor.c_str(), id);
            return return_code = -19;
        }
    }
    if (group_op > 0) {
        changes++;
        if (new_group.empty()) {
            dprintfx(D_ALWAYS, 0, "%sRESERVATION_REQUEST_DATA_NOT_VALID: new group owner string is empty.\n",
                     kCheck);
            return return_code = -18;
        }
        // As with the owner, -1 keeps checkLimits and changeReservation from treating this as a
        // new group, so the count limit is not applied to a group that holds the reservation
        // already.
        if (new_group == group) {
            dprintfx(kRes, 0,
                     "%snew group owner is the same as the original group owner. Group owner will not be "
                     "changed.\n",
                     kCheck);
            changes--;
            group_op = -1;
        }
    }
    // Sharing cannot be switched in either direction while the reservation is ACTIVE_SHARED. Final
    // states were refused above, and the remaining ones allow the change.
    if (shared_change >= 0) {
        if (state == Reservation::ACTIVE_SHARED) {
            dprintfx(D_ALWAYS, 0, "%s%s: Reservation %s is in the %s state. Can't change shared mode.\n",
                     kState, Reservation::rc_text(-21), id, state_name);
            return return_code = -21;
        }
        changes++;
    }
    if (remove_on_idle_change >= 0) changes++;
    if (user_list_op > 0) {
        changes++;
        // An empty list is refused whatever the operation, so changeUsers is called with at least
        // one entry. The same holds for the groups below.
        if (user_list.size() == 0) {
            dprintfx(D_ALWAYS, 0, "%sRESERVATION_REQUEST_DATA_NOT_VALID: user_list.size() = %d\n", kCheck, 0);
            return return_code = -18;
        }
    }
    if (group_list_op > 0) {
        changes++;
        if (group_list.size() == 0) {
            dprintfx(D_ALWAYS, 0, "%sRESERVATION_REQUEST_DATA_NOT_VALID: group_list.size() = %d\n", kCheck,
                     0);
            return return_code = -18;
        }
    }
    // Codes 0 and 2 replace the value, 1 and 3 add to it, and the amount may be negative. A
    // duration of 3600 with duration_op 3 and -600 becomes 3000; with -3600 it becomes 0 and is
    // refused below.
    new_start_time = cur_start;
    if (start_time_op == 0) {
        new_start_time = start_time;
        changes++;
    } else if (start_time_op == 1) {
        new_start_time = cur_start + start_time;
        changes++;
    }
    new_duration = cur_duration;
    if (duration_op == 2) {
        new_duration = duration;
        changes++;
    } else if (duration_op == 3) {
        new_duration = cur_duration + duration;
        changes++;
    }
    // In 64 bits: a period past what a reservation holds is refused, never wrapped.
    if (new_start_time <= 0 || new_duration <= 0 || new_start_time > kMaxTime || new_duration > kMaxTime ||
        new_start_time + new_duration > kMaxTime) {
        dprintfx(D_ALWAYS, 0, "%sRESERVATION_REQUEST_DATA_NOT_VALID: start_time = %lld, duration = %lld\n",
                 kCheck, new_start_time, new_duration);
        return return_code = -18;
    }
    // With neither a new start nor a new duration the period stands. If no nodes are to change
    // either, selectMachines has nothing to choose and returns at once.
    if (start_time_op < 0 && duration_op < 0) {
        change_time_period = 0;
        if (node_op < 0) change_machine_resources = 0;
    }
    dprintfx(kRes, 0,
             "%schange_time_period=%d, change_machine_resources=%d, start_time = %lld, duration = %lld\n",
             kCheck, change_time_period, change_machine_resources, new_start_time, new_duration);
    ZvCluster *c = ZvConfig::this_cluster;
    long long setup = c ? c->reservation_setup_time : 0;
    // The nodes are needed from the begin of setup, ahead of the start: a new start of 10000 with
    // a setup time of 300 gives 9700, and a duration of 3600 then ends at 13600. When the start is
    // left alone the stored setup begin is used, whatever setup time is configured now.
    begin_time = start_time_op < 0 ? cur_setup_begin : new_start_time - setup;
    end_time = new_start_time + new_duration;
    long long now = ZvClock::seconds();
    // The configured value is in minutes and is widened before the multiplication, so 20 becomes
    // 1200 seconds and a large value does not overflow an int.
    long long advance = static_cast<long long>(c ? c->reservation_min_advance : 0) * 60;
    if (change_time_period && (now < 0 || advance < 0)) {
        dprintfx(
            D_ALWAYS, 0,
            "%sRESERVATION_REQUEST_DATA_NOT_VALID: RESERVATION_MIN_ADVANCE_TIME = %lld, current_time = %lld, "
            "start_time = %lld\n",
            kCheck, advance, now, new_start_time);
        return return_code = -18;
    }
    // Tested for a new start alone: a reservation whose setup has begun has its begin_time in the
    // past and may still get a new duration.
    if (start_time_op >= 0 && begin_time < now) {
        dprintfx(
            D_ALWAYS, 0,
            "%sRESERVATION_TOO_CLOSE: New reservation start_time can't be in the past: current_time = %lld, "
            "begin_time = %lld\n",
            kCheck, now, begin_time);
        return return_code = -2;
    }
    // An end equal to the current time passes. At time 6000 a reservation that started at 5000 can
    // be cut to a duration of 1000, but not to 999.
    if (end_time < now) {
        dprintfx(D_ALWAYS, 0,
                 "%sRESERVATION_TOO_CLOSE: Reservation end_time can't be in the past: current_time = %lld, "
                 "end_time = %lld\n",
                 kCheck, now, end_time);
        return return_code = -2;
    }
    // Looks at the resulting start, even one that the request leaves alone. With the time at 5000
    // and an advance of 1200, a sender who is not an administrator cannot change period or nodes
    // when the start is below 6200. Changes of lists or modes alone pass, because they need no
    // machines.
    if (!requester_is_admin && new_start_time < now + advance && change_machine_resources) {
        dprintfx(
            D_ALWAYS, 0,
            "%sRESERVATION_TOO_CLOSE: RESERVATION_MIN_ADVANCE_TIME = %lld, RESERVATION_SETUP_TIME = %lld, "
            "current_time = %lld, start_time = %lld\n",
            kCheck, advance, setup, now, new_start_time);
        return return_code = -2;
    }
    if (node_op > 0) {
        changes++;
        // The present count is the starting point. Cases 4 and 5 change it, while the host list
        // cases leave it and fill hosts_to_select instead.
        new_number_of_nodes = static_cast<int>(reserved.size());
        switch (node_op) {
            case 4:
                new_number_of_nodes = number_of_nodes;
                if (number_of_nodes <= 0) {
                    dprintfx(
                        D_ALWAYS, 0,
                        "%sRESERVATION_REQUEST_DATA_NOT_VALID: RESERVATION_BY_NODE: number_of_nodes = %d\n",
                        kCheck, number_of_nodes);
                    return return_code = -18;
                }
                break;
            case 5: {
                if (number_of_nodes == 0) {
                    dprintfx(kRes, 0,
                             "%snumber of nodes to add/delete is 0. Reserved nodes will not be changed.\n",
                             kCheck);
                    changes--;
                    node_op = -1;
                    // Without a new period nothing is left for selectMachines to do. With one,
                    // node_op at -1 sends it down the path that tests the present nodes again.
                    if (change_time_period == 0) change_machine_resources = 0;
                }
                // Summed in 64 bits so that a huge number cannot wrap. For 6 reserved nodes, -2
                // gives 4 with to_be_deleted at 2, while -6 gives 0 and is refused, because at
                // least one node has to remain.
                long long n = static_cast<long long>(new_number_of_nodes) + number_of_nodes;
                to_be_deleted = -number_of_nodes;
                if (n <= 0) {
                    dprintfx(
                        D_ALWAYS, 0,
                        "%sRESERVATION_REQUEST_DATA_NOT_VALID: RESERVATION_ADD_NUM_NODE: number_of_nodes = "
                        "%lld, number changed = %d\n",
                        kCheck, n, number_of_nodes);
                    return return_code = -18;
                }
                new_number_of_nodes = static_cast<int>(std::min<long long>(n, 0x7fffffff));
                break;
            }
            case 6:
            case 7:
            case 8:
                if (node_list_input.empty()) {
                    dprintfx(D_ALWAYS, 0,
                             "%sRESERVATION_REQUEST_DATA_NOT_VALID: node_list_input.size() = %d\n", kCheck,
                             0);
                    return return_code = -18;
                }
                if (node_op == 8) {
                    // At least one node has to remain here too: with 3 reserved, a list of 3 is
                    // refused before its names are looked at.
                    if (node_list_input.size() >= reserved.size()) {
                        dprintfx(
                            D_ALWAYS, 0,
                            "%sRESERVATION_REQUEST_DATA_NOT_VALID: node_list_input.size() = %d, number of "
                            "nodes to be deleted is not less than the total number of reserved nodes(%d)\n",
                            kCheck, static_cast<int>(node_list_input.size()),
                            static_cast<int>(reserved.size()));
                        return return_code = -18;
                    }
                    for (const string &h : node_list_input) {
                        if (!contains(reserved, h)) {
                            dprintfx(D_ALWAYS, 0,
                                     "%sRESERVATION_REQUEST_DATA_NOT_VALID: Node to be deleted(%s) must be a "
                                     "reserved node of reservation %s already.\n",
                                     kCheck, h.c_str(), id);
                            return return_code = -18;
                        }
                    }
                    // Collects the hosts that stay. selectMachines tests them when the period
                    // changes along with the deletion.
                    for (const string &h : reserved)
                        if (!contains(node_list_input, h)) hosts_to_select.push_back(h);
                    to_be_deleted = static_cast<int>(node_list_input.size());
                } else if (node_op == 7) {
                    // One host that is reserved already refuses the entire list, in contrast to
                    // node_op 6, which accepts such hosts.
                    for (const string &h : node_list_input) {
                        if (contains(reserved, h)) {
                            dprintfx(
                                D_ALWAYS, 0,
                                "%sRESERVATION_REQUEST_DATA_NOT_VALID: Nodes to be added can't be a reserved "
                                "node already.\n",
                                kCheck);
                            return return_code = -18;
                        }
                    }
                    hosts_to_select = node_list_input;
                    hosts_to_select.insert(hosts_to_select.end(), reserved.begin(), reserved.end());
                    to_be_added = static_cast<int>(node_list_input.size());
                } else {
                    hosts_to_select = node_list_input;
                    for (const string &h : node_list_input) {
                        if (contains(reserved, h)) continue;
                        dprintfx(
                            kRes, 0,
                            "%sRESERVATION_BY_HOSTLIST: %s is not yet a reserved node of reservation %s.\n",
                            kCheck, h.c_str(), id);
                        to_be_added++;
                    }
                    // For node_op 6 the list is the complete new set. With a, b, c, d reserved and
                    // c, d, e given, to_be_added is 1 and to_be_deleted is 4 - 3 + 1 = 2, for a
                    // and b.
                    to_be_deleted = static_cast<int>(reserved.size()) -
                                    static_cast<int>(node_list_input.size()) + to_be_added;
                }
                to_be_selected = static_cast<int>(hosts_to_select.size());
                dprintfx(kRes, 0,
                         "%sChange reservation %s: %d to be added; %d to be deleted; %d to be selected.\n",
                         kCheck, id, to_be_added, to_be_deleted, to_be_selected);
                break;
            case 9:
                if (job_step.empty()) {
                    dprintfx(D_ALWAYS, 0,
                             "%sRESERVATION_REQUEST_DATA_NOT_VALID: RESERVATION_BY_JOBSTEP: "
                             "job_step.length() = %d\n",
                             kCheck, 0);
                    return return_code = -18;
                }
                break;
            default:
                // No way of choosing the nodes has that code.
                dprintfx(D_ALWAYS, 0, "%sRESERVATION_REQUEST_DATA_NOT_VALID: node_op = %d\n", kCheck,
                         node_op);
                return return_code = -18;
        }
    }
    // This is no refusal: the request goes on with 0 to changeReservation, which then updates the
    // modification data and sends the reservation for storing.
    if (changes == 0) dprintfx(D_ALWAYS, 0, "%snumber_of_requested_changes == 0\n", kCheck);
    return return_code = 0;
}

// Applies the limits of the user and the group that will hold the reservation after the change.
// The records found here stay in user_rec and group_rec, where changeReservation picks up those of
// a new owner or group.
int ChangeReservationInboundTransaction::checkLimits() {
    cm *c = cm::thecm;
    cmReservation *r = reservation;
    string owner, group;
    {
        ContextLockGuard hold(r, ContextLockGuard::READ);
        owner = r->owner;
        group = r->zv_group;
    }
    string user_name = owner, group_name = group;
    if (owner_op > 0) {
        user_rec = c->getUser(new_owner);
        user_name = new_owner;
        // The number of reservations is tested for a new owner alone, since the present one gains
        // none by this request.
        if ((return_code = reservationCountLimit(kLimits, true, user_name, user_rec)) != 0)
            return return_code;
    } else {
        // The record tied to the reservation is preferred, and the lookup by name covers a
        // reservation that has none.
        user_rec = r->user_rec ? r->user_rec : c->getUser(owner);
    }
    // A new owner is measured against the resulting duration even if the duration stays as it was,
    // and the present owner when the duration changes.
    if ((owner_op > 0 || duration_op > 0) &&
        (return_code = reservationDurationLimit(kLimits, true, user_name, user_rec, new_duration)) != 0)
        return return_code;
    if (group_op > 0) {
        group_rec = c->getGroup(new_group);
        group_name = new_group;
        if ((return_code = reservationCountLimit(kLimits, false, group_name, group_rec)) != 0)
            return return_code;
    } else {
        group_rec = r->group_rec ? r->group_rec : c->getGroup(group);
    }
    if ((group_op > 0 || duration_op > 0) &&
        (return_code = reservationDurationLimit(kLimits, false, group_name, group_rec, new_duration)) != 0)
        return return_code;
    // Judges the pair that would result, which is why the record of the unchanged side is looked
    // up as well. Refusal needs a negative max_reservations on both sides: -1 for the user and 3
    // for the group passes, -1 for both does not.
    if ((owner_op > 0 || group_op > 0) && user_rec->max_reservations < 0 && group_rec->max_reservations < 0) {
        dprintfx(
            D_ALWAYS, 0,
            "%sRESERVATION_NO_PERMISSION: The new user/group combination can not own a reservation: UserRec "
            "%s, max_reservations = %d; GroupRec %s, max_reservations = %d\n",
            kLimits, user_name.c_str(), user_rec->max_reservations, group_name.c_str(),
            group_rec->max_reservations);
        return return_code = -19;
    }
    return return_code = 0;
}

// Decides which machines the changed reservation gets and leaves the outcome in selected_machines,
// added_machines, machines_to_remove and names_to_remove. The reservation itself is not altered,
// so a refusal at any point needs no undoing. changeReservation chooses among the lists by node_op
// and change_time_period, so a change to the cases here has to be matched there.
int ChangeReservationInboundTransaction::selectMachines() {
    return_code = 0;
    cmReservation *r = reservation;
    const char *id = reservation_id.c_str();
    if (!change_machine_resources) {
        dprintfx(
            kRes, 0,
            "%sMachine resources are not requested to be changed for reservation %s: return code = %d(%s).\n",
            kSelect, id, return_code, Reservation::rc_text(return_code));
        return 0;
    }
    std::vector<string> reserved;
    {
        ContextLockGuard hold(r, ContextLockGuard::READ);
        reserved = names(r->reserved_nodes);
    }
    const int who = level();
    const bool adding = node_op == 7 || (node_op == 5 && number_of_nodes > 0);
    // Nodes that stay must also fit a new period. That is tested here when no node change is asked
    // or nodes are added; the other operations deal with the period in their own case.
    if (node_op < 0 || (change_time_period && adding)) {
        dprintfx(kRes, 0, "%sCheck existing reserved nodes of reservation %s with time period change.\n",
                 kSelect, id);
        selected_machines = new std::vector<cmMachine *>();
        // The 0 ahead of the output list is the number of hosts that may be missing: here none of
        // the present nodes may be.
        if (!selectMachinesForReservation(reserved, return_code, begin_time, end_time, r, who, 0,
                                          *selected_machines)) {
            delete selected_machines;
            selected_machines = nullptr;
            // A code set by the selection is more precise and is kept; -13 is used when it failed
            // without one.
            if (return_code == 0) return_code = -13;
        }
        // Without a node change this is the whole decision. When nodes are added,
        // selected_machines stays filled with the present nodes, and changeReservation hands them
        // to addMachines along with the new ones.
        if (node_op < 0 || return_code != 0) {
            if (return_code == 0)
                dprintfx(kRes, 0, "%sOkay to change time period of reservation %s: return code = %d(%s).\n",
                         kSelect, id, return_code, Reservation::rc_text(return_code));
            else
                dprintfx(D_ALWAYS, 0,
                         "%sUnable to change time period of reservation %s: return code = %d(%s).\n", kSelect,
                         id, return_code, Reservation::rc_text(return_code));
            return return_code;
        }
        dprintfx(
            kRes, 0,
            "%sChange time period of reservation %s and adding new nodes: Existing nodes are still good.\n",
            kSelect, id);
    }
    switch (node_op) {
        case 5:
            if (number_of_nodes > 0) {
                // Gathering comes first because the selection by number is given no period. No
                // reservation is passed, in contrast to cases 4 and 9, which choose a whole new
                // set for r.
                int n = gatherMachinesAvailableForReservation(begin_time, end_time, nullptr, who);
                dprintfx(
                    kRes, 0,
                    "RES: ChangeReservationInboundTransaction::selectMachines: RESERVATION_ADD_NUM_NODE: "
                    "gatherMachinesAvailableForReservation returned %d nodes, %d requested.\n",
                    n, number_of_nodes);
                added_machines = new std::vector<cmMachine *>();
                if (!selectMachinesForReservation(number_of_nodes, *added_machines)) {
                    delete added_machines;
                    added_machines = nullptr;
                    return_code = -13;
                    dprintfx(
                        D_ALWAYS, 0,
                        "%sFailed to select %d new reserved nodes to add to reservation %s: return code = "
                        "%d(%s).\n",
                        kSelect, number_of_nodes, id, return_code, Reservation::rc_text(return_code));
                }
                return return_code;
            } else {
                dprintfx(
                    kRes, 0,
                    "%sRESERVATION_ADD_NUM_NODE: Delete %d nodes from reserved nodes of reservation %s\n",
                    kSelect, to_be_deleted, id);
                int remain = to_be_deleted;
                if (!change_time_period) {
                    dprintfx(kRes, 0,
                             "%sRESERVATION_ADD_NUM_NODE: There are %d reserved nodes in reservation %s, %d "
                             "need to "
                             "be deleted.\n",
                             kSelect, static_cast<int>(reserved.size()), id, to_be_deleted);
                    // Walks from the end, so the nodes listed last go first, and passes over those
                    // that run bound steps. With a, b, c, d reserved, 2 to delete and d busy, c
                    // and b go.
                    for (int i = static_cast<int>(reserved.size()) - 1; i >= 0 && remain != 0; i--) {
                        cmMachine *m = cmMachine::find(reserved[static_cast<size_t>(i)].c_str());
                        if (!m) {
                            // A host without a cmMachine object can neither be asked about running
                            // steps nor be put in machines_to_remove, so it is taken off by name
                            // and counts as deleted.
                            names_to_remove.insert(reserved[static_cast<size_t>(i)]);
                            remain--;
                            dprintfx(
                                kRes, 0,
                                "%sRESERVATION_ADD_NUM_NODE: No cmMachine object: \"%s\" can be deleted, %d "
                                "remain to be deleted.\n",
                                kSelect, reserved[static_cast<size_t>(i)].c_str(), remain);
                            continue;
                        }
                        if (m->runningBoundSteps(reservation_id)) continue;
                        machines_to_remove.push_back(m);
                        remain--;
                        dprintfx(kRes, 0,
                                 "%sRESERVATION_ADD_NUM_NODE: No bound steps running: %s can be deleted, %d "
                                 "remain "
                                 "to be deleted.\n",
                                 kSelect, m->name().c_str(), remain);
                    }
                } else {
                    selected_machines = new std::vector<cmMachine *>();
                    // Up to to_be_deleted of the present nodes may be unfit for the new period,
                    // since that many are to go anyway.
                    if (!selectMachinesForReservation(reserved, return_code, begin_time, end_time, r, who,
                                                      to_be_deleted, *selected_machines)) {
                        delete selected_machines;
                        selected_machines = nullptr;
                        if (return_code == 0) return_code = -13;
                        dprintfx(
                            D_ALWAYS, 0,
                            "%sRESERVATION_ADD_NUM_NODE: Not enough existing nodes of reservation %s are "
                            "available during the requested time period: return code = %d(%s).\n",
                            kSelect, id, return_code, Reservation::rc_text(return_code));
                        return return_code;
                    }
                    // Hosts missing in the new period count against the deletion; the codes of
                    // such hosts are no refusal.
                    return_code = 0;
                    // With 6 nodes and 2 to delete, new_number_of_nodes is 4. If 5 nodes fit the
                    // new period, one has dropped out already and remain is 1.
                    remain = static_cast<int>(selected_machines->size()) - new_number_of_nodes;
                    dprintfx(kRes, 0,
                             "%sRESERVATION_ADD_NUM_NODE: %d reserved nodes of reservation %s are still "
                             "available, "
                             "%d remain to be deleted.\n",
                             kSelect, static_cast<int>(selected_machines->size()), id, remain);
                    for (int i = static_cast<int>(selected_machines->size()) - 1; i >= 0 && remain > 0; i--) {
                        cmMachine *m = (*selected_machines)[static_cast<size_t>(i)];
                        if (m->runningBoundSteps(reservation_id)) continue;
                        // Erasing at i while counting down leaves the positions still to be
                        // visited unchanged. What is left in the list becomes the new node set
                        // through replaceMachines.
                        selected_machines->erase(selected_machines->begin() + i);
                        remain--;
                        dprintfx(kRes, 0,
                                 "%sRESERVATION_ADD_NUM_NODE: No bound steps running: %s can be deleted, %d "
                                 "remain "
                                 "to be deleted.\n",
                                 kSelect, m->name().c_str(), remain);
                    }
                }
                // Too many of the candidates run bound steps. The request is refused as a whole,
                // and no part of the deletion is made.
                if (remain > 0) {
                    return_code = -19;
                    dprintfx(
                        kRes, 0,
                        "%sRESERVATION_ADD_NUM_NODE: Delete %d nodes from reserved nodes for reservation %s: "
                        "Can't find enough nodes with no bound steps running: return code = %d(%s).\n",
                        kSelect, to_be_deleted, id, return_code, Reservation::rc_text(return_code));
                } else {
                    dprintfx(kRes, 0,
                             "%sRESERVATION_ADD_NUM_NODE: Ok to delete %d reserved nodes from reservation "
                             "%s: return "
                             "code = %d(%s).\n",
                             kSelect, to_be_deleted, id, return_code, Reservation::rc_text(return_code));
                }
                return return_code;
            }
        case 9: {
            // The reference is kept in the field until the destructor, because changeReservation
            // still needs the step to bind it.
            step = cm::thecm->findStepRef(job_step);
            if (!step) {
                return_code = -15;
            } else {
                const char *who_locks = "int ChangeReservationInboundTransaction::selectMachines()";
                // The step lock spans the tests of owner and state and the choice of machines, so
                // that the choice rests on the state that was tested.
                steplock::lock(step, who_locks);
                // The right to change the reservation gives none over the step: a sender who is
                // not an administrator must own both.
                if (!requester_is_admin && !step->isOwner(requestor)) {
                    return_code = -19;
                } else if (!step->isIdleLike()) {
                    return_code = -16;
                } else {
                    int n = gatherMachinesAvailableForReservation(begin_time, end_time, r, who);
                    dprintfx(kRes, 0,
                             "RES: ChangeReservationInboundTransaction::selectMachines: "
                             "gatherMachinesAvailableForReservation returned %d\n",
                             n);
                    selected_machines = new std::vector<cmMachine *>();
                    if (!selectMachinesForReservation(step, *selected_machines)) {
                        delete selected_machines;
                        selected_machines = nullptr;
                        return_code = -13;
                    }
                }
                steplock::unlock(step, who_locks);
            }
            dprintfx(kRes, 0,
                     "%sUse step %s to select new reserved nodes for reservation %s: return code = %d(%s).\n",
                     kSelect, job_step.c_str(), id, return_code, Reservation::rc_text(return_code));
            return return_code;
        }
        case 4: {
            // The chosen machines replace the old set as a whole, so new_number_of_nodes is the
            // final count and not a difference.
            int n = gatherMachinesAvailableForReservation(begin_time, end_time, r, who);
            dprintfx(kRes, 0,
                     "RES: ChangeReservationInboundTransaction::selectMachines: RESERVATION_BY_NODE: "
                     "gatherMachinesAvailableForReservation returned %d nodes, %d requested.\n",
                     n, new_number_of_nodes);
            selected_machines = new std::vector<cmMachine *>();
            if (!selectMachinesForReservation(new_number_of_nodes, *selected_machines)) {
                delete selected_machines;
                selected_machines = nullptr;
                return_code = -13;
            }
            dprintfx(kRes, 0, "%sSelect %d new reserved nodes for reservation %s: return code = %d(%s).\n",
                     kSelect, new_number_of_nodes, id, return_code, Reservation::rc_text(return_code));
            return return_code;
        }
        case 6:
        case 8: {
            // With the period unchanged the nodes that stay need no test; what counts is that none
            // of the leaving hosts runs bound steps. One busy host refuses the request, while
            // node_op 5 passes over busy nodes and looks for others.
            if (node_op == 8 && !change_time_period) {
                for (const string &h : node_list_input) {
                    cmMachine *m = cmMachine::find(h.c_str());
                    if (!m) {
                        names_to_remove.insert(h);
                        dprintfx(
                            kRes, 0,
                            "%sDelete %d specified hosts from reserved nodes for reservation %s: %s has no "
                            "cmMachine object in the CM.\n",
                            kSelect, static_cast<int>(node_list_input.size()), id, h.c_str());
                        continue;
                    }
                    if (m->runningBoundSteps(reservation_id)) {
                        return_code = -19;
                        dprintfx(kRes, 0,
                                 "%sDelete %d specified hosts from reserved nodes for reservation %s: %s is "
                                 "running "
                                 "bound steps: return code = %d(%s).\n",
                                 kSelect, static_cast<int>(node_list_input.size()), id, h.c_str(),
                                 return_code, Reservation::rc_text(return_code));
                        return return_code;
                    }
                    machines_to_remove.push_back(m);
                }
                dprintfx(kRes, 0,
                         "%sDelete %d specified hosts from reserved nodes for reservation %s: return code = "
                         "%d(%s).\n",
                         kSelect, static_cast<int>(node_list_input.size()), id, return_code,
                         Reservation::rc_text(return_code));
                return return_code;
            }
            // Reached by node_op 6 with the full new list, and by node_op 8 with a new period and
            // the hosts that stay. checkRequest prepared hosts_to_select for both, and none of
            // these hosts may be missing.
            selected_machines = new std::vector<cmMachine *>();
            if (!selectMachinesForReservation(hosts_to_select, return_code, begin_time, end_time, r, who, 0,
                                              *selected_machines)) {
                delete selected_machines;
                selected_machines = nullptr;
                if (return_code == 0) return_code = -13;
            }
            if (node_op == 6) {
                dprintfx(kRes, 0,
                         "%sSelect %d specified hosts as reserved nodes for reservation %s: return code = "
                         "%d(%s).\n",
                         kSelect, static_cast<int>(node_list_input.size()), id, return_code,
                         Reservation::rc_text(return_code));
                return return_code;
            }
            dprintfx(kRes, 0,
                     "%sDelete %d specified hosts from reserved nodes for reservation %s: Check remaining "
                     "nodes with "
                     "new time period: return code = %d(%s).\n",
                     kSelect, static_cast<int>(node_list_input.size()), id, return_code,
                     Reservation::rc_text(return_code));
            if (return_code != 0) return return_code;
            // The hosts that go must not run the reservation's steps either.
            for (const string &h : node_list_input) {
                cmMachine *m = cmMachine::find(h.c_str());
                // A host without an object is passed over. It needs no entry in names_to_remove,
                // as replaceMachines is given selected_machines, which was chosen from the hosts
                // that stay.
                if (m && m->runningBoundSteps(reservation_id)) {
                    dprintfx(
                        kRes, 0,
                        "%sDelete %d specified hosts from reserved nodes for reservation %s: %s is running "
                        "bound steps: return code = %d(%s).\n",
                        kSelect, static_cast<int>(node_list_input.size()), id, h.c_str(), -19,
                        Reservation::rc_text(-19));
                    return return_code = -19;
                }
            }
            return return_code;
        }
        case 7:
            // Just the new hosts are tested. If the period changes, the present ones have passed
            // their test ahead of the switch.
            added_machines = new std::vector<cmMachine *>();
            if (!selectMachinesForReservation(node_list_input, return_code, begin_time, end_time, nullptr,
                                              who, 0, *added_machines)) {
                delete added_machines;
                added_machines = nullptr;
                if (return_code == 0) return_code = -13;
            }
            dprintfx(kRes, 0,
                     "%sAdd %d specified hosts as reserved nodes for reservation %s: return code = %d(%s).\n",
                     kSelect, static_cast<int>(node_list_input.size()), id, return_code,
                     Reservation::rc_text(return_code));
            return return_code;
        default:
            return return_code;
    }
}

// Applies what the checks have accepted, with the locks of do_command still held; there is no
// refusal from here on. A new start empties the node set, so that block has to come before the
// node changes, which fill the set again.
int ChangeReservationInboundTransaction::changeReservation() {
    cmReservation *r = reservation;
    const char *id = reservation_id.c_str();
    ReservationQueues &q = ReservationQueues::the();
    // user_rec and group_rec are filled for an unchanged side too, so the op fields, and not the
    // records, decide what is passed on.
    if (owner_op > 0 || group_op > 0)
        r->changeReservationOwnerGroup(owner_op > 0 ? new_owner : string(), owner_op > 0 ? user_rec : nullptr,
                                       group_op > 0 ? new_group : string(),
                                       group_op > 0 ? group_rec : nullptr);
    if (start_time_op >= 0) {
        ZvCluster *c = ZvConfig::this_cluster;
        // The reservation is off the setup queue while its start changes and is filed again with
        // the new time. It is filed without asking whether it was there, as checkRequest lets a
        // new start through in the WAITING state alone.
        ReservationQueues::takeFrom(q.setup, r);
        r->removeAllMachines();
        {
            ContextLockGuard hold(r, ContextLockGuard::WRITE);
            r->reserved_nodes.clear();
            // The cast loses nothing, because checkRequest refused values above 0x7fffffff. The
            // same holds for the duration below.
            r->setReservationStartTime(static_cast<int>(new_start_time), c ? c->reservation_setup_time : 0);
        }
        // The present nodes were taken off above. With no node change they come back here, as the
        // list that was tested for the new period; otherwise the branches further down fill the
        // set.
        if (node_op < 0 && selected_machines) r->addMachines(*selected_machines);
        ReservationQueues::fileIn(q.setup, r);
    }
    if (duration_op > 0) {
        // A duration can change in states other than WAITING, so the reservation may or may not be
        // on the end queue. It goes back only if it was taken from there.
        bool was = ReservationQueues::takeFrom(q.end, r);
        {
            ContextLockGuard hold(r, ContextLockGuard::WRITE);
            r->duration = static_cast<int>(new_duration);
        }
        if (was) ReservationQueues::fileIn(q.end, r);
    }
    if (user_list_op > 0 || group_list_op > 0) {
        // One write lock spans both lists, so a reader holding the read lock does not see one
        // changed without the other.
        ContextLockGuard hold(r, ContextLockGuard::WRITE);
        if (user_list_op > 0) r->changeUsers(user_list_op, user_list);
        if (group_list_op > 0) r->changeGroups(group_list_op, group_list);
    }
    if (shared_change >= 0) {
        dprintfx(
            kRes, 0,
            "RES:ChangeReservationInboundTransaction::checkRequest: Turn %s shared mode of reservation %s.\n",
            shared_change ? "on" : "off", id);
        ContextLockGuard hold(r, ContextLockGuard::WRITE);
        r->setModeShared(shared_change > 0);
    }
    if (remove_on_idle_change >= 0) {
        dprintfx(kRes, 0,
                 "RES:ChangeReservationInboundTransaction::checkRequest: Turn %s remove on idle mode of "
                 "reservation "
                 "%s.\n",
                 remove_on_idle_change ? "on" : "off", id);
        ContextLockGuard hold(r, ContextLockGuard::WRITE);
        r->setModeRemoveOnIdle(remove_on_idle_change > 0);
    }
    // After a new start, selected_machines brings back the present nodes and added_machines brings
    // the new ones. Without a period change selected_machines is null, and the nodes in place
    // stay.
    if (node_op == 7 || (node_op == 5 && number_of_nodes > 0)) {
        if (selected_machines) r->addMachines(*selected_machines);
        if (added_machines) r->addMachines(*added_machines);
    } else if (!change_time_period && (node_op == 8 || node_op == 5)) {
        // Without a new period just the leaving hosts are handled, and the others keep their
        // place. With one, node_op 5 and 8 take the last branch, where selected_machines is the
        // full new set, as it is for 4, 6 and 9.
        if (!machines_to_remove.empty()) r->removeMachines(machines_to_remove);
        if (names_to_remove.size() > 0) {
            // removeReservedNodes is called under the write lock, while addMachines,
            // removeMachines and replaceMachines are called without it in this method.
            ContextLockGuard hold(r, ContextLockGuard::WRITE);
            r->removeReservedNodes(names_to_remove);
        }
    } else if (node_op > 0) {
        r->replaceMachines(selected_machines ? *selected_machines : std::vector<cmMachine *>());
    }
    dprintfx(kRes, 0, "RES: reservation %s last modified by %s.\n", id, requestor.c_str());
    {
        ContextLockGuard hold(r, ContextLockGuard::WRITE);
        // Set after the changes and before the send, so that the copy sent for storing carries
        // them. update_count goes up by one per request, however many parts it changed.
        r->modified_by = requestor;
        r->modify_time = Reservation::clampTime(ZvClock::seconds());
        r->update_count++;
    }
    // The object is shared with the send, so it is there for both sides while the storing is under
    // way. The wait itself is left to do_command, because the locks are still held here.
    stored_ = std::make_shared<StoreWait>();
    sendReservationData(r, stored_);
    cm::thecm->requestCycle();
    // step is set for node_op 9 alone: the step for which the nodes were chosen is then bound to
    // the reservation, after its new nodes are in place.
    if (step) bindForReservation(step, r, "ChangeReservationCmd");
    string text;
    dprintfx(kRes, 0, "%s\n", r->to_string(text).c_str());
    return 0;
}
