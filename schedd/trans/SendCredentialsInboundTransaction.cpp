#include "SendCredentialsInboundTransaction.h"

#include <mutex>

#include "JmDaemon.h"
#include "ScheddJob.h"
#include "ScheddStep.h"
#include "log/dprintf.h"
#include "model/job/Credential.h"
#include "model/job/Job.h"
#include "model/job/Step.h"
#include "model/machine/ZvMachine.h"
#include "stream/MemoryEncoder.h"
#include "stream/ZvStream.h"

int SendCredentialsInboundTransaction::do_command() {
    if (!readStep("SEND_CREDENTIALS")) {
        dprintfx(D_ALWAYS, 0, "SEND_CREDENTIALS: Cannot receive step id from %s. errno = %d.\n",
                 machine_ ? machine_->name().c_str() : "", errno);
        return status_ = 0;
    }
    // readStep answers only root on a machine the step runs on. Neither DCE nor the cluster
    // security layer is in use here, so no services group is asked.
    if (!step_ || !record_) return 1;
    const char *peer = machine_ ? machine_->name().c_str() : "";
    MemoryEncoder copy(*stream_);
    copy.setRouteFlag(0x25000051);
    copy.encode();
    bool ok = true;
    bool wants = false;
    {
        std::lock_guard<std::mutex> g(record_->lock());
        Credential *c = record_->job() ? record_->job()->credential : nullptr;
        if (!c) return 1;
        wants = c->wantsProxy();
    }
    // The proxy is started outside the job's lock: its start waits on the child.
    if (wants) {
        ScheddStep *ss = JmDaemon::theJmDaemon->findScheddStep(step_id_, "SEND_CREDENTIALS");
        int rc = ss ? ss->startProxy() : -1;
        if (ss) ss->rel_stepRef("SEND_CREDENTIALS");
        if (rc < 0) return 1;
    }
    {
        std::lock_guard<std::mutex> g(record_->lock());
        Credential *c = record_->job() ? record_->job()->credential : nullptr;
        if (!c) return 1;
        Element *e = c;
        ok = copy.route(e);
    }
    // Written after the record's lock is let go: a starter that stops reading holds up no one else.
    stream_->encode();
    unsigned int saved = stream_->routeFlag();
    stream_->setRouteFlag(0x25000051);
    ok = ok && copy.writeTo(*stream_) && stream_->endofrecord(true);
    stream_->setRouteFlag(saved);
    if (!ok)
        dprintfx(D_ALWAYS, 0, "SEND_CREDENTIALS: Unable to send credentials to %s for job %s.\n", peer,
                 step_id_.c_str());
    return 1;
}
