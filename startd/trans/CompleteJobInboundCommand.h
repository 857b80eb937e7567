// CompleteJob (89): an interactive step is complete.
#ifndef ZV_STARTD_COMPLETEJOBINBOUNDCOMMAND_H
#define ZV_STARTD_COMPLETEJOBINBOUNDCOMMAND_H

#include "startd/trans/StepOrder.h"

class CompleteJobInboundCommand : public StepOrder {
public:
    CompleteJobInboundCommand(ZvStream &s, ZvMachine *m) : StepOrder(s, m) {}
    int do_command() override;
};

#endif
