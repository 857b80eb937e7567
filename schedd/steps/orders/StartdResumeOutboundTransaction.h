// 96 to each machine of the step: let the suspended step go on. Tried until delivered; no
// answer is read.
#ifndef ZV_SCHEDD_STARTDRESUMEOUTBOUNDTRANSACTION_H
#define ZV_SCHEDD_STARTDRESUMEOUTBOUNDTRANSACTION_H

#include "OutboundStepTransAction.h"

class StartdResumeOutboundTransaction : public OutboundStepTransAction {
public:
    StartdResumeOutboundTransaction(ScheddStep *step, int index)
        : OutboundStepTransAction(96, SOCKET_STREAM, step, REQUEUE_NONE) {
        aimAt(index);
    }
    int do_command() override;
};

#endif
