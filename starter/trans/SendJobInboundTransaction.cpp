#include "starter/trans/SendJobInboundTransaction.h"

#include <unistd.h>

#include <cerrno>

#include "log/dprintf.h"
#include "model/core/Element.h"
#include "model/job/Job.h"
#include "starter/JobMgr.h"
#include "starter/Starter.h"
#include "stream/ZvStream.h"

int SendJobInboundTransaction::do_command() {
    dprintfc(D_STARTER, "%s Received SEND JOB command.\n", Starter::step_id);
    status_ = 0;
    JobMgr *mgr = Starter::theStarter ? Starter::theStarter->jobMgr() : nullptr;
    stream_->decode();
    stream_->skiprecord();
    unsigned int saved = stream_->routeFlag();
    stream_->routeFlag(0x54000058);
    stream_->encode();
    bool ok = Element::route_encode(*stream_, mgr ? mgr->job() : nullptr);
    stream_->routeFlag(saved);
    if (!ok) {
        dprintfc(D_ALWAYS, "%s Could not route job, errno=%d.\n", Starter::step_id, errno);
        return status_;
    }
    int pid = static_cast<int>(getpid());
    if (!stream_->route(pid)) {
        dprintfc(D_ALWAYS, "%s Could not route pid %d, errno=%d.\n", Starter::step_id, pid, errno);
        return status_;
    }
    if (!stream_->endofrecord(true)) {
        dprintfc(D_ALWAYS, "%s Could not send job, errno=%d.\n", Starter::step_id, errno);
        return status_;
    }
    status_ = 1;
    return status_;
}
