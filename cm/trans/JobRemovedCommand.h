// 8 JobRemoved: the step was taken out of the system.
#ifndef ZV_CM_JOBREMOVEDCOMMAND_H
#define ZV_CM_JOBREMOVEDCOMMAND_H

#include "StepReportTransAction.h"

class JobRemovedCommand : public StepReportTransAction {
public:
    JobRemovedCommand(ZvStream &s, ZvMachine *m) : StepReportTransAction(s, m, 8) {}
};

#endif
