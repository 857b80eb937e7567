#include "RemoveMovedJobOutboundTransaction.h"

#include "JmDaemon.h"
#include "log/dprintf.h"
#include "store/ClusterLedger.h"
#include "stream/ZvStream.h"

namespace {
const char *kWho = "RemoveMovedJobOutboundTransaction::do_command";
}

RemoveMovedJobOutboundTransaction::RemoveMovedJobOutboundTransaction(const string &job_id, int rc)
    : OutboundTransAction(144, SOCKET_STREAM), job_id_(job_id), rc_(rc) {}

int RemoveMovedJobOutboundTransaction::do_command() {
    string machine = getQueueMachineName();
    if (status_ == 0) {
        dprintfx(D_ALWAYS, 0, "%s: Cannot send data to schedd on %s\n", kWho, machine.c_str());
        return status_;
    }
    stream_->encode();
    int rc = rc_;
    if (!stream_->route(job_id_) || !stream_->route(rc) || !stream_->endofrecord(true)) {
        dprintfx(D_ALWAYS, 0, "%s: Cannot send data to schedd on %s\n", kWho, machine.c_str());
        return status_ = 0;
    }
    stream_->decode();
    int ack = -1;
    if (!stream_->route(ack) || !stream_->skiprecord()) {
        dprintfx(D_ALWAYS, 0, "%s: Error receiving ack from %s\n", kWho, machine.c_str());
        return status_ = 0;
    }
    // 1: the home daemon recorded the outcome; 0: it refused the order (no such move there), and
    // sending it again changes nothing; anything else is tried again.
    if (ack != 1 && ack != 0) return status_ = 0;
    if (ack == 0)
        dprintfx(D_ALWAYS, 0, "%s: The schedd on %s refused the cancel order for job %s.\n", kWho,
                 machine.c_str(), job_id_.c_str());
    JmDaemon *d = JmDaemon::theJmDaemon;
    if (d && d->ledger() && d->ledger()->removeRemoval(job_id_.c_str()) != 0)
        dprintfx(D_ALWAYS, 0, "%s: %s\n", kWho, d->ledger()->lastError().c_str());
    return status_ = 1;
}

int RemoveMovedJobOutboundTransaction::reInit(int) {
    // The job would run in both clusters if the order were dropped: it is tried until it is
    // delivered; the queue spaces the tries out.
    tries_++;
    JmDaemon *d = JmDaemon::theJmDaemon;
    if (d && d->ledger()) d->ledger()->countRemovalTry(job_id_.c_str());
    if (tries_ == 6)
        dprintfx(D_ALWAYS, 0,
                 "%s: Could not yet send cancel order for job %s to schedd on %s; still trying.\n",
                 "RemoveMovedJobOutboundTransaction::reInit", job_id_.c_str(), getQueueMachineName().c_str());
    return d && d->shuttingDown() ? 0 : 1;
}
