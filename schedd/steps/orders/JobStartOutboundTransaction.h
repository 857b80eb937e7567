// 3 to an execute-node daemon: the step's job, with only what that machine needs (its own machine
// record, the nodes that use it, the step being started, and the master task only for the step's
// first machine). Tried four times; then, or when the node refuses, the step is rejected there. A
// try after the first is made only while the step still waits to start from this order.
#ifndef ZV_SCHEDD_JOBSTARTOUTBOUNDTRANSACTION_H
#define ZV_SCHEDD_JOBSTARTOUTBOUNDTRANSACTION_H

#include "OutboundStepTransAction.h"

class JobStartOutboundTransaction : public OutboundStepTransAction {
public:
    // Marks the machine's start bit; the destructor clears it.
    JobStartOutboundTransaction(ScheddStep *step, int index);
    ~JobStartOutboundTransaction() override;
    int enableRoute(Element *e) override;
    int do_command() override;
    int reInit(int attempts) override;
    void cancel_requeue() override;
    bool stale() const override;

private:
    // Whether the step still waits to start from this order: pending or starting, and of the
    // dispatch the order was made for. An order past that is never sent again.
    bool stillWaiting() const;
    // Logs, once, that the order is dropped for good.
    void tellNotSentAgain() const;
    int dispatch_;
    mutable bool told_ = false;
};

#endif
