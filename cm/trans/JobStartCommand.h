// 3: tells the step's job queue daemon to start a placed step. An accepted order makes a pending
// step starting; an order that cannot reach a job queue daemon that went down gives the step back
// to the scheduler.
#ifndef ZV_CM_JOBSTARTCOMMAND_H
#define ZV_CM_JOBSTARTCOMMAND_H

#include "OutboundStepTransAction.h"

class JobStartCommand : public OutboundStepTransAction {
public:
    explicit JobStartCommand(cmStep *step) : OutboundStepTransAction(3, SOCKET_STREAM, step) {
        routeCodes(3, 2);
    }
    int do_command() override;
    int reInit(int attempts) override;
};

#endif
