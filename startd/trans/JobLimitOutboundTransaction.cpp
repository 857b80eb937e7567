#include "startd/trans/JobLimitOutboundTransaction.h"

#include <cerrno>

#include "log/dprintf.h"
#include "model/core/Element.h"
#include "model/job/ZvLimit.h"
#include "startd/Startd.h"
#include "stream/ZvStream.h"

JobLimitOutboundTransaction::JobLimitOutboundTransaction(StartdStep *step, int kind, const ZvLimit &limit)
    : StartdOutboundTransaction(78, SOCKET_STREAM, step), limit_(new ZvLimit(limit.resource)), kind_(kind) {
    routeCodes(4, 5);
    limit_->get_ref(nullptr);
    limit_->hard = limit.hard;
    limit_->soft = limit.soft;
}

JobLimitOutboundTransaction::~JobLimitOutboundTransaction() { limit_->rel_ref(nullptr); }

int JobLimitOutboundTransaction::do_command() {
    const char *fn = __PRETTY_FUNCTION__;
    status_ = 0;
    if (!starterListens()) return 0;
    stream_->encode();
    int kind = kind_;
    if (!stream_->route(kind)) {
        dprintfc(D_ALWAYS, "%s: Could not send limit type to Starter, errno=%d.\n", fn, errno);
        return 0;
    }
    if (!Element::route_encode(*stream_, limit_) || !stream_->endofrecord(true)) {
        dprintfc(D_ALWAYS, "%s: Could not send limit to Starter, errno=%d.\n", fn, errno);
        return 0;
    }
    status_ = 1;
    return 1;
}

int JobLimitOutboundTransaction::reInit(int) {
    Startd *s = Startd::theStartd;
    if (s && s->shuttingDown) return 0;
    tries_++;
    dprintfc(D_ALWAYS, "JobLimit outbound transaction failed, retry_count=%d.\n", tries_);
    return tries_ <= limitTries_ ? 1 : 0;
}
