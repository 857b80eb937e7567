// 10 JobCompleted: the step ended, with its completion code.
#ifndef ZV_CM_JOBCOMPLETEDCOMMAND_H
#define ZV_CM_JOBCOMPLETEDCOMMAND_H

#include "StepReportTransAction.h"

class JobCompletedCommand : public StepReportTransAction {
public:
    JobCompletedCommand(ZvStream &s, ZvMachine *m) : StepReportTransAction(s, m, 10) {}
};

#endif
