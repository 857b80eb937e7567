#include "startd/trans/JobStepOutboundTransaction.h"

#include <cerrno>

#include "log/dprintf.h"
#include "model/core/Element.h"
#include "model/job/Job.h"
#include "startd/Startd.h"
#include "startd/step/StartdStep.h"
#include "stream/ZvStream.h"

int JobStepOutboundTransaction::do_command() {
    status_ = 0;
    if (!starterListens()) return 0;
    const char *fn = __PRETTY_FUNCTION__;
    step_->writeLock(fn);
    stream_->encode();
    unsigned int saved = stream_->routeFlag();
    stream_->setRouteFlag(0x45000080);
    Element *job = step_->job();
    bool ok = Element::route_encode(*stream_, job) && stream_->endofrecord(true);
    stream_->setRouteFlag(saved);
    step_->unlock(fn);
    if (!ok) {
        dprintfc(D_ALWAYS, "%s: Cannot send job to Starter for step %s, errno = %d\n", fn,
                 step_->id().c_str(), errno);
        return 0;
    }
    stream_->decode();
    int ack = 0;
    if (!stream_->route(ack) || !stream_->skiprecord()) {
        dprintfc(D_ALWAYS, "%s: Cannot receive ack from Starter for step %s, errno = %d\n", fn,
                 step_->id().c_str(), errno);
        return 0;
    }
    step_->stepFlags |= StartdStep::STEP_FLAG_STEP_SENT;
    status_ = 1;
    return 1;
}

int JobStepOutboundTransaction::reInit(int) {
    Startd *s = Startd::theStartd;
    if (s && s->shuttingDown) return 0;
    tries_++;
    dprintfc(D_ALWAYS, "JobStep outbound transaction failed, retry_count=%d.\n", tries_);
    return tries_ <= limit_ ? 1 : 0;
}
