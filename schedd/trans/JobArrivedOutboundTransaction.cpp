#include "JobArrivedOutboundTransaction.h"

#include "ScheddJob.h"
#include "log/dprintf.h"
#include "model/core/Element.h"
#include "model/job/Job.h"
#include "stream/ZvStream.h"

JobArrivedOutboundTransaction::JobArrivedOutboundTransaction(ScheddJob *record)
    : OutboundTransAction(7, SOCKET_STREAM), record_(record), tries_(0) {
    routeCodes(2, 3);
    record_->get_ref("JobArrivedOutboundTransaction::JobArrivedOutboundTransaction(int, ScheddJob*)");
}

JobArrivedOutboundTransaction::~JobArrivedOutboundTransaction() {
    record_->rel_ref("virtual JobArrivedOutboundTransaction::~JobArrivedOutboundTransaction()");
}

bool JobArrivedOutboundTransaction::sendEndingInteger(ZvStream &s) {
    Element *e = Element::allocate_int(9);
    bool ok = s.route(e);
    if (!ok) {
        dprintfx(D_ALWAYS, 0, "sendEndingInteger: Error routing ending integer.\n");
    } else if (!(ok = s.endofrecord(true))) {
        dprintfx(D_ALWAYS, 0, "sendEndingInteger: Error routing end of record.\n");
    }
    zv_release_element(e);
    return ok;
}

int JobArrivedOutboundTransaction::do_command() {
    Job *job = record_->job();
    const string &id = record_->id();
    dprintfx(D_SCHEDD, 0, "JOB_NEW: Job %s.%d queued to CM.\n", job->schedd_host.c_str(), job->job_no);
    stream_->encode();
    unsigned int saved = stream_->routeFlag();
    stream_->setRouteFlag(routeFlag());
    Element *e = job;
    bool ok = stream_->route(e);
    stream_->setRouteFlag(saved);
    if (!ok) {
        dprintfx(D_ALWAYS, 0, "JOB_NEW: Error sending job %s to CM.\n", id.c_str());
        return status_ = 0;
    }
    if (!sendEndingInteger(*stream_)) {
        dprintfx(D_ALWAYS, 0, "JOB_NEW: Error sending ending integer for job %s to CM.\n", id.c_str());
        return status_ = 0;
    }
    stream_->decode();
    int ack = 0;
    if (!stream_->route(ack)) {
        dprintfx(D_ALWAYS, 0,
                 "JOB_NEW: Cannot receive acknowledgement for job %s from central manager. Will retry.\n",
                 id.c_str());
        return status_ = 0;
    }
    return status_ = stream_->skiprecord() ? 1 : 0;
}

int JobArrivedOutboundTransaction::reInit(int) {
    // A job the central manager never heard of would never run: it is offered until taken.
    tries_++;
    return 1;
}
