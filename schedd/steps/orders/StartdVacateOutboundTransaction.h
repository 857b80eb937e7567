// 56: the node is to vacate the step. Built by the vacate and reject handling it is tried until
// delivered; in counted mode four times, after which the step is forced idle there.
#ifndef ZV_SCHEDD_STARTDVACATEOUTBOUNDTRANSACTION_H
#define ZV_SCHEDD_STARTDVACATEOUTBOUNDTRANSACTION_H

#include "OutboundStepTransAction.h"

class StartdVacateOutboundTransaction : public OutboundStepTransAction {
public:
    StartdVacateOutboundTransaction(ScheddStep *step, int index, Requeue mode)
        : OutboundStepTransAction(56, SOCKET_STREAM, step, mode) {
        retry_limit_ = 3;
        aimAt(index);
    }
    int do_command() override;
    int reInit(int attempts) override;
    void cancel_requeue() override;
};

#endif
