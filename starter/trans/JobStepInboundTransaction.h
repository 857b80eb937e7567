// 128 from the execute-node daemon: the job of a waiting, prestarted starter.
#ifndef ZV_STARTER_JOBSTEPINBOUNDTRANSACTION_H
#define ZV_STARTER_JOBSTEPINBOUNDTRANSACTION_H

#include "fwork/InboundTransAction.h"

class JobStepInboundTransaction : public InboundTransAction {
public:
    JobStepInboundTransaction(ZvStream &s, ZvMachine *m) : InboundTransAction(s, m) {}
    int do_command() override;
};

#endif
