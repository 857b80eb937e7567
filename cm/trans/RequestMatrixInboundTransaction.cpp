/*
 * Acknowledges an execute node's request, then has the gang scheduler refresh that node's
 * matrices, or just logs when another scheduler runs.
 */
#include "RequestMatrixInboundTransaction.h"

#include "cm.h"
#include "gang/Gang.h"
#include "log/dprintf.h"
#include "model/machine/ZvMachine.h"
#include "stream/ZvStream.h"

int RequestMatrixInboundTransaction::do_command() {
    stream_->decode();
    stream_->skiprecord();
    stream_->encode();
    int ack = 1;
    // Records only whether the acknowledgement went out; a failure here does not stop the refresh
    // below.
    status_ = stream_->route(ack) && stream_->endofrecord(true) ? 1 : 0;
    const char *from = machine_ ? machine_->name().c_str() : "?";
    cm *c = cm::thecm;
    // The cast gives null for a scheduler of another type, so that case and a missing cm share one
    // branch.
    Gang *g = c ? dynamic_cast<Gang *>(c->getScheduler()) : nullptr;
    if (!g) {
        dprintfc(
            D_ALWAYS,
            "Received a request to refresh the gang scheduling matricies from %s but Gang Scheduling is not "
            "active\n",
            from);
        return status_;
    }
    dprintfc(D_FULLDEBUG, "%s: Request for Matrix Refresh received from %s\n",
             "virtual int RequestMatrixInboundTransaction::do_command()", from);
    if (machine_) g->refreshMatrix(machine_);
    return status_;
}
