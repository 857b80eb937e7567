// An order about one step: it holds a reference on the step for its whole life and is listed on
// the step while it waits in a machine queue, so that the step's orders can be purged.
#ifndef ZV_CM_OUTBOUNDSTEPTRANSACTION_H
#define ZV_CM_OUTBOUNDSTEPTRANSACTION_H

#include "fwork/OutboundTransAction.h"

class cmStep;

class OutboundStepTransAction : public OutboundTransAction {
public:
    OutboundStepTransAction(int number, SocketType type, cmStep *step);
    ~OutboundStepTransAction() override;
    void enqueued(MachineQueue *q) override;
    void dequeued() override;
    cmStep *step() const { return step_; }

protected:
    cmStep *step_;
};

#endif
