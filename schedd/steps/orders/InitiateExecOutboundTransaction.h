// 64 to the step's first machine: the executables may start. Tried until delivered; a refusal
// vacates the step.
#ifndef ZV_SCHEDD_INITIATEEXECOUTBOUNDTRANSACTION_H
#define ZV_SCHEDD_INITIATEEXECOUTBOUNDTRANSACTION_H

#include "OutboundStepTransAction.h"

class InitiateExecOutboundTransaction : public OutboundStepTransAction {
public:
    explicit InitiateExecOutboundTransaction(ScheddStep *step)
        : OutboundStepTransAction(64, SOCKET_STREAM, step, REQUEUE_NONE) {
        aimAt(0);
    }
    int do_command() override;
    void cancel_requeue() override;
};

#endif
