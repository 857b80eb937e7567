/*
 * Carries each exchange of the purge over a stream: encode the request, end the record, then
 * decode an answer where one is expected. In the outbound classes do_command leaves status_ at 1
 * when the exchange is over and at 0 when the attempt failed, and reInit returns 1 to allow
 * another attempt or 0 to give up. Steps are named by id and looked up through
 * PurgeSchedd::thePurgeSchedd only when an outcome has to be applied, and the reference from that
 * lookup is dropped afterwards. A purge order the node does not recognize, or that cannot be
 * delivered, ends in forceRemove, while a node's own report of a terminated step ends in
 * jobStatusCommand. Destructors release the countdowns, so waiters wake on success and on failure
 * alike.
 */
#include "purge/PurgeTransactions.h"

#include <cerrno>
#include <ctime>

#include "log/dprintf.h"
#include "model/core/Element.h"
#include "model/job/Job.h"
#include "model/job/Status.h"
#include "model/machine/ZvMachine.h"
#include "model/request/QueryParms.h"
#include "purge/PurgeSchedd.h"
#include "stream/RouteWord.h"
#include "stream/ZvStream.h"
#include "thread/Thread.h"

namespace {

// Zero means no time is known and gives "UNKNOWN"; without that case it would print as the start
// of the epoch. Other values are shown in local time, using localtime_r because several threads
// may format dates at once.
string dateText(int t) {
    if (t == 0) return string("UNKNOWN");
    time_t tt = t;
    char buf[64];
    struct tm tmv;
    localtime_r(&tt, &tmv);
    strftime(buf, sizeof buf, "%a %b %d %H:%M:%S %Y", &tmv);
    return string(buf);
}

}  // namespace

// ---------------------------------------------------------------- 32, 31

QueryOutboundTx::QueryOutboundTx(int number, QueryParms *parms, PurgeCountdown *done,
                                 std::vector<Element *> *answer, bool *answered)
    : OutboundTransAction(number, SOCKET_STREAM),
      answer_(answer),
      answered_(answered),
      parms_(parms),
      done_(done) {
    routeCodes(1, 3);
}

// The release comes with destruction, not with success, so the waiter wakes after the last failed
// attempt too and must look at *answered to tell the cases apart. The answer list and the flag
// belong to that waiter and must not be touched once the count is released.
QueryOutboundTx::~QueryOutboundTx() {
    if (done_) done_->release();
    if (parms_) parms_->rel_ref(nullptr);
}

// Sends the query parameters, then reads elements until one of another type ends the list. A
// failed attempt returns before *answered_ is set, so the flag becomes true only after the ending
// element and the rest of its record have been consumed.
int QueryOutboundTx::do_command() {
    stream_->encode();
    Element *e = parms_;
    if (!stream_->route(e) || !stream_->endofrecord(true)) return status_ = 0;
    stream_->decode();
    // The answer is the manager's, written for a client.
    stream_->setRouteFlag(zv_route_word(ZV_KIND_NEGOTIATOR, ZV_KIND_CLIENT, number_));
    for (;;) {
        Element *got = nullptr;
        if (!Element::route_decode(*stream_, got) || !got) return status_ = 0;
        // Query 32 collects machines and the other number collects jobs. An element of any other
        // type is the end mark: it is released here and never reaches the caller.
        bool wanted =
            number_ == 32 ? dynamic_cast<ZvMachine *>(got) != nullptr : dynamic_cast<Job *>(got) != nullptr;
        if (!wanted) {
            zv_release_element(got);
            break;
        }
        // Only a Job takes a reference by hand; a machine goes into the list just as route_decode
        // delivered it.
        if (Job *j = dynamic_cast<Job *>(got)) j->get_ref(nullptr);
        // Inserting at the front reverses the order of arrival: A, B, C on the stream become C, B,
        // A in the list.
        answer_->insert(answer_->begin(), got);
    }
    stream_->skiprecord();
    *answered_ = true;
    return status_ = 1;
}

// The count is raised before the comparison, so with a limit of 5 the first five calls allow a
// retry and the sixth refuses, which makes six attempts with the first one.
int QueryOutboundTx::reInit(int) { return ++retry_count_ <= retry_limit_ ? 1 : 0; }

// ---------------------------------------------------------------- 16

PurgeJobOutboundTransaction::PurgeJobOutboundTransaction(const string &step_id, const string &machine,
                                                         int port)
    : OutboundTransAction(16, SOCKET_STREAM), step_id_(step_id), machine_(machine), port_(port) {}

// Sends the step id and the port as one record, then reads one integer as the acknowledgement. A
// failed send or an unreadable acknowledgement gives status 0; once an integer has been read the
// status is 1, whatever its value.
int PurgeJobOutboundTransaction::do_command() {
    dprintfx(D_FULLDEBUG, 0, "Enqueing purge job transaction for step %s to Startd on machine %s.\n",
             step_id_.c_str(), machine_.c_str());
    stream_->encode();
    // route() works through a reference in both directions, so it gets a copy and the member stays
    // as it was for a later attempt and for the messages.
    string id = step_id_;
    if (!stream_->route(id)) {
        dprintfx(D_ALWAYS, 0, "Cannot send step id %s to Startd on machine %s. errno=%d.\n", step_id_.c_str(),
                 machine_.c_str(), errno);
        return status_ = 0;
    }
    int port = port_;
    if (!stream_->route(port)) {
        dprintfx(D_ALWAYS, 0, "Cannot send port number %d to Startd on machine %s. errno=%d.\n", port_,
                 machine_.c_str(), errno);
        return status_ = 0;
    }
    if (!stream_->endofrecord(true)) {
        dprintfx(D_ALWAYS, 0,
                 "Cannot send purge job transaction data for step %s to Startd on machine %s. errno=%d.\n",
                 step_id_.c_str(), machine_.c_str(), errno);
        return status_ = 0;
    }
    stream_->decode();
    // Starts at -1 so that an acknowledgement that never came and a received -1 share the branch
    // below. They still differ in result: the first fails the attempt, the second ends the
    // transaction with status 1.
    int ack = -1;
    bool read = stream_->route(ack);
    if (read) stream_->skiprecord();
    if (!read || ack == -1) {
        dprintfx(D_ALWAYS, 0,
                 "Cannot receive acknowledgement from Startd on machine %s for purge job transaction for "
                 "step%s.\n",
                 machine_.c_str(), step_id_.c_str());
        return status_ = read ? 1 : 0;
    }
    // Any value other than 0 and -1 means the order was taken, and nothing is changed here. Zero
    // means the node does not know the step, so no report can be expected from it and the step is
    // removed by force.
    if (ack != 0) return status_ = 1;
    dprintfx(D_ALWAYS, 0, "Startd on machine %s doesn't recognize step %s. Calling forceRemove.\n",
             machine_.c_str(), step_id_.c_str());
    PurgeSchedd *p = PurgeSchedd::thePurgeSchedd;
    if (PurgeStep *s = p->findStep(step_id_, "PurgeJobOutboundTransaction")) {
        // The flag is cleared under the step's context lock, and the lock is let go before
        // forceRemove. The reference from findStep keeps the step alive across both.
        s->contextLock();
        if (Status *st = s->getStatus(machine_)) st->purge_not_confirmed = 0;
        s->contextUnLock();
        p->forceRemove(s, machine_);
        s->rel_ref(nullptr);
    }
    return status_ = 1;
}

// With a limit of 3, three calls allow a retry and the fourth gives up, so the message reports 4
// tries. Giving up declares the step removed from that machine, so an unreachable node cannot hold
// up the purge. The step may already be gone from the registry, in which case there is nothing to
// force.
int PurgeJobOutboundTransaction::reInit(int) {
    if (++try_count_ <= try_limit_) return 1;
    dprintfx(0x83, 0, 8, 26,
             "Tried to send purge job transaction for step %1$s to Startd on %2$s %3$d times. Giving up.\n",
             step_id_.c_str(), machine_.c_str(), try_count_);
    dprintfx(0x83, 0, 8, 27, "Job step %1$s is declared to be removed from %2$s.\n", step_id_.c_str(),
             machine_.c_str());
    PurgeSchedd *p = PurgeSchedd::thePurgeSchedd;
    if (PurgeStep *s = p->findStep(step_id_, "PurgeJobOutboundTransaction::reInit")) {
        p->forceRemove(s, machine_);
        s->rel_ref(nullptr);
    }
    return 0;
}

// ---------------------------------------------------------------- 17

RmStartdFilesOutboundTransaction::RmStartdFilesOutboundTransaction(const string &step_id,
                                                                   const string &machine,
                                                                   PurgeCountdown *done)
    : OutboundTransAction(17, SOCKET_STREAM), step_id_(step_id), machine_(machine), done_(done) {}

// Released whether the request was sent or abandoned; otherwise a node that is down would leave
// the step's removal waiting on the countdown.
RmStartdFilesOutboundTransaction::~RmStartdFilesOutboundTransaction() {
    if (done_) done_->release();
}

// No answer is read, so status 1 means only that the request was written, not that the node has
// removed the files.
int RmStartdFilesOutboundTransaction::do_command() {
    dprintfx(D_FULLDEBUG, 0, "REMOVE_STARTD_FILES: Step %s sending transaction to Startd on %s.\n",
             step_id_.c_str(), machine_.c_str());
    stream_->encode();
    string id = step_id_;
    if (!stream_->route(id)) {
        dprintfx(D_ALWAYS, 0, "REMOVE_STARTD_FILES: Step %s cannot send id to %s. errno = %d.\n",
                 step_id_.c_str(), machine_.c_str(), errno);
        return status_ = 0;
    }
    if (!stream_->endofrecord(true)) {
        dprintfx(D_ALWAYS, 0, "REMOVE_STARTD_FILES: Step %s cannot send transaction to %s. errno = %d.\n",
                 step_id_.c_str(), machine_.c_str(), errno);
        return status_ = 0;
    }
    dprintfx(D_FULLDEBUG, 0, "REMOVE_STARTD_FILES: Step %s successfully sent transaction to Startd on %s.\n",
             step_id_.c_str(), machine_.c_str());
    return status_ = 1;
}

// Allows three retries after the first attempt, then lets the transaction end without further
// action.
int RmStartdFilesOutboundTransaction::reInit(int) { return ++try_count_ <= try_limit_ ? 1 : 0; }

// ---------------------------------------------------------------- 8

JobStatusOutboundTransaction::JobStatusOutboundTransaction(const string &step_id, int dispatch_time)
    : OutboundTransAction(8, SOCKET_STREAM), step_id_(step_id), dispatch_time_(dispatch_time) {
    // Written by a command, not by a job queue daemon: the manager tells the two apart by it.
    routeCodes(1, 3);
}

// Failures before the record is complete return 0 and the report is sent again from the start,
// since this class's reInit always agrees to another attempt.
int JobStatusOutboundTransaction::do_command() {
    dprintfx(D_FULLDEBUG, 0, "Sending status update for step %s to central manager.\n", step_id_.c_str());
    stream_->encode();
    string id = step_id_;
    if (!stream_->route(id)) {
        dprintfx(D_ALWAYS, 0, "Cannot send step id %s to central manager. Will retry.\n", step_id_.c_str());
        return status_ = 0;
    }
    int dt = dispatch_time_;
    if (!stream_->route(dt)) {
        dprintfx(
            D_ALWAYS, 0,
            "JobStatusOutTx: Cannot send dispatch time, %s, for step id %s to central manager. Will retry.\n",
            dateText(dispatch_time_).c_str(), step_id_.c_str());
        return status_ = 0;
    }
    if (!stream_->endofrecord(true)) {
        dprintfx(D_ALWAYS, 0, "Cannot send endofrecord for step %s to central manager. Will retry.\n",
                 step_id_.c_str());
        return status_ = 0;
    }
    // The step counts as reported once its record is written, before any answer. counted_ keeps
    // one transaction from counting twice, which would let the wait for all steps end too early.
    if (!counted_) {
        counted_ = true;
        if (PurgeSchedd *p = PurgeSchedd::thePurgeSchedd) p->stepReported();
    }
    stream_->decode();
    int ack = -1;
    // The answer is read but decides nothing: a missing one still gives status 1, so a written
    // report is not sent again.
    if (stream_->route(ack)) stream_->skiprecord();
    return status_ = 1;
}

// ---------------------------------------------------------------- 63

void StatusUpdateInboundTransaction::set_thread_control() { Thread::loseControl(); }

// Reads the whole report first, then answers 1 or -1, and only then acts on it. Removal can wait
// for file removals, so the node gets its answer before that work begins.
int StatusUpdateInboundTransaction::do_command() {
    string from = machine_ ? machine_->name() : string("(unknown)");
    stream_->decode();
    string id;
    if (!stream_->route(id)) {
        dprintfx(D_FULLDEBUG, 0, "Error receiving step id from Startd on %s. errno = %d\n", from.c_str(),
                 errno);
        return status_ = 0;
    }
    int dispatch = 0;
    if (!stream_->route(dispatch)) {
        dprintfx(D_ALWAYS, 0, "Error receiving dispatch_time from Startd on %s, for step %s.\n", from.c_str(),
                 id.c_str());
        return status_ = 0;
    }
    dprintfx(D_FULLDEBUG, 0, "Received step id %s from Startd on %s.\n", id.c_str(), from.c_str());
    Element *e = nullptr;
    // The cast result is only a view of e. Keeping e lets an element of the wrong type be
    // released, and report stays valid until e is released at the end.
    Status *report = Element::route_decode(*stream_, e) && e ? dynamic_cast<Status *>(e) : nullptr;
    if (!report) {
        if (e) zv_release_element(e);
        dprintfx(D_FULLDEBUG, 0, "Error receiving step %s status from Startd on %s. errno = %d\n", id.c_str(),
                 from.c_str(), errno);
        return status_ = 0;
    }
    // The node ends its report with an empty record of its own.
    if (!stream_->skiprecord() || !stream_->skiprecord()) {
        dprintfx(D_ALWAYS, 0, "Error receiving status data for step %s from Startd on %s. errno = %d\n",
                 id.c_str(), from.c_str(), errno);
        zv_release_element(e);
        return status_ = 0;
    }
    // Stays -1 for an unknown step, a step with no Status for this machine, or a Status already
    // REMOVED, so a repeated report is refused.
    int answer = -1;
    PurgeSchedd *p = PurgeSchedd::thePurgeSchedd;
    PurgeStep *s = p ? p->findStep(id, "StatusUpdateInboundTransaction") : nullptr;
    if (!s) {
        dprintfx(D_FULLDEBUG, 0, "Could not find corresponding Step for %s.\n", id.c_str());
    } else {
        s->contextLock();
        Status *st = s->getStatus(from);
        if (!st)
            dprintfx(D_ALWAYS, 0, "No Status was found for machine %s on step %s.\n", from.c_str(),
                     id.c_str());
        else if (st->state_code == Status::REMOVED)
            dprintfx(D_ALWAYS, 0, "Status for machine %s on step %s is already terminated.\n", from.c_str(),
                     id.c_str());
        else {
            dprintfx(D_FULLDEBUG, 0, "Found corresponding Step for %s.\n", id.c_str());
            answer = 1;
        }
        // The lock is dropped before the answer is written, so a slow node does not block other
        // users of the step.
        s->contextUnLock();
    }
    stream_->encode();
    if (stream_->route(answer)) stream_->endofrecord(true);
    // A report of a step that has not terminated is answered but changes nothing. An answer of 1
    // also guarantees that s and p are set.
    if (answer == 1 && report->isTerminated()) {
        s->contextLock();
        // The Status is looked up and checked again because the lock was free during the answer,
        // and another thread may have moved it to REMOVED meanwhile.
        if (Status *st = s->getStatus(from)) {
            if (st->state_code != Status::REMOVED) {
                // Only fills a gap: a stored 0 takes a reported 5000, while a time already known
                // is kept.
                if (report->dispatch_time > 0 && st->dispatch_time == 0)
                    st->dispatch_time = report->dispatch_time;
                p->jobStatusCommand(st, s);
            }
        }
        s->contextUnLock();
    }
    if (s) s->rel_ref(nullptr);
    zv_release_element(e);
    return status_ = 1;
}
