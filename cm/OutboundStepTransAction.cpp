/*
 * Enters the order in its step's StepOrders after the base class has queued it, and takes it out
 * before the base class dequeues it.
 */
#include "OutboundStepTransAction.h"

#include "StepOrders.h"
#include "cmStep.h"

OutboundStepTransAction::OutboundStepTransAction(int number, SocketType type, cmStep *step)
    : OutboundTransAction(number, type) {
    if (step) orders_ = step->orders;
}

OutboundStepTransAction::~OutboundStepTransAction() {}

void OutboundStepTransAction::enqueued(MachineQueue *q) {
    OutboundTransAction::enqueued(q);
    if (orders_) orders_->enqueued(this, q);
}

void OutboundStepTransAction::dequeued() {
    if (orders_) orders_->dequeued(this);
    OutboundTransAction::dequeued();
}
