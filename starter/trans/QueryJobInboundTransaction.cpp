#include "starter/trans/QueryJobInboundTransaction.h"

#include <cerrno>

#include "log/dprintf.h"
#include "model/core/Element.h"
#include "model/job/Credential.h"
#include "model/job/Job.h"
#include "starter/JobMgr.h"
#include "starter/Starter.h"
#include "stream/ZvStream.h"

int QueryJobInboundTransaction::do_command() {
    dprintfc(D_STARTER, "%s Received QUERY JOB command.\n", Starter::step_id);
    status_ = 0;
    stream_->decode();
    Element *parms = nullptr;
    if (!Element::route_decode(*stream_, parms)) {
        dprintfc(D_ALWAYS, "%s Cannot receive query parms, errno=%d.\n", Starter::step_id, errno);
        return status_;
    }
    if (parms) zv_release_element(parms);
    stream_->skiprecord();
    stream_->encode();
    JobMgr *mgr = Starter::theStarter ? Starter::theStarter->jobMgr() : nullptr;
    if (Job *job = mgr ? mgr->job() : nullptr) {
        // A query gets the job, never the owner's credential.
        Credential *c = job->credential;
        job->credential = nullptr;
        unsigned int saved = stream_->routeFlag();
        stream_->routeFlag(0x5100001f);
        bool ok = Element::route_encode(*stream_, job);
        stream_->routeFlag(saved);
        job->credential = c;
        if (!ok) {
            dprintfc(D_ALWAYS, "%s Cannot send job to client, errno=%d.\n", Starter::step_id, errno);
            return status_;
        }
    }
    Element *end = Element::allocate_int(9);
    bool ok = Element::route_encode(*stream_, end) && stream_->endofrecord(true);
    zv_release_element(end);
    if (!ok) {
        dprintfc(D_ALWAYS, "%s Cannot send ending integer indicator, errno=%d.\n", Starter::step_id, errno);
        return status_;
    }
    status_ = 1;
    return status_;
}
