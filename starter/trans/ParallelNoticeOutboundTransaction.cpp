#include "starter/trans/ParallelNoticeOutboundTransaction.h"

#include <cerrno>

#include "log/dprintf.h"
#include "starter/Starter.h"
#include "stream/Vector.h"
#include "stream/ZvStream.h"

int MasterTaskStartedOutboundTransaction::do_command() {
    dprintfc(D_FULLDEBUG, "%s Sending MasterTaskStartedCmd (pid %d) to startd.\n", Starter::step_id, pid_);
    status_ = 0;
    stream_->encode();
    string id = step_id_;
    int pid = pid_;
    if (!stream_->route(id) || !stream_->route(pid) || !stream_->endofrecord(true)) {
        dprintfc(D_ALWAYS, "%s Could not send master task pid to Startd, errno=%d.\n", Starter::step_id,
                 errno);
        return status_;
    }
    stream_->decode();
    int ack = -1;
    if (!stream_->route(ack) || !stream_->skiprecord()) {
        dprintfc(D_ALWAYS, "%s Could not receive ack of master task pid from the Startd, errno=%d.\n",
                 Starter::step_id, errno);
        return status_;
    }
    return status_ = 1;
}

int SwitchTableFailureOutboundTransaction::do_command() {
    string text;
    Vector<int> windows(0, 5);
    for (int w : windows_) {
        windows.insert(w);
        text += string::format("%d ", w);
    }
    dprintfc(D_ALWAYS, "%s Sending Switch Table error ( adapter %s, windows %s) to startd.\n",
             Starter::step_id, adapter_.c_str(), text.c_str());
    status_ = 0;
    stream_->encode();
    string adapter = adapter_;
    if (!stream_->route(adapter) || !windows.route(*stream_) || !stream_->endofrecord(true)) {
        dprintfc(
            D_ALWAYS,
            "%s: SwitchTableFailure, Could not send switch table failure (adapter %s) to startd, errno=%d.\n",
            Starter::step_id, adapter_.c_str(), errno);
        return status_;
    }
    stream_->decode();
    int ack = -1;
    if (!stream_->route(ack) || !stream_->skiprecord()) {
        dprintfc(D_ALWAYS,
                 "%s: SwitchTableFailure, Could not receive switch table failure (adapter %s) "
                 "acknowledgement from "
                 "the Startd, errno=%d.\n",
                 Starter::step_id, adapter_.c_str(), errno);
        return status_;
    }
    return status_ = 1;
}
