// 5: tells a step's job queue daemon the step's new user priority. The order holds a reference on
// its step until it is done with.
#ifndef ZV_CM_JOBPRIOCOMMAND_H
#define ZV_CM_JOBPRIOCOMMAND_H

#include "fwork/OutboundTransAction.h"

class cmStep;

class JobPrioCommand : public OutboundTransAction {
public:
    explicit JobPrioCommand(cmStep *step);
    ~JobPrioCommand() override;
    int do_command() override;

private:
    cmStep *step_;
};

#endif
