/*
 * Sends one job id to a schedd and reads back an integer, where 1 alone counts as success; a
 * failed send, a failed read or another number gives status 0, and reInit bounds the tries.
 */
#include "RemoveDuplicateRemoteJobOutboundTransaction.h"

#include "log/dprintf.h"
#include "stream/ZvStream.h"

int RemoveDuplicateRemoteJobOutboundTransaction::do_command() {
    const char *fn = "virtual void RemoveDuplicateRemoteJobOutboundTransaction::do_command()";
    stream_->encode();
    if (!stream_->route(job_id_) || !stream_->endofrecord(true)) {
        dprintfx(D_ALWAYS, 0, "%s: Cannot send data to schedd on %s\n", fn, getQueueMachineName().c_str());
        return status_ = 0;
    }
    int ack = -1;
    stream_->decode();
    if (!stream_->route(ack) || !stream_->skiprecord()) {
        dprintfx(D_ALWAYS, 0, "%s: Error receiving ack from %s\n", fn, getQueueMachineName().c_str());
        return status_ = 0;
    }
    return status_ = ack == 1 ? 1 : 0;
}

int RemoveDuplicateRemoteJobOutboundTransaction::reInit(int) {
    // Counts first, then compares: from tries_ 0 with retries_ 2, two calls return 1 and the third
    // logs the failure and returns 0.
    if (++tries_ <= retries_) return 1;
    dprintfx(
        D_ALWAYS, 0, "%s: Could not send cancel order for job %s to schedd on %s.\n",
        "virtual OutboundTransAction::_reinit_rc RemoveDuplicateRemoteJobOutboundTransaction::reInit(int)",
        job_id_.c_str(), getQueueMachineName().c_str());
    return 0;
}
