// 94 from the execute-node daemon: a checkpoint order for the running step. A serial step carries
// it out; a parallel step leaves checkpoints to its parallel environment and answers with a start
// failure (93) that the node passes on to the job queue daemon.
#ifndef ZV_STARTER_CKPTORDERINBOUNDTRANSACTION_H
#define ZV_STARTER_CKPTORDERINBOUNDTRANSACTION_H

#include "fwork/InboundTransAction.h"

class CkptOrderInboundTransaction : public InboundTransAction {
public:
    CkptOrderInboundTransaction(ZvStream &s, ZvMachine *m) : InboundTransAction(s, m) {}
    int do_command() override;
};

#endif
