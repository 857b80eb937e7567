#include "starter/trans/GetCredentialsOutboundTransaction.h"

#include <cerrno>

#include "log/dprintf.h"
#include "model/core/Element.h"
#include "model/job/Credential.h"
#include "starter/Starter.h"
#include "stream/ZvStream.h"

int GetCredentialsOutboundTransaction::do_command() {
    dprintfc(D_ALWAYS, "%s Sending request for credentials to Schedd\n", Starter::step_id);
    status_ = 0;
    stream_->encode();
    string id = step_id_;
    if (!stream_->route(id) || !stream_->endofrecord(true)) {
        dprintfc(D_ALWAYS, "%s GetCredentials failed, could not send step id to Schedd, errno=%d.\n",
                 Starter::step_id, errno);
        return status_;
    }
    stream_->decode();
    Element *e = credential_;
    if (!Element::route_decode(*stream_, e) || e != credential_) {
        if (e && e != credential_) zv_release_element(e);
        dprintfc(D_ALWAYS, "%s Error receiving credentials, errno =%d.\n", Starter::step_id, errno);
        return status_;
    }
    stream_->skiprecord();
    dprintfc(D_FULLDEBUG, "%s Received credentials.\n", step_id_.c_str());
    status_ = 1;
    return status_;
}
