/*
 * Trades a step id for the job that owns it and puts the job's fresh step into the starter table
 * in place of the one held here. The exchange runs: id out, known flag in, job in, acknowledgement
 * out. If no fresh step was taken, reInit puts the old one back into the table for recovery.
 */
#include "startd/trans/SendJobObjectOutboundTransaction.h"

#include <cerrno>

#include "log/dprintf.h"
#include "model/core/Element.h"
#include "model/job/Job.h"
#include "startd/Startd.h"
#include "startd/step/StartdStep.h"
#include "stream/ZvStream.h"

SendJobObjectOutboundTransaction::SendJobObjectOutboundTransaction(StartdStep *step, StepCompletion done)
    : StartdOutboundTransaction(115, SOCKET_STREAM, step), stepId_(step->id()), done_(std::move(done)) {
    routeCodes(4, 2);
}

int SendJobObjectOutboundTransaction::do_command() {
    const char *who = "SendJobObjectOutboundTransaction:";
    status_ = 0;
    dprintfc(D_ALWAYS, "Sending request for job step to schedd, %s.\n", stepId_.c_str());
    stream_->encode();
    string id = stepId_;
    if (!stream_->route(id) || !stream_->endofrecord(true)) {
        dprintfc(D_ALWAYS, "%s Could not send job step id, errno=%d.\n", who, errno);
        return 0;
    }
    stream_->decode();
    int known = 0;
    if (!stream_->route(known) || !stream_->skiprecord()) {
        dprintfc(D_ALWAYS, "%s Could not receive ack of step id from Schedd, errno=%d.\n", who, errno);
        return 0;
    }
    // A 0 is a valid answer, so the exchange counts as done (status 1) although no step was taken.
    if (known == 0) {
        dprintfc(D_ALWAYS, "%s Request for job step from Schedd failed.\n", who);
        status_ = 1;
        return 1;
    }
    unsigned int saved = stream_->routeFlag();
    stream_->setRouteFlag(0x24000003);
    Element *e = nullptr;
    bool ok = Element::route_decode(*stream_, e) && stream_->skiprecord();
    stream_->setRouteFlag(saved);
    Job *job = ok && e ? dynamic_cast<Job *>(e) : nullptr;
    UiLink<Step> *cur = nullptr;
    StartdStep *fresh = job ? dynamic_cast<StartdStep *>(job->getFirstStep(cur)) : nullptr;
    // The job's first step must be the one asked for. Releasing e drops the whole decoded job,
    // fresh step included.
    if (!fresh || fresh->id() != stepId_) {
        if (e) zv_release_element(e);
        dprintfc(D_ALWAYS, "%s Route of job step from Schedd failed.\n", who);
        return 0;
    }
    // Keeps the job, and with it the fresh step, alive until the acknowledgement is sent.
    job->get_ref(__PRETTY_FUNCTION__);
    // From here on reInit must not put the old step back, as the fresh one replaces it.
    taken_ = true;
    step_->writeLock(__PRETTY_FUNCTION__);
    step_->detachFiles();
    step_->unlock(__PRETTY_FUNCTION__);
    Startd *s = Startd::theStartd;
    if (s) s->starterTable.insertStep(fresh);
    stream_->encode();
    int one = 1;
    // The step is already in the table, so a failed acknowledgement is only logged.
    if (!stream_->route(one) || !stream_->endofrecord(true))
        dprintfc(D_ALWAYS, "Job -.-.- could not send ack to Startd.\n");
    job->rel_ref(__PRETTY_FUNCTION__);
    status_ = 1;
    return 1;
}

int SendJobObjectOutboundTransaction::reInit(int) {
    Startd *s = Startd::theStartd;
    // Returns 0 in either case: the request is not repeated.
    if (!taken_ && s) s->starterTable.insertReconStep(step_);
    return 0;
}
