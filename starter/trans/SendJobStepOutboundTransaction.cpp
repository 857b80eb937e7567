#include "starter/trans/SendJobStepOutboundTransaction.h"

#include <cerrno>

#include "log/dprintf.h"
#include "model/core/Element.h"
#include "model/job/Job.h"
#include "starter/Starter.h"
#include "stream/ZvStream.h"

int SendJobStepOutboundTransaction::do_command() {
    dprintfc(D_ALWAYS, "%s Sending request for job step, %s.\n", Starter::step_id, step_id_.c_str());
    status_ = 0;
    stream_->encode();
    string id = step_id_;
    if (!stream_->route(id) || !stream_->endofrecord(true)) {
        dprintfc(D_ALWAYS, "%s GetStep failed, could not send job step id, errno=%d.\n", Starter::step_id,
                 errno);
        return status_;
    }
    logRecord("SendJobStepOutboundTransaction::do_command endofrecord");
    int answer = 1;
    stream_->decode();
    if (!stream_->route(answer) || !stream_->skiprecord()) {
        dprintfc(D_ALWAYS, "%s Could not receive ack of step id from the Startd, errno=%d.\n",
                 Starter::step_id, errno);
        return status_;
    }
    logRecord("SendJobStepOutboundTransaction::do_command skiprecord");
    if (answer == 0) {
        dprintfc(D_ALWAYS, "%s Request for job step from Startd failed.\n", Starter::step_id);
        if (Starter::theStarter) Starter::theStarter->transmitStatus(Starter::TRANSMIT_FAILED);
        status_ = 1;  // done: a refusal is not tried again
        return status_;
    }
    unsigned int saved = stream_->routeFlag();
    if (route_low_ == 4)
        stream_->routeFlag(0x45000058);
    else if (route_low_ == 2)
        stream_->routeFlag(0x25000058);
    Element *e = job_;
    bool ok = Element::route_decode(*stream_, e) && e == job_ && stream_->skiprecord();
    stream_->routeFlag(saved);
    if (!ok) {
        if (e && e != job_) zv_release_element(e);
        dprintfc(D_ALWAYS, "%s Could not receive job step from Startd.\n", Starter::step_id);
        return status_;
    }
    logRecord("SendJobStepOutboundTransaction::do_command skiprecord");
    stream_->encode();
    int ack = 1;
    if (!stream_->route(ack) || !stream_->endofrecord(true)) {
        dprintfc(D_ALWAYS, "Job -.-.- could not send ack to Startd.\n");
        return status_;
    }
    status_ = 1;
    return status_;
}
