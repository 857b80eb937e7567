#include "startd/trans/JobStartInboundTransaction.h"

#include <cerrno>

#include "log/dprintf.h"
#include "model/core/Element.h"
#include "model/job/Credential.h"
#include "model/job/Job.h"
#include "model/machine/ZvMachine.h"
#include "startd/Startd.h"
#include "startd/step/ExecuteDirectory.h"
#include "startd/step/StartdStep.h"
#include "stream/ZvStream.h"
#include "util/zvtime.h"

JobStartInboundTransaction::~JobStartInboundTransaction() {
    if (job_) job_->rel_ref(__PRETTY_FUNCTION__);
}

int JobStartInboundTransaction::do_command() {
    const char *fn = __PRETTY_FUNCTION__;
    sender_ = machine_ ? machine_->name() : string();
    dprintfc(D_ALWAYS, "JOB_START: Received start order from %s.\n", sender_.c_str());
    stream_->setRouteFlag(0x24000003);
    stream_->decode();
    Element *e = nullptr;
    bool ok = Element::route_decode(*stream_, e) && stream_->skiprecord();
    job_ = ok && e ? dynamic_cast<Job *>(e) : nullptr;
    if (job_) job_->get_ref(fn);
    UiLink<Step> *cur = nullptr;
    step_ = job_ ? dynamic_cast<StartdStep *>(job_->getFirstStep(cur)) : nullptr;
    if (!step_) {
        if (e && !job_) zv_release_element(e);
        dprintfc(D_ALWAYS, "JOB_START: cannot decode the job sent by %s\n", sender_.c_str());
        status_ = 0;
        return 0;
    }
    char buf[NLS_TIME_BUFSIZE];
    dprintfc(D_FULLDEBUG, "JOB_START: Step %s (dispatched at %s) received from schedd.\n",
             step_->id().c_str(), step_->dispatch_time ? NLS_Time_r(buf, step_->dispatch_time) : "UNKNOWN");
    if (step_->job_key != -1)
        dprintfc(D_FULLDEBUG, "JOB_START: Step %s, is assigned job key %d.\n", step_->id().c_str(),
                 step_->job_key);
    Credential *c = job_->credential;
    int answer = 0;
    // Only the job's own job queue daemon starts it, a step runs as a user, and its id names files here.
    if (!senderIs(job_->schedd_host, "the job's job queue daemon")) {
        answer = 0;
    } else if (!c || c->uid <= 0) {
        dprintfc(D_ALWAYS, "JOB_START: Step %s refused: it would run as root\n", step_->id().c_str());
        answer = 0;
    } else if (!ExecuteDirectory::isStepId(step_->id().c_str())) {
        dprintfc(D_ALWAYS, "JOB_START: \"%s\" is not a step id; the order is refused\n", step_->id().c_str());
        answer = 0;
    } else if (step_->initialize() == 1) {
        answer = 0;
    } else {
        answer = step_->accept_start_job_request();
    }
    stream_->encode();
    if (!stream_->route(answer) || !stream_->endofrecord(true)) {
        if (answer == 1) step_->delete_files();
        dprintfc(D_ALWAYS, "JOB_START: Step %s Can't send ack. errno = %d. Step will not be started.\n",
                 step_->id().c_str(), errno);
        status_ = 0;
        return 0;
    }
    status_ = 1;
    Startd *s = Startd::theStartd;
    // Listed at once, so that the next order on this connection finds the step; the start itself
    // does not hold that order back.
    if (answer == 1 && s && s->starterTable.addEntry(step_) == 1) s->starterTable.startJobRequestLater(step_);
    return 1;
}
