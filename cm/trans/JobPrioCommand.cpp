#include "JobPrioCommand.h"

#include "LockOrder.h"
#include "cmStep.h"
#include "log/dprintf.h"
#include "model/core/ContextLockGuard.h"
#include "stream/ZvStream.h"

JobPrioCommand::JobPrioCommand(cmStep *step) : OutboundTransAction(5, SOCKET_STREAM), step_(step) {
    step_->get_ref(nullptr);
}

JobPrioCommand::~JobPrioCommand() { step_->rel_ref(nullptr); }

int JobPrioCommand::do_command() {
    string id;
    int prio;
    bool ok;
    stream_->encode();
    {
        LockOrder::Mark order_mark(LockOrder::STEP, __func__);
        ContextLockGuard g(step_, ContextLockGuard::READ);
        id = step_->id();
        prio = step_->user_priority;
        dprintfx(D_FULLDEBUG, 0, "Sent JOB_PRIO (%d) for %s\n", number_, id.c_str());
        ok = stream_->route(id) && stream_->route(prio);
    }
    if (!ok || !stream_->endofrecord(true)) {
        dprintfx(D_ALWAYS, 0, "Cannot send JOB_PRIO data to schedd on %s\n", getQueueMachineName().c_str());
        return status_ = 0;
    }
    int ack = -1;
    stream_->decode();
    if (!stream_->route(ack) || !stream_->skiprecord()) {
        dprintfx(D_ALWAYS, 0, "Error receiving JOB_PRIO ack from %s\n", getQueueMachineName().c_str());
        return status_ = 0;
    }
    return status_ = ack == 1 ? 1 : 0;
}
