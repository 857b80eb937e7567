// The base of the negotiator's orders about one step. While such an order waits on a machine
// queue its step counts it, so that a step that is removed or goes takes its orders off their
// queues (cmStep::purgeTransActions). The order holds the step's list, never the step.
#ifndef ZV_CM_OUTBOUNDSTEPTRANSACTION_H
#define ZV_CM_OUTBOUNDSTEPTRANSACTION_H

#include <memory>

#include "StoreWait.h"
#include "fwork/OutboundTransAction.h"

class StepOrders;
class cmStep;

class OutboundStepTransAction : public OutboundTransAction {
public:
    // step may be null (the order is then counted nowhere).
    OutboundStepTransAction(int number, SocketType type, cmStep *step);
    ~OutboundStepTransAction() override;
    void enqueued(MachineQueue *q) override;
    void dequeued() override;
    // The step's job queue daemon holds it no more (its list of jobs lacks it) or reported the end
    // it stored: the order is dropped after this; one whose change then holds counts as stored.
    virtual void endedAtDaemon() {}

protected:
    // The daemon's answer: whether it stored the change (for a command waiting on it).
    void stored(bool ok) { ticket_.stored(ok); }
    // The answer of a daemon that stores the change before it answers: 1 stored, 0 not stored yet
    // (the order goes again, and a command waiting on it waits on, to its bound), anything else
    // refused. Only the order's end settles its place in the wait. Answers the order's status.
    int settle(int ack) {
        if (ack != 0) stored(ack == 1);
        return status_ = ack == 1 ? 1 : 0;
    }

private:
    std::shared_ptr<StepOrders> orders_;
    StoreTicket ticket_;  // of the wait open where the order was built, if any
};

#endif
