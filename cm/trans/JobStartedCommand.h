// 9 JobStarted: the step's processes run.
#ifndef ZV_CM_JOBSTARTEDCOMMAND_H
#define ZV_CM_JOBSTARTEDCOMMAND_H

#include "StepReportTransAction.h"

// Passes transaction number 9 to StepReportTransAction, which does the rest of the work.
class JobStartedCommand : public StepReportTransAction {
public:
    JobStartedCommand(ZvStream &s, ZvMachine *m) : StepReportTransAction(s, m, 9) {}
};

#endif
