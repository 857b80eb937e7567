// 95 to each machine of the step: suspend the step. Tried until delivered; no
// answer is read.
#ifndef ZV_SCHEDD_STARTDPREEMPTOUTBOUNDTRANSACTION_H
#define ZV_SCHEDD_STARTDPREEMPTOUTBOUNDTRANSACTION_H

#include "OutboundStepTransAction.h"

class StartdPreemptOutboundTransaction : public OutboundStepTransAction {
public:
    StartdPreemptOutboundTransaction(ScheddStep *step, int index)
        : OutboundStepTransAction(95, SOCKET_STREAM, step, REQUEUE_NONE) {
        aimAt(index);
    }
    int do_command() override;
};

#endif
