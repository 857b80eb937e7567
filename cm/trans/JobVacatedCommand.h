// 12 JobVacated: the step left its machines and waits to run again.
#ifndef ZV_CM_JOBVACATEDCOMMAND_H
#define ZV_CM_JOBVACATEDCOMMAND_H

#include "StepReportTransAction.h"

class JobVacatedCommand : public StepReportTransAction {
public:
    JobVacatedCommand(ZvStream &s, ZvMachine *m) : StepReportTransAction(s, m, 12) {}
};

#endif
