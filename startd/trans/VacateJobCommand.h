// VacateJob (56): vacate a step; answered 1 before anything else.
#ifndef ZV_STARTD_VACATEJOBCOMMAND_H
#define ZV_STARTD_VACATEJOBCOMMAND_H

#include "startd/trans/StepOrder.h"

class VacateJobCommand : public StepOrder {
public:
    VacateJobCommand(ZvStream &s, ZvMachine *m) : StepOrder(s, m) {}
    int do_command() override;
};

#endif
