// 90 from the central manager: a running step reached its hard (2) or soft wall-clock limit; the
// step's starter is told as a job limit.
#ifndef ZV_STARTD_TRANS_STEPLIMITCOMMAND_H
#define ZV_STARTD_TRANS_STEPLIMITCOMMAND_H

#include "startd/trans/StepOrder.h"

class StepLimitCommand : public StepOrder {
public:
    StepLimitCommand(ZvStream &s, ZvMachine *m) : StepOrder(s, m) {}
    int do_command() override;
};

#endif
