// 3: tells the step's job queue daemon to start a placed step. An accepted order makes a pending
// step starting; an order that cannot reach a job queue daemon that went down gives the step back
// to the scheduler. The order keeps the step's id: its job owns the step and may end before the
// order does, so the step is looked up, under "Update Queues", each time the order needs it.
#ifndef ZV_CM_JOBSTARTCOMMAND_H
#define ZV_CM_JOBSTARTCOMMAND_H

#include "OutboundStepTransAction.h"
#include "text/zvstring.h"

class cmMachine;
class cmStep;

class JobStartCommand : public OutboundStepTransAction {
public:
    // step, when given, counts the order while it waits (the caller holds its lock).
    JobStartCommand(const string &step_id, cmMachine *schedd, cmStep *step = nullptr)
        : OutboundStepTransAction(3, SOCKET_STREAM, step), step_id_(step_id), schedd_(schedd) {
        routeCodes(3, 2);
    }
    int do_command() override;
    int reInit(int attempts) override;

private:
    string step_id_;
    cmMachine *schedd_;  // machines live as long as the process
};

#endif
