#include "starter/trans/StarterStatusOutboundTransaction.h"

#include "fwork/MachineQueue.h"
#include "log/dprintf.h"
#include "model/core/Element.h"
#include "model/job/Step.h"
#include "starter/Starter.h"
#include "stream/NetRecordStream.h"
#include "stream/ZvStream.h"

StarterStatusOutboundTransaction::StarterStatusOutboundTransaction(Step *step, const char *state_name,
                                                                   bool final)
    : OutboundTransAction(NUMBER, SOCKET_STREAM) {
    routeCodes(5, 4);
    if (final) retry_limit_ = FINAL_RETRY_LIMIT;
    if (!step) return;
    step_id_ = step->id();
    state_name_ = state_name ? state_name : "";
    dprintfc(D_STARTER, "%s Preparing step buffer to send %s status to Startd\n", Starter::step_id,
             state_name);
    ZvStream out(NetRecordStream::growable);
    out.encode();
    out.routeFlag((5u << 28) | (4u << 24) | NUMBER);
    if (!Element::route_encode(out, step)) {
        dprintfc(D_ALWAYS, "%s Failed to buffer step.\n", Starter::step_id);
        return;
    }
    buffer_.assign(out.bufferData(), out.bufferSize());
    buffered_ = true;
}

int StarterStatusOutboundTransaction::do_command() {
    dprintfc(D_ALWAYS, "%s Sending %s status to Startd\n", Starter::step_id, state_name_.c_str());
    status_ = 0;
    ack_ = -1;
    if (!buffered_) {
        status_ = 1;
        return status_;
    }
    stream_->encode();
    string id = step_id_;
    if (!stream_->route(id)) {
        dprintfx(D_ALWAYS | D_NLS, 0, 28, 52, "%1$s: 2539-426 Cannot send step id %2$s.\n", dprintf_command(),
                 step_id_.c_str());
        return status_;
    }
    datum d;
    d.dptr = buffer_.empty() ? nullptr : &buffer_[0];
    d.dsize = static_cast<int>(buffer_.size());
    if (!stream_->route(d)) {
        dprintfx(D_ALWAYS | D_NLS, 0, 28, 50, "%1$s: 2539-424 Cannot send step %2$s.\n", dprintf_command(),
                 step_id_.c_str());
        return status_;
    }
    if (!stream_->endofrecord(true)) {
        dprintfx(D_ALWAYS | D_NLS, 0, 28, 51, "%1$s: 2539-425 Cannot send end of record for step %2$s.\n",
                 dprintf_command(), step_id_.c_str());
        return status_;
    }
    stream_->decode();
    if (!stream_->route(ack_) || !stream_->skiprecord()) {
        dprintfx(D_ALWAYS | D_NLS, 0, 28, 53,
                 "%1$s: 2539-427 Error receiving acknowledgement for step %2$s.\n", dprintf_command(),
                 step_id_.c_str());
        return status_;
    }
    // Only a daemon that holds the step takes the report: -1 (the step is not known there, as
    // while a restarted daemon has not recovered it yet) is no delivery.
    if (ack_ != 1) {
        dprintfc(D_ALWAYS, "%s Status %s not taken by the Startd (answer %d).\n", Starter::step_id,
                 state_name_.c_str(), ack_);
        return status_;
    }
    status_ = 1;
    return status_;
}

int StarterStatusOutboundTransaction::reInit(int) {
    retry_count_++;
    dprintfc(D_ALWAYS, "%s Status outbound transaction failed, retry_count=%d.\n", Starter::step_id,
             retry_count_);
    if (retry_count_ <= retry_limit_) return 1;
    bool inet = queue_ && queue_->kind() == MachineQueue::INET_QUEUE;
    string dest = !queue_ ? string("?")
                  : inet  ? string::format("port %d", queue_->port())
                          : string("path ") + queue_->destination();
    dprintfc(D_ALWAYS, "%s Failed to transmit status outbound transaction to %s.\n", Starter::step_id,
             dest.c_str());
    if (Starter::theStarter) {
        if (inet) {
            Starter::theStarter->transmitStatus(Starter::TRANSMIT_FAILED);
        } else {
            Starter::theStarter->transmitStatus(Starter::TRANSMIT_UNIX_FAILED);
            retry_count_ = 0;
        }
    }
    return 0;
}
