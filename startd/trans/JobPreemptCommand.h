// JobPreempt (95): preempt a step; no answer.
#ifndef ZV_STARTD_JOBPREEMPTCOMMAND_H
#define ZV_STARTD_JOBPREEMPTCOMMAND_H

#include "startd/trans/StepOrder.h"

class JobPreemptCommand : public StepOrder {
public:
    JobPreemptCommand(ZvStream &s, ZvMachine *m) : StepOrder(s, m) {}
    int do_command() override;
};

#endif
