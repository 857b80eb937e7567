// 11 JobRejected: a machine refused the step; it waits to run elsewhere.
#ifndef ZV_CM_JOBREJECTEDCOMMAND_H
#define ZV_CM_JOBREJECTEDCOMMAND_H

#include "StepReportTransAction.h"

class JobRejectedCommand : public StepReportTransAction {
public:
    JobRejectedCommand(ZvStream &s, ZvMachine *m) : StepReportTransAction(s, m, 11) {}
};

#endif
