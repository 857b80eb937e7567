/*
 * Sends an interactive session a copy of a step after its job's id and the step's id. While the
 * step is encoded, this object acts as the route filter: enableRoute and routeValue keep
 * credentials and environments out. The constructor holds the job record as well as the step, so
 * both last until the notice is destroyed. The variant at the end does its work in its destructor,
 * once the notice is finished with, whether or not it was delivered.
 */
#include "QelEventOutboundTransaction.h"

#include "JmDaemon.h"
#include "ScheddJob.h"
#include "ScheddStep.h"
#include "log/dprintf.h"
#include "model/core/spec_numbers.h"
#include "model/job/Credential.h"
#include "model/job/Job.h"
#include "model/job/Step.h"
#include "model/machine/ZvMachine.h"
#include "stream/MemoryEncoder.h"
#include "stream/ZvStream.h"

// A null step is accepted: the record and host then stay empty, and do_command fails before
// writing anything.
QelEventOutboundTransaction::QelEventOutboundTransaction(ScheddStep *step)
    : OutboundStepTransAction(29, SOCKET_STREAM, step, REQUEUE_NONE),
      record_(step ? step->jobRecord() : nullptr) {
    retry_limit_ = 2;
    if (record_) {
        record_->get_ref("QelEventOutboundTransaction");
        dprintfx(D_LOCKING, 0, "%s: Job %s, jobRef count incremented to %d.\n", "QelEventOutboundTransaction",
                 record_->id().c_str(), record_->display_ref());
    }
    // The host is copied from the job and serves the log messages; the machine and port come
    // separately through session().
    Job *job = step ? step->job() : nullptr;
    if (job) session_host_ = job->submit_host;
}

QelEventOutboundTransaction::~QelEventOutboundTransaction() {
    if (record_) record_->rel_ref("QelEventOutboundTransaction");
}

int QelEventOutboundTransaction::enableRoute(Element *e) { return dynamic_cast<Credential *>(e) ? 0 : 1; }

// This list and routeValue work together: a specification added here is also dropped there.
bool QelEventOutboundTransaction::filtersValue(int spec) {
    switch (spec) {
        case ZV_STEP_CREDENTIAL:
        case ZV_SV_ENVIRONMENT:
        case ZV_SV_ENV_COPY:
        case ZV_TASK_ENVIRONMENT:
        case ZV_JOB_OWNER_CREDENTIAL:
        case ZV_JOB_SUBMITTING_CREDENTIAL:
        case ZV_JOB_STEP_ENVIRONMENTS:
            return true;
        default:
            return false;
    }
}

Element *QelEventOutboundTransaction::routeValue(Context *, int spec, Element *e) {
    if (!filtersValue(spec)) return e;
    // A filtered value is released here and null is returned in its place, so the caller must not
    // use the element it passed in.
    e->deallocate();
    return nullptr;
}

int QelEventOutboundTransaction::do_command() {
    Step *s = step_ ? step_->step() : nullptr;
    Job *job = step_ ? step_->job() : nullptr;
    if (!s || !job) return status_ = 0;
    const char *host = session_host_.c_str();
    stream_->encode();
    string jid = record_ ? record_->id() : string();
    if (!stream_->route(jid)) {
        dprintfx(D_ALWAYS, 0, "API_EVENT: Cannot send job id %s to API on %s.\n", jid.c_str(), host);
        return status_ = 0;
    }
    string sid = step_->id();
    if (!stream_->route(sid)) {
        dprintfx(D_ALWAYS, 0, "API_EVENT: Cannot send step id %s to API on %s.\n", sid.c_str(), host);
        return status_ = 0;
    }
    // The stream's own flag is put back after the copy is written, before any failure return, so
    // later use of the stream is not affected.
    unsigned int saved = stream_->routeFlag();
    stream_->setRouteFlag(routeFlag());
    MemoryEncoder copy(*stream_);
    bool ok;
    {
        // The lock and the filter last only for this block. Encoding into memory needs no network,
        // so a slow session cannot keep the step locked while writeTo sends the bytes.
        std::lock_guard<StepLock> g(step_->stepLock());
        RouteFilterScope scope(copy, this);
        Element *e = s;
        ok = copy.route(e);
    }
    // writeTo stands first so that it runs even when encoding failed; the result is true only if
    // both succeeded.
    ok = copy.writeTo(*stream_) && ok;
    stream_->setRouteFlag(saved);
    if (!ok) {
        dprintfx(D_ALWAYS, 0, "API_EVENT: Cannot send step %s to API on %s.\n", sid.c_str(), host);
        return status_ = 0;
    }
    if (!stream_->endofrecord(true)) return status_ = 0;
    dprintfx(D_SCHEDD, 0, "API_EVENT: Sent step %s to API on %s successfully.\n", sid.c_str(), host);
    stream_->decode();
    int answer = 0;
    // Any value that can be read counts as success; its content is not examined.
    status_ = stream_->route(answer) ? 1 : 0;
    stream_->skiprecord();
    return status_;
}

int QelEventOutboundTransaction::reInit(int) {
    string sid = step_ ? step_->id() : string("unknown");
    // With a limit of 2, failures one and two allow another try, and the third makes the count 3
    // and drops the notice.
    if (++retry_count_ <= retry_limit_) {
        dprintfx(D_ALWAYS, 0, "API_EVENT: Step %s cannot notify API on %s port %d. Retrying notification.\n",
                 sid.c_str(), session_host_.c_str(), session_port_);
        return 1;
    }
    dprintfx(D_ALWAYS, 0,
             "API_EVENT: Maximum retries exceeded for step %s on %s to port %d. Cancelling notification.\n",
             sid.c_str(), session_host_.c_str(), session_port_);
    return 0;
}

// Runs before the base destructor, so record_ and step_ are still held here. Nothing is done
// during shutdown or when no session machine was set.
APINotifyOutboundTransaction::~APINotifyOutboundTransaction() {
    JmDaemon *d = JmDaemon::theJmDaemon;
    if (!d || !step_ || !session_machine_ || d->shuttingDown()) return;
    int at = step_->indexOf(session_machine_);
    // A negative index means the session's machine is not among the step's machines, so there is
    // nothing to remove there and the watch is left alone.
    if (at < 0) return;
    if (record_) {
        record_->completing = true;
        // The last release may come under the step's lock, which a check's completion takes.
        d->stopHeartbeat(record_->id(), false);
    }
    d->forceRemove(step_, at);
}
