// KillJob (53): remove a step; answered by whether its status file exists.
#ifndef ZV_STARTD_KILLJOBCOMMAND_H
#define ZV_STARTD_KILLJOBCOMMAND_H

#include "startd/trans/StepOrder.h"

class KillJobCommand : public StepOrder {
public:
    KillJobCommand(ZvStream &s, ZvMachine *m) : StepOrder(s, m) {}
    int do_command() override;
};

#endif
