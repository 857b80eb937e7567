// 5: tells a step's job queue daemon the step's new user priority. The order keeps the step's id
// and priority as they were when it was built (under the step's lock), never the step.
#ifndef ZV_CM_JOBPRIOCOMMAND_H
#define ZV_CM_JOBPRIOCOMMAND_H

#include "OutboundStepTransAction.h"
#include "text/zvstring.h"

class cmStep;

class JobPrioCommand : public OutboundStepTransAction {
public:
    // The caller holds the step's lock.
    explicit JobPrioCommand(cmStep *step);
    int do_command() override;

private:
    string step_id_;
    int prio_;
};

#endif
