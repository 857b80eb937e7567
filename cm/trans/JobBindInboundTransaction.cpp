/*
 * Binds steps to a reservation, or unbinds them, on a command's request. do_command first turns
 * away a wrong scheduler, an unreadable request and an unusable reservation, then gathers the
 * steps and works through them under the queue lock, handing those that pass to rebind. rebind
 * requeues the step and sends out its new binding under stored_, on which do_command waits after
 * unlocking the queues. Each path through do_command sends one answer and returns 1, so a refusal
 * shows in the answer's code and not in status_.
 */
#include "JobBindInboundTransaction.h"

#include "ReservationCommands.h"
#include "cm.h"
#include "cmStep.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "log/dprintf.h"
#include "model/request/ZvBindParms.h"
#include "reservation/StepBinding.h"
#include "reservation/cmReservation.h"
#include "stream/ZvStream.h"
#include "thread/LockOrder.h"

namespace {
const unsigned long long kRes = D_RESERVATION;
}

// Taps the negotiator thread at the end, since rebind may have requested a cycle.
JobBindInboundTransaction::~JobBindInboundTransaction() { cm::thecm->tapNegotiatorThread(); }

void JobBindInboundTransaction::answer(int code, const std::vector<std::string> &skipped) {
    answerReservationRequest(*stream_, code, skipped);
}

int JobBindInboundTransaction::do_command() {
    dprintfx(kRes, 0, "RES: Got JobBindCmd from API\n");
    ZvCluster *cl = ZvConfig::this_cluster;
    // A missing cluster configuration is refused like a scheduler other than BACKFILL.
    if (!cl || cl->schedulerType() != BACKFILL) {
        dprintfx(D_ALWAYS, 0, "RES: JobBindCmd: %s: Advance Reservation does not support the %s scheduler.\n",
                 Reservation::rc_text(-14), enum_to_string(cl ? cl->schedulerType() : ZV_DEFAULT));
        stream_->skiprecord();
        answer(-14);
        return status_ = 1;
    }
    ZvBindParms *p = readRequest<ZvBindParms>("JobBindCmd");
    stream_->skiprecord();
    if (!p) {
        dprintfx(D_ALWAYS, 0, "RES: %s: Error found processing JobBindCmd command.\n",
                 Reservation::rc_text(-5));
        answer(-5);
        return status_ = 1;
    }
    for (int i = 0; i < p->jobs.size(); i++) joblist.push_back(p->jobs[i]);
    for (int i = 0; i < p->steps.size(); i++) steplist.push_back(p->steps[i]);
    // Who asks is the authenticated sender, never a name in the request.
    string requester = stream_->userName();
    bool admin = senderIsAdministrator();
    dprintfx(kRes, 0, "RES: JobBindCmd: requestor=%s, isZVadmin=%d, securityId=%s\n", requester.c_str(),
             admin ? 1 : 0, stream_->getIdentity().c_str());
    // The id and the direction are copied out because p must not be used after its release.
    string rid = p->reservation_id;
    bool unbind = p->unbind != 0;
    zv_release_element(p);
    if (!unbind) {
        dprintfx(kRes, 0, "RES: JobBindCmd: Bind Request to Reservation %s\n", rid.c_str());
        // An empty id gets the same -17 as a reservation that does not exist, without a lookup.
        if (rid.empty()) {
            answer(-17);
            return status_ = 1;
        }
        cmReservation *r = cmReservation::find(rid);
        int code = 0;
        // The null test has to stay first, as the later branches call r. An administrator skips
        // the canUse test but not the final-state one, and so can still get -21.
        if (!r) {
            dprintfx(kRes, 0, "RES: JobBindCmd: %s: Reservation %s does not exist.\n",
                     Reservation::rc_text(-17), rid.c_str());
            code = -17;
        } else if (r->isFinal()) {
            dprintfx(kRes, 0, "RES: JobBindCmd: %s: reservation %s is in the %s state.\n",
                     Reservation::rc_text(-21), rid.c_str(),
                     Reservation::reservation_state(r->reservation_state_code));
            code = -21;
        } else if (!admin && !r->canUse(requester, string(""))) {
            dprintfx(D_ALWAYS, 0,
                     "RES: JobBindCmd: %s: %s has no permission to bind steps to reservation %s.\n",
                     Reservation::rc_text(-19), requester.c_str(), rid.c_str());
            code = -19;
        }
        // The reference from find is given back whether or not the request was refused; after this
        // the reservation is known by rid alone.
        if (r) r->rel_ref(__PRETTY_FUNCTION__);
        if (code) {
            answer(code);
            return status_ = 1;
        }
    } else {
        // No reservation is looked up for an unbind, and an id sent with it plays no part.
        dprintfx(kRes, 0, "RES: JobBindCmd: Unbind Request\n");
    }
    Selection steps;
    if (!joblist.empty()) scan_cmdjoblist(steps);
    if (!steplist.empty()) scan_cmdsteplist(steps);
    dprintfx(kRes, 0, "RES: JobBindCmd: step_list contains %d step(s).\n", static_cast<int>(steps.size()));
    if (steps.empty()) {
        dprintfx(kRes, 0, "RES: JobBindCmd: %s: step_list is empty.\n", Reservation::rc_text(-18));
        answer(-18);
        return status_ = 1;
    }
    cm *c = cm::thecm;
    const char *who = "RES: JobBindInboundTransaction::do_command";
    // Each step refused is named with why; the others are done as asked.
    int refused = 0, taken = 0;
    std::vector<std::string> skipped;
    // The queue lock is taken before the first step lock and held over the whole loop, so other
    // holders of the queues see the request either not begun or finished.
    c->lockQueues(who);
    for (cmStep *s : steps) {
        LockOrder::acquire(LockOrder::STEP, who);
        s->objectLock().p();
        const string sid = s->id();
        dprintfx(kRes, 0, "RES: JobBindCmd: step %s\n", sid.c_str());
        bool own = admin || s->isOwner(requester);
        if (!own) {
            dprintfx(D_ALWAYS, 0, "RES: JobBindCmd: %s has no permission to bind or unbind step %s.\n",
                     requester.c_str(), sid.c_str());
            refused++;
            skipped.push_back("Step " + std::string(sid.c_str()) + " was not " +
                              (unbind ? "unbound" : "bound") + ": " + requester.c_str() +
                              " has no permission to " + (unbind ? "unbind" : "bind") + " it.");
        } else if (unbind && s->reservation_id.empty() && s->requested_reservation_id.empty()) {
            // An ignored step, here or in the next two branches, is logged but neither counted as
            // refused nor named in the answer.
            dprintfx(D_ALWAYS, 0,
                     "RES: JobBindCmd: step %s is not bound to any reservation. Unbind request is ignored.\n",
                     sid.c_str());
        } else if (!unbind && !s->isIdleLike()) {
            dprintfx(
                D_ALWAYS, 0,
                "RES: JobBindCmd: step %s(STATE:%s) is not in an idle-like state. Bind request is ignored.\n",
                sid.c_str(), Step::stateName(s->state_code));
        } else if (!unbind && s->reservation_id == rid) {
            dprintfx(
                D_ALWAYS, 0,
                "RES: JobBindCmd: step %s is already bound to reservation %s. Bind request is ignored.\n",
                sid.c_str(), rid.c_str());
        } else {
            rebind(s, unbind, rid);
        }
        // Counts the steps the sender may act on, ignored ones included. With one ignored step of
        // the sender's own and one of another user, taken and refused are both 1, so the code is
        // not turned into -19 and the other user's step is named.
        if (own) taken++;
        s->objectLock().v();
        LockOrder::release(LockOrder::STEP);
        // Gives back the selection's reference after the unlock, since s may be gone afterwards.
        s->rel_ref(nullptr);
    }
    c->unlockQueues(who);
    // Bound means stored: the answer waits (no lock held, the run lock given up, bounded) for the
    // daemons' acknowledgements; past the bound the command is told its daemon did not confirm.
    int code = 0;
    if (!stored_->confirmed()) {
        dprintfx(D_ALWAYS, 0, "RES: JobBindCmd: new bindings not confirmed stored by their Schedds%s.\n",
                 stored_->shortfall().c_str());
        code = -8;
    }
    // Another user's step is refused aloud, not left as if it had been bound; with steps of the
    // sender's own the request is done and the refused ones are named.
    if (code == 0 && refused && !taken) code = -19;
    // With three steps, all of other users, refused is 3 and taken 0: the answer is -19 with no
    // names, as the code covers them all. A 0 or -8 goes out with the names.
    answer(code, code == -19 ? std::vector<std::string>() : skipped);
    return status_ = 1;
}

// Called with the queue lock and the step's own lock held. If requeue_step returns false, no cycle
// is requested and no order goes to the daemon, so the answer does not wait for this step.
void JobBindInboundTransaction::rebind(cmStep *s, bool unbind, const string &rid) {
    cm *c = cm::thecm;
    bool done = requeue_step(
        s,
        [&] {
            // The old binding goes first; with the new id already assigned, unbind_step would work
            // on that one instead. An unbind ends here.
            unbind_step(s);
            if (!unbind) s->reservation_id = rid;
        },
        "JobBindCmd");
    if (!done) return;
    if (dprintf_flag_is_set(D_QUEUE)) {
        dprintfx(D_QUEUE, 0, "RES: Queues after JobBindInboundTransaction::do_command:\n");
        c->show_queues(s);
    }
    c->requestCycle();
    // Only the binding's own order joins the wait.
    StoreWait::Scope scope(stored_);
    // Has to run while scope is open, because an order's ticket belongs to the wait that is open
    // when the order is built.
    sendJobBindInfo(s);
}
