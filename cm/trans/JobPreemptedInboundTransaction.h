// 98 PreemptedJob: the step's processes are stopped (Preempt Pending to Preempted); 99 ResumedJob:
// they run again (Resume Pending to Running).
#ifndef ZV_CM_JOBPREEMPTEDINBOUNDTRANSACTION_H
#define ZV_CM_JOBPREEMPTEDINBOUNDTRANSACTION_H

#include "StepReportTransAction.h"

class JobPreemptedInboundTransaction : public StepReportTransAction {
public:
    JobPreemptedInboundTransaction(ZvStream &s, ZvMachine *m) : StepReportTransAction(s, m, 98) {}
};

class JobResumedInboundTransaction : public StepReportTransAction {
public:
    JobResumedInboundTransaction(ZvStream &s, ZvMachine *m) : StepReportTransAction(s, m, 99) {}
};

#endif
