/*
 * Reads the step id of a request, looks the step up and withholds it from a sender not entitled to
 * it. The record found with the step is held by reference until the refusal or the destructor
 * gives it back.
 */
#include "DispatchPullInboundTransaction.h"

#include "JmDaemon.h"
#include "ScheddJob.h"
#include "log/dprintf.h"
#include "model/job/Step.h"
#include "model/machine/ZvMachine.h"
#include "stream/ZvStream.h"

DispatchPullInboundTransaction::~DispatchPullInboundTransaction() {
    if (record_) record_->rel_ref("DispatchPullInboundTransaction");
}

bool DispatchPullInboundTransaction::readStep(const char *what) {
    stream_->decode();
    if (!stream_->route(step_id_)) return false;
    stream_->skiprecord();
    step_ = JmDaemon::theJmDaemon->findStep(step_id_, record_);
    // True says only that the id was read; a caller must still test step_ for null.
    if (!step_) return true;
    // A step's data, executable and credentials go only to the machines that run it.
    if (stream_->uid() != 0 || !machine_ || !step_->getStatus(machine_->name())) {
        dprintfx(D_ALWAYS, 0, "%s: step %s was asked for by %s, which does not run it.\n", what,
                 step_id_.c_str(), peerText().c_str());
        step_ = nullptr;
        if (record_) record_->rel_ref("DispatchPullInboundTransaction");
        // Cleared so that the destructor does not release the same reference again.
        record_ = nullptr;
    }
    return true;
}
