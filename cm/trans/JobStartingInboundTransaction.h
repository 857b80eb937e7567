// 114 StartingJob: a step waiting to resume starts again.
#ifndef ZV_CM_JOBSTARTINGINBOUNDTRANSACTION_H
#define ZV_CM_JOBSTARTINGINBOUNDTRANSACTION_H

#include "StepReportTransAction.h"

class JobStartingInboundTransaction : public StepReportTransAction {
public:
    JobStartingInboundTransaction(ZvStream &s, ZvMachine *m) : StepReportTransAction(s, m, 114) {}
};

#endif
