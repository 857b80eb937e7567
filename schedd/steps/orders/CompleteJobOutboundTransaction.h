// 89 to a node: the step has completed (the other machines of a parallel step, or every machine
// of a step whose job is being completed). Tried six times; then the step is removed there by force.
#ifndef ZV_SCHEDD_COMPLETEJOBOUTBOUNDTRANSACTION_H
#define ZV_SCHEDD_COMPLETEJOBOUTBOUNDTRANSACTION_H

#include "OutboundStepTransAction.h"

class CompleteJobOutboundTransaction : public OutboundStepTransAction {
public:
    CompleteJobOutboundTransaction(ScheddStep *step, int index)
        : OutboundStepTransAction(89, SOCKET_STREAM, step, REQUEUE_NONE) {
        retry_limit_ = 5;
        aimAt(index);
    }
    int do_command() override;
    int reInit(int attempts) override;
};

#endif
