/*
 * Ties a reference on the step, and its list of waiting orders, to the order's life; a null step
 * is accepted throughout.
 */
#include "OutboundStepTransAction.h"

#include "cmStep.h"

OutboundStepTransAction::OutboundStepTransAction(int number, SocketType type, cmStep *step)
    : OutboundTransAction(number, type), step_(step) {
    if (step_) step_->get_ref(nullptr);
}

OutboundStepTransAction::~OutboundStepTransAction() {
    if (step_) step_->rel_ref(nullptr);
}

void OutboundStepTransAction::enqueued(MachineQueue *q) {
    OutboundTransAction::enqueued(q);
    if (step_) step_->enqueued(this);
}

void OutboundStepTransAction::dequeued() {
    // Undoes enqueued in reverse: the step first, then the base class.
    if (step_) step_->dequeued(this);
    OutboundTransAction::dequeued();
}
