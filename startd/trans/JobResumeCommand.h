// JobResume (96): resume a preempted step; no answer.
#ifndef ZV_STARTD_JOBRESUMECOMMAND_H
#define ZV_STARTD_JOBRESUMECOMMAND_H

#include "startd/trans/StepOrder.h"

class JobResumeCommand : public StepOrder {
public:
    JobResumeCommand(ZvStream &s, ZvMachine *m) : StepOrder(s, m) {}
    int do_command() override;
};

#endif
