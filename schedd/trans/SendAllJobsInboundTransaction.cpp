#include "SendAllJobsInboundTransaction.h"

#include "JmDaemon.h"
#include "JobStepsLock.h"
#include "ScheddJob.h"
#include "fwork/TransStream.h"
#include "log/dprintf.h"
#include "model/core/Element.h"
#include "model/job/Job.h"
#include "stream/ZvStream.h"

int SendAllJobsInboundTransaction::commandFilter() {
    return JmDaemon::theJmDaemon->fromCentralManager(machine_) ? 0 : 1;
}

void SendAllJobsInboundTransaction::log_trans_start() {
    unsigned long hold =
        JmDaemon::theJmDaemon->holdNegotiatorQueue("the central manager asked for every job (SEND_ALL_JOBS)");
    // The manager sends its enable on the connection that asked: once that ends, none follows.
    if (TransStream *ts = dynamic_cast<TransStream *>(stream_))
        ts->atEnd([hold]() {
            JmDaemon::theJmDaemon->releaseNegotiatorHold(
                hold, "the connection that asked for every job ended without the enable");
        });
}

int SendAllJobsInboundTransaction::do_command() {
    dprintfx(D_SCHEDD, 0, "SEND_ALL_JOBS: Starting.\n");
    stream_->decode();
    stream_->skiprecord();
    stream_->encode();
    unsigned int saved = stream_->routeFlag();
    stream_->setRouteFlag(0x23000019);
    int sent = 0;
    bool ok = true;
    for (ScheddJob *r : JmDaemon::theJmDaemon->allJobs()) {
        // A job still arriving is not there yet for the manager.
        if (ok && !r->arriving) {
            Element *e = r->job();
            JobStepsLock steps(r->job());
            ok = stream_->route(e);
            if (ok) sent++;
        }
        r->rel_ref("SendAllJobsInboundTransaction::do_command");
    }
    Element *end = Element::allocate_int(29);
    ok = ok && stream_->route(end) && stream_->endofrecord(true);
    zv_release_element(end);
    stream_->setRouteFlag(saved);
    if (!ok) {
        dprintfx(D_ALWAYS, 0, "SEND_ALL_JOBS: Error sending jobs to the central manager.\n");
        // No enable follows a send the manager never got whole: the orders behind it flow again.
        JmDaemon::theJmDaemon->releaseNegotiatorQueue("the jobs could not be sent to the central manager");
        status_ = 0;
        return 1;
    }
    dprintfx(D_SCHEDD, 0, "SEND_ALL_JOBS: Completed, sent %d jobs.\n", sent);
    // The manager's enable is due once it has taken them in: its time counts from here.
    JmDaemon::theJmDaemon->rearmNegotiatorHold("every job was sent");
    return 1;
}
