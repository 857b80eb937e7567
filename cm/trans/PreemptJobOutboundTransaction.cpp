#include "PreemptJobOutboundTransaction.h"

#include "cmStep.h"
#include "log/dprintf.h"
#include "stream/ZvStream.h"

namespace {

// Writes the strings (and the mark, when given) and reads the one-integer answer: 1 when the job
// queue daemon stored the order's change, 0 when it did not yet (or the exchange broke: either way
// the order goes again).
int send(ZvStream *s, string *first, string *second, int *mark, const char *what, const string &machine) {
    s->encode();
    if (!s->route(*first) || (second && !s->route(*second)) || (mark && !s->route(*mark)) ||
        !s->endofrecord(true)) {
        dprintfx(D_ALWAYS, 0, "Cannot send %s command data to schedd on %s\n", what, machine.c_str());
        return 0;
    }
    int ack = -1;
    s->decode();
    if (!s->route(ack) || !s->skiprecord()) {
        dprintfx(D_ALWAYS, 0, "Error receiving %s command ack from %s\n", what, machine.c_str());
        return 0;
    }
    return ack;
}

}  // namespace

PreemptJobOutboundTransaction::PreemptJobOutboundTransaction(cmStep *s)
    : OutboundStepTransAction(95, SOCKET_STREAM, s),
      step_id_(s->id()),
      preempted_by_(s->preemptingStepId),
      by_administrator_(s->user_preempted ? 1 : 0) {}

int PreemptJobOutboundTransaction::do_command() {
    dprintfx(D_FULLDEBUG, 0, "Sending Preempt command for step %s to schedd on %s\n", step_id_.c_str(),
             getQueueMachineName().c_str());
    return settle(
        send(stream_, &step_id_, &preempted_by_, &by_administrator_, "Preempt", getQueueMachineName()));
}

ResumeJobOutboundTransaction::ResumeJobOutboundTransaction(cmStep *s)
    : OutboundStepTransAction(96, SOCKET_STREAM, s), step_id_(s->id()) {}

int ResumeJobOutboundTransaction::do_command() {
    dprintfx(D_FULLDEBUG, 0, "Sending Resume command for step %s to schedd on %s\n", step_id_.c_str(),
             getQueueMachineName().c_str());
    return settle(send(stream_, &step_id_, nullptr, nullptr, "Resume", getQueueMachineName()));
}
