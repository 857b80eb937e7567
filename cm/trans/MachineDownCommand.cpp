/*
 * Sends a step id and a list of machine names to a job queue daemon as two elements in one record,
 * then waits for an integer answer. Both are copies made at construction, so the step is not
 * touched when the order runs.
 */
#include "MachineDownCommand.h"

#include "cmStep.h"
#include "log/dprintf.h"
#include "model/core/Element.h"
#include "stream/Vector.h"
#include "stream/ZvStream.h"

MachineDownCommand::MachineDownCommand(cmStep *s, const std::vector<string> &machines)
    : OutboundStepTransAction(2, SOCKET_STREAM, s), step_id_(s->id()), machines_(machines) {
    routeCodes(3, 2);
}

int MachineDownCommand::do_command() {
    dprintfx(D_FULLDEBUG, 0, "Sent MachineDown (%d) for %s\n", number_, step_id_.c_str());
    stream_->encode();
    Element *id = Element::allocate_string(step_id_);
    Vector<string> names(0, 5);
    for (const string &n : machines_) names.insert(n);
    Element *list = Element::allocate_array(names);
    bool ok = stream_->route(id) && stream_->route(list) && stream_->endofrecord(true);
    // Both elements are released before the result is looked at, so a failed send keeps neither.
    zv_release_element(id);
    zv_release_element(list);
    if (!ok) {
        dprintfx(D_ALWAYS, 0, "Cannot send MachineDown data to schedd on %s\n",
                 getQueueMachineName().c_str());
        return status_ = 0;
    }
    int ack = -1;
    stream_->decode();
    if (!stream_->route(ack) || !stream_->skiprecord()) {
        dprintfx(D_ALWAYS, 0, "Error receiving MachineDown ack from %s\n", getQueueMachineName().c_str());
        return status_ = 0;
    }
    dprintfx(D_FULLDEBUG, 0, "Received ack=%d from MachineDown for %s\n", ack, step_id_.c_str());
    // An answer that could be read ends the order with status 1 whatever its value; the value is
    // only logged.
    return status_ = 1;
}
