/*
 * Carries reservation requests and orders between commands, this daemon and the central manager.
 * An incoming make request is handed with its stream to ScheddReservations; the outbound order
 * sends the request on, has the returned reservation stored and leaves its code in the MakeAnswer
 * it shares with the waiting command. The changed, removed and binding orders go the other way:
 * they read a record, update ScheddReservations or a step, and answer with one integer. In the
 * outbound classes status_ 0 marks an attempt to be repeated and 1 a finished one, with reInit
 * deciding whether another try follows.
 */
#include "ReservationRequests.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <mutex>

#include "CrashPoint.h"
#include "JmDaemon.h"
#include "ScheddJob.h"
#include "ScheddReservations.h"
#include "ScheddStep.h"
#include "fwork/TransStream.h"
#include "log/dprintf.h"
#include "model/job/Job.h"
#include "model/job/Reservation.h"
#include "model/job/Step.h"
#include "model/request/ZvMakeReservationParms.h"
#include "model/request/ZvRemoveReservationParms.h"
#include "store/JobQueue.h"
#include "stream/ZvStream.h"
#include "thread/Event.h"
#include "thread/Thread.h"
#include "thread/ZvClock.h"

namespace {
const unsigned long long kRes = D_RESERVATION;

// Switches the stream to writing and sends v as a record of its own. Whether it went out is not
// reported, so the orders below set their status without regard to it.
void answerInt(ZvStream &s, int v) {
    s.encode();
    if (s.route(v)) s.endofrecord(true);
}
}  // namespace

void MakeReservationInboundTransaction::set_thread_control() { Thread::loseControl(); }

int MakeReservationInboundTransaction::do_command() {
    ScheddReservations::the().makeReservationCommand(*stream_);
    return status_ = 1;
}

// The counter starts at zero, so the descriptor is not readable until post adds to it.
// Non-blocking keeps the posting thread from waiting in the write, and close-on-exec keeps the
// descriptor out of programs the daemon starts.
MakeAnswer::MakeAnswer() { fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

MakeAnswer::~MakeAnswer() {
    if (fd_ >= 0) ::close(fd_);
}

// The code is set under the lock before the descriptor is written, so a waiter woken by the
// descriptor finds it in place. After post(0) a later post(-8) changes nothing.
void MakeAnswer::post(int code) {
    std::lock_guard<std::mutex> g(m_);
    if (posted_) return;
    posted_ = true;
    code_ = code;
    uint64_t one = 1;
    if (fd_ >= 0 && write(fd_, &one, sizeof one) < 0) {
    }
}

bool MakeAnswer::posted() {
    std::lock_guard<std::mutex> g(m_);
    return posted_;
}

// Before a post this gives the initial -8, which is also a real outcome, so ask posted() to tell
// the two apart.
int MakeAnswer::code() {
    std::lock_guard<std::mutex> g(m_);
    return code_;
}

// The deadline is fixed here, 20000 ms from creation, so time spent queued counts against it as
// well as the attempts.
MakeReservationOutboundTransaction::MakeReservationOutboundTransaction(ZvMakeReservationParms *p,
                                                                       std::shared_ptr<MakeAnswer> answer)
    : OutboundTransAction(123, SOCKET_STREAM),
      give_up_at_ms_(ZvClock::milliseconds() + kTrySeconds * 1000LL),
      answer_(std::move(answer)),
      request_(p) {
    routeCodes(2, 3);
    request_->get_ref("MakeReservationOutboundTransaction");
}

// Posting here also covers an order that never ran: return_code_ is then still -9, and the waiting
// command is woken with that.
MakeReservationOutboundTransaction::~MakeReservationOutboundTransaction() {
    if (answer_) answer_->post(return_code_);
    request_->rel_ref("~MakeReservationOutboundTransaction");
}

// return_code_ is written only once an attempt has run to its end; each earlier return leaves
// status_ 0, and the next try sends the same request under the same id. For host c1n1 and rid 7
// that id is c1n1.7.r.
int MakeReservationOutboundTransaction::do_command() {
    const char *pre = "RES: MakeReservationOutboundTransaction::do_command: ";
    string id = string::format("%s.%d.r", request_->schedd_host.c_str(), request_->rid);
    dprintfx(kRes, 0, "%ssend request to make reservation %s to CM\n", pre, id.c_str());
    // Connected: past the bound the command hears that the request was not taken, not that the
    // central manager could not be reached.
    reached_ = true;
    stream_->encode();
    Element *e = request_;
    if (!stream_->route(e)) {
        dprintfx(D_ALWAYS, 0, "%sCannot send reservation_request for %s. Will retry.\n", pre, id.c_str());
        return status_ = 0;
    }
    if (!stream_->endofrecord(true)) {
        dprintfx(D_ALWAYS, 0, "%sCannot send endofrecord. Will retry.\n", pre);
        return status_ = 0;
    }
    stream_->decode();
    int rc = -8;
    if (!stream_->route(rc)) {
        dprintfx(D_ALWAYS, 0, "%sCannot receive acknowledgement. Will retry.\n", pre);
        return status_ = 0;
    }
    if (rc == TransStream::REFUSAL) {
        // Not taken (a central manager that does not know this daemon yet, or is not ready): no
        // reason about the request, which goes again under the same number.
        stream_->skiprecord();
        dprintfx(D_ALWAYS, 0, "%sThe CM did not take the request for %s. Will retry.\n", pre, id.c_str());
        return status_ = 0;
    }
    Reservation *made = nullptr;
    if (rc == 0) {
        // Made means stored: the answer carries the reservation, kept here before anyone is told.
        Element *m = nullptr;
        // made and m point to the same object, so it is released once, through either pointer. A
        // reservation with another id is treated like a missing one: nothing is stored and the
        // attempt is repeated.
        if (!Element::route_decode(*stream_, m) || !(made = dynamic_cast<Reservation *>(m)) ||
            made->reservation_id != id) {
            dprintfx(D_ALWAYS, 0, "%sNo reservation %s came with the acknowledgement. Will retry.\n", pre,
                     id.c_str());
            if (m) zv_release_element(m);
            stream_->skiprecord();
            return status_ = 0;
        }
    }
    // The record must end properly before anything is stored; otherwise the decoded reservation is
    // dropped and the request is sent again.
    if (!stream_->skiprecord()) {
        dprintfx(D_ALWAYS, 0, "%sCannot receive acknowledgement. Will retry.\n", pre);
        if (made) zv_release_element(made);
        return status_ = 0;
    }
    if (made) {
        crashpoint::at("reservation_made");
        if (ScheddReservations::the().storeMade(made) != 0) {
            dprintfx(D_ALWAYS, 0,
                     "%sReservation %s made by the CM could not be stored; asking the CM to remove it.\n",
                     pre, id.c_str());
            JmDaemon *d = JmDaemon::theJmDaemon;
            // Queued as a transaction of its own because this one ends now, while the removal is
            // repeated until it is answered. The -3 then replaces the 0, so the command does not
            // hear of success for a reservation that is not stored here.
            if (d) d->queueNegotiator(new RemoveMadeReservationOutboundTransaction(id));
            rc = -3;
        }
        zv_release_element(made);
        crashpoint::at("reservation_stored");
    }
    return_code_ = rc;
    if (rc == 0)
        dprintfx(kRes, 0, "%sCM made reservation %s, rc=%d(%s).\n", pre, id.c_str(), rc,
                 Reservation::rc_text(rc));
    else
        dprintfx(kRes, 0, "%sCM failed to make reservation %s, rc=%d(%s).\n", pre, id.c_str(), rc,
                 Reservation::rc_text(rc));
    return status_ = 1;
}

RemoveMadeReservationOutboundTransaction::RemoveMadeReservationOutboundTransaction(const string &id)
    : OutboundTransAction(125, SOCKET_STREAM), id_(id) {
    routeCodes(2, 3);
}

// The parameter record is rebuilt on each attempt and its reference dropped right after the send;
// only the id lives between tries. An answer that arrives whole ends the transaction whatever its
// value, since ack is just logged.
int RemoveMadeReservationOutboundTransaction::do_command() {
    ZvRemoveReservationParms *p = ZvRemoveReservationParms::allocate();
    p->get_ref(nullptr);
    p->reservation_ids.insert(id_);
    p->user_name = "root";
    stream_->encode();
    Element *e = p;
    bool ok = stream_->route(e) && stream_->endofrecord(true);
    p->rel_ref(nullptr);
    int ack = -1;
    if (ok) {
        stream_->decode();
        ok = stream_->route(ack) && stream_->skiprecord();
    }
    if (!ok) {
        dprintfx(D_ALWAYS, 0, "RES: Cannot ask the CM to remove reservation %s. Will retry.\n", id_.c_str());
        return status_ = 0;
    }
    dprintfx(D_ALWAYS, 0, "RES: The CM was asked to remove reservation %s, rc=%d.\n", id_.c_str(), ack);
    return status_ = 1;
}

// 1 allows another try, 0 gives up. With the deadline at 120000 ms, a call at 119999 goes on and
// one at 120000 stops. The code set here is the one the destructor then posts.
int MakeReservationOutboundTransaction::reInit(int attempts) {
    if (ZvClock::milliseconds() < give_up_at_ms_) return 1;
    return_code_ = reached_ ? -8 : -9;
    dprintfx(D_ALWAYS, 0,
             "RES: Tried to send request to make reservation %s.%d.r to CM %d times in %d seconds (%s). "
             "Giving up.\n",
             request_->schedd_host.c_str(), request_->rid, attempts, kTrySeconds,
             reached_ ? "not taken" : "cannot connect");
    return 0;
}

int CmReservationOrder::commandFilter() {
    return JmDaemon::theJmDaemon->fromCentralManager(machine_) ? 0 : 1;
}

int ChangeReservationInboundTransaction::do_command() {
    stream_->decode();
    Element *e = nullptr;
    Reservation *r = nullptr;
    if (!Element::route_decode(*stream_, e) || !(r = dynamic_cast<Reservation *>(e))) {
        dprintfx(D_ALWAYS, 0,
                 "RES: ChangeReservationCmd: failed to receive a Reservation object from the CM.\n");
        if (e) zv_release_element(e);
        return status_ = 0;
    }
    stream_->skiprecord();
    // Stored before the answer: the central manager's copy is in force, so it is always answered
    // 0, and a copy that could not be stored is taken again from the next change or the resync.
    if (ScheddReservations::the().changed(r) != 0)
        dprintfx(D_ALWAYS, 0, "RES: ChangeReservationCmd: Reservation %s could not be stored.\n",
                 r->reservation_id.c_str());
    zv_release_element(r);
    answerInt(*stream_, 0);
    return status_ = 1;
}

// The reservation id and the actual end time come in that order. Unlike in the changed order, a
// record that cannot be read is still answered, with -1, and counts as finished.
int RemoveReservationInboundTransaction::do_command() {
    stream_->decode();
    string id;
    if (!stream_->route(id)) {
        dprintfx(D_ALWAYS, 0, "RES: RemoveReservationCmd: Cannot receive reservation_id from CM.\n");
        answerInt(*stream_, -1);
        return status_ = 1;
    }
    dprintfx(kRes, 0, "RES: RemoveReservationCmd: Received reservation_id=%s\n", id.c_str());
    int end = 0;
    if (!stream_->route(end)) {
        dprintfx(D_ALWAYS, 0,
                 "RES: RemoveReservationCmd: Cannot receive actual reservation end time from CM.\n");
        answerInt(*stream_, -1);
        return status_ = 1;
    }
    stream_->skiprecord();
    dprintfx(kRes, 0, "RES: RemoveReservationCmd: Received actual reservaiton end time %d\n", end);
    // A removal that could not be stored is answered -1: the central manager keeps and resends it.
    answerInt(*stream_, ScheddReservations::the().removed(id, end) == 0 ? 0 : -1);
    return status_ = 1;
}

int JobBindInboundTransaction::do_command() {
    dprintfx(kRes, 0, "RES: Enter JobBindInboundTransaction::do_command\n");
    stream_->decode();
    string step_id, res_id;
    if (!stream_->route(step_id)) {
        dprintfx(D_ALWAYS, 0, "RES: JobBindCmd: Cannot receive stepid from CM.\n");
        return status_ = 0;
    }
    dprintfx(kRes, 0, "RES: JobBindCmd: Received stepid=%s\n", step_id.c_str());
    if (!stream_->route(res_id)) {
        dprintfx(D_ALWAYS, 0, "RES: JobBindCmd: Cannot receive reservation_id from CM.\n");
        return status_ = 0;
    }
    stream_->skiprecord();
    dprintfx(kRes, 0, "RES: JobBindCmd: Received reservation_id=%s\n", res_id.c_str());
    JmDaemon *d = JmDaemon::theJmDaemon;
    const char *fn = "RES: JobBindCmd";
    // Under the step's lock, as every change of a step's state is: the step's threads read its
    // binding under that lock too.
    ScheddStep *ss = d->findScheddStep(step_id, "RES: JobBindCmd: findStep");
    int rc = 0;
    if (!ss) {
        dprintfx(D_ALWAYS, 0, "RES: JobBindCmd: Cannot find step %s.\n", step_id.c_str());
    } else {
        // The guard's block closes before the step's reference is given up below: the lock belongs
        // to the step, so it must be released while the step is still held.
        std::lock_guard<StepLock> g(ss->stepLock());
        Step *s = ss->step();
        // Both ids are kept because both are changed: binding clears the requested id, and a
        // failed store must put the pair back as it was.
        string old_id = s->reservation_id, old_req = s->requested_reservation_id;
        s->reservation_id = res_id;
        s->requested_reservation_id = "";
        dprintfx(kRes, 0, "RES: JobBindCmd: step %s: change reservation_id from (%s) to (%s).\n",
                 step_id.c_str(), old_id.c_str(), res_id.c_str());
        // Durable first: a binding the file did not take is not kept here either.
        if (d->storeStep(ss, fn) < 0) {
            dprintfx(D_ALWAYS, 0, "RES: JobBindCmd: JobQueue update failed for Step %s.\n", step_id.c_str());
            s->reservation_id = old_id;
            s->requested_reservation_id = old_req;
            rc = -1;
        }
    }
    if (ss) ss->rel_stepRef("RES: JobBindCmd: findStep");
    answerInt(*stream_, rc);
    return status_ = 1;
}
