#include "starter/trans/JobLimitInboundTransaction.h"

#include <cerrno>

#include "log/dprintf.h"
#include "model/core/Element.h"
#include "model/job/Job.h"
#include "model/job/JobStep.h"
#include "model/job/StepVars.h"
#include "model/job/ZvLimit.h"
#include "starter/JobMgr.h"
#include "starter/Starter.h"
#include "stream/ZvStream.h"

int JobLimitInboundTransaction::do_command() {
    dprintfc(D_STARTER, "%s Received JOB LIMIT command.\n", Starter::step_id);
    status_ = 0;
    stream_->decode();
    int kind = 0;
    if (!stream_->route(kind)) {
        dprintfc(D_ALWAYS, "%s Could not receive limit type, errno=%d.\n", Starter::step_id, errno);
        return status_;
    }
    Element *e = nullptr;
    if (!Element::route_decode(*stream_, e) || !e || e->sub_type() != ZV_LIMIT_TYPE) {
        if (e) zv_release_element(e);
        dprintfc(D_ALWAYS, "%s Could not receive limit, errno=%d.\n", Starter::step_id, errno);
        return status_;
    }
    stream_->skiprecord();
    ZvLimit *got = static_cast<ZvLimit *>(e);
    JobMgr *mgr = Starter::theStarter ? Starter::theStarter->jobMgr() : nullptr;
    if (mgr && mgr->step() && (got->resource == 13 || got->resource == 14 || got->resource == 15)) {
        ZvLimit *l = static_cast<JobStep *>(mgr->step())->stepVars()->limit(got->resource);
        l->hard = got->hard;
        l->soft = got->soft;
    }
    zv_release_element(e);
    status_ = 1;
    if (Starter::theStarter) Starter::theStarter->jobLimitExceeded(kind);
    return status_;
}
