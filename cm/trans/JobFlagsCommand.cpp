#include "JobFlagsCommand.h"

#include "LockOrder.h"
#include "cmStep.h"
#include "log/dprintf.h"
#include "model/core/ContextLockGuard.h"
#include "stream/ZvStream.h"

JobFlagsCommand::JobFlagsCommand(cmStep *step) : OutboundTransAction(4, SOCKET_STREAM), step_(step) {
    step_->get_ref(nullptr);
}

JobFlagsCommand::~JobFlagsCommand() { step_->rel_ref(nullptr); }

int JobFlagsCommand::do_command() {
    string id;
    int flags;
    bool ok;
    stream_->encode();
    {
        // Held only while the flags are read and written, never across the answer.
        LockOrder::Mark order_mark(LockOrder::STEP, __func__);
        ContextLockGuard g(step_, ContextLockGuard::READ);
        id = step_->id();
        flags = static_cast<int>(step_->step_flags & kSentFlags);
        dprintfx(D_FULLDEBUG, 0, "Sent JOB_FLAGS (%d) for %s\n", number_, id.c_str());
        dprintfx(D_FULLDEBUG, 0, "Sending _flags value %x for %s to Schedd\n", flags, id.c_str());
        ok = stream_->route(id) && stream_->route(flags);
    }
    if (!ok || !stream_->endofrecord(true)) {
        dprintfx(D_ALWAYS, 0, "Cannot send JOB_FLAGS data to schedd on %s\n", getQueueMachineName().c_str());
        return status_ = 0;
    }
    int ack = -1;
    stream_->decode();
    if (!stream_->route(ack) || !stream_->skiprecord()) {
        dprintfx(D_ALWAYS, 0, "Error receiving JOB_FLAGS ack from %s\n", getQueueMachineName().c_str());
        return status_ = 0;
    }
    return status_ = ack == 1 ? 1 : 0;
}
