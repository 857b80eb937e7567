// InitiateExec (64): start the executables of a step whose starter waits for it.
#ifndef ZV_STARTD_INITIATEEXECINBOUNDCOMMAND_H
#define ZV_STARTD_INITIATEEXECINBOUNDCOMMAND_H

#include "startd/trans/StepOrder.h"

class InitiateExecInboundCommand : public StepOrder {
public:
    InitiateExecInboundCommand(ZvStream &s, ZvMachine *m) : StepOrder(s, m) {}
    int do_command() override;
};

#endif
