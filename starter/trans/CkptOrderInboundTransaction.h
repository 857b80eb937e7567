// 94 from the execute-node daemon: a checkpoint order for the running step. This system has no
// checkpoint facility and its nodes start no step with checkpointing enabled, so the order is
// answered with a start failure (93) that the node passes on to the job queue daemon.
#ifndef ZV_STARTER_CKPTORDERINBOUNDTRANSACTION_H
#define ZV_STARTER_CKPTORDERINBOUNDTRANSACTION_H

#include "fwork/InboundTransAction.h"

class CkptOrderInboundTransaction : public InboundTransAction {
public:
    CkptOrderInboundTransaction(ZvStream &s, ZvMachine *m) : InboundTransAction(s, m) {}
    int do_command() override;
};

#endif
