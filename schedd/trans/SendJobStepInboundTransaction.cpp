/*
 * Sends a starter the job with only the requested step in it. do_command reads the step id,
 * answers 1 or 0, encodes the job into memory through enableRoute, writes the buffer out and then
 * reads an ack. step_id_, filled by readStep, is what the filter compares against, so it must be
 * set before encoding starts.
 */
#include "SendJobStepInboundTransaction.h"

#include "JobStepsLock.h"
#include "ScheddJob.h"
#include "log/dprintf.h"
#include "model/core/Context.h"
#include "model/job/Job.h"
#include "model/job/Step.h"
#include "model/machine/ZvMachine.h"
#include "stream/MemoryEncoder.h"
#include "stream/ZvStream.h"

int SendJobStepInboundTransaction::enableRoute(Element *e) {
    // Only steps are filtered; null and every other kind of element pass, whichever machine they
    // concern.
    if (!e || e->sub_type() != ZV_STEP_TYPE) return 1;
    Step *s = dynamic_cast<Step *>(e);
    if (!s || s->id() != step_id_) return 0;
    dprintfx(D_SCHEDD, 0, "SEND_JOB_STEP: Sending step %s to Starter on %s.\n", step_id_.c_str(),
             machine_ ? machine_->name().c_str() : "");
    return 1;
}

int SendJobStepInboundTransaction::do_command() {
    if (!readStep("SEND_JOB_STEP")) {
        dprintfx(D_ALWAYS, 0, "SEND_JOB_STEP: Error receiving step id from Starter. errno = %d.\n", errno);
        return status_ = 0;
    }
    stream_->encode();
    int found = step_ ? 1 : 0;
    if (!found) dprintfx(D_ALWAYS, 0, "SEND_JOB_STEP: Cannot find the data for step %s.\n", step_id_.c_str());
    if (!stream_->route(found) || !stream_->endofrecord(true))
        dprintfx(D_ALWAYS, 0, "SEND_JOB_STEP: Error sending ack to Starter for step %s.\n", step_id_.c_str());
    // After a 0 answer no job record follows and no ack is read.
    if (!found) return 1;
    // The job is encoded under its locks and written once they are let go: a starter that stops
    // reading holds up no one else.
    unsigned int saved = stream_->routeFlag();
    stream_->setRouteFlag(0x25000058);
    MemoryEncoder copy(*stream_);
    copy.encode();
    bool ok;
    {
        // The job's steps must stay locked for the whole encoding; once the block ends, the write
        // uses only the buffer.
        std::lock_guard<std::mutex> g(record_->lock());
        RouteFilterScope scope(copy, this);
        Element *e = record_->job();
        JobStepsLock steps(record_->job());
        ok = copy.route(e);
    }
    ok = copy.writeTo(*stream_) && ok && stream_->endofrecord(true);
    stream_->setRouteFlag(saved);
    if (!ok) {
        dprintfx(D_ALWAYS, 0, "SEND_JOB_STEP: Error sending job to Starter for step %s.\n", step_id_.c_str());
        return 1;
    }
    // The stream turns back to reading only after the job record was ended successfully; a failed
    // send returns without waiting for an ack.
    stream_->decode();
    int ack = 0;
    if (!stream_->route(ack) || !stream_->skiprecord())
        dprintfx(D_ALWAYS, 0, "SEND_JOB_STEP: cannot receive ack from Starter for step %s.\n",
                 step_id_.c_str());
    return 1;
}
