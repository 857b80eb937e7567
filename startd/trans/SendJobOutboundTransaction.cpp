/*
 * Asks a surviving starter for its job and process id and puts the job's step into the starter
 * table in place of the old one. If this fails before the job is taken, reInit hands the old step
 * to recovery instead of trying again.
 */
#include "startd/trans/SendJobOutboundTransaction.h"

#include <cerrno>

#include "log/dprintf.h"
#include "model/core/Element.h"
#include "model/job/Job.h"
#include "startd/Startd.h"
#include "startd/step/StartdStep.h"
#include "stream/ZvStream.h"

int SendJobOutboundTransaction::do_command() {
    status_ = 0;
    if (!starterListens()) return 0;
    stream_->encode();
    if (!stream_->endofrecord(true)) {
        dprintfc(D_ALWAYS, "%s Could not send transaction to starter, errno=%d.\n",
                 "SendJobOutboundTransaction:", errno);
        return 0;
    }
    unsigned int saved = stream_->routeFlag();
    stream_->setRouteFlag(0x54000058);
    stream_->decode();
    Element *e = nullptr;
    bool ok = Element::route_decode(*stream_, e);
    // Restored before the result is looked at, so the failure return leaves the stream's flag as
    // it was.
    stream_->setRouteFlag(saved);
    Job *job = ok && e ? dynamic_cast<Job *>(e) : nullptr;
    UiLink<Step> *cur = nullptr;
    StartdStep *fresh = job ? dynamic_cast<StartdStep *>(job->getFirstStep(cur)) : nullptr;
    if (!fresh) {
        if (e) zv_release_element(e);
        dprintfc(D_ALWAYS, "%s Could not receive job from starter. errno=%d.\n",
                 "SendJobOutboundTransaction:", errno);
        return 0;
    }
    job->get_ref(__PRETTY_FUNCTION__);
    int pid = -1;
    // A missing process id does not fail the exchange: the job is kept and the pid stays -1.
    if (!stream_->route(pid)) pid = -1;
    stream_->skiprecord();
    // Set before the step enters the table, where others can find it.
    fresh->starterPid = pid;
    status_ = 1;
    taken_ = true;
    // The old step gives up its files before the fresh one is inserted.
    step_->writeLock(__PRETTY_FUNCTION__);
    step_->detachFiles();
    step_->unlock(__PRETTY_FUNCTION__);
    Startd *s = Startd::theStartd;
    if (s) s->starterTable.insertStep(fresh);
    job->rel_ref(__PRETTY_FUNCTION__);
    return 1;
}

int SendJobOutboundTransaction::reInit(int) {
    Startd *s = Startd::theStartd;
    if (!taken_ && s) s->starterTable.insertReconStep(step_);
    return 0;
}
