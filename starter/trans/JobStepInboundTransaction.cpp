#include "starter/trans/JobStepInboundTransaction.h"

#include "log/dprintf.h"
#include "model/core/Element.h"
#include "model/job/Job.h"
#include "starter/Starter.h"
#include "stream/ZvStream.h"

int JobStepInboundTransaction::do_command() {
    dprintfc(D_STARTER, "%s Received JOB STEP command.\n", Starter::step_id);
    status_ = 0;
    unsigned int saved = stream_->routeFlag();
    stream_->routeFlag(0x45000080);
    stream_->decode();
    Element *e = nullptr;
    bool ok = Element::route_decode(*stream_, e) && stream_->skiprecord();
    stream_->routeFlag(saved);
    Job *job = ok && e && e->sub_type() == ZV_JOB_TYPE ? static_cast<Job *>(e) : nullptr;
    if (!job) {
        if (e) zv_release_element(e);
        dprintfc(D_ALWAYS, "%s Could not receive job step from Startd.\n", Starter::step_id);
        if (Starter::theStarter) Starter::theStarter->transmitStatus(Starter::TRANSMIT_FAILED);
        return status_;
    }
    stream_->encode();
    int one = 1;
    if (!stream_->route(one) || !stream_->endofrecord(true)) {
        dprintfc(D_ALWAYS, "Job -.-.- could not send ack to Startd.\n");
        zv_release_element(job);
        return status_;
    }
    status_ = 1;
    if (Starter::theStarter) Starter::theStarter->assignJob(job);
    return status_;
}
