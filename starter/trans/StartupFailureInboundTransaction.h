// 87 on the child socket: a child of this starter could not start its program. Only the job
// owner, from a process below this starter, may send it.
#ifndef ZV_STARTER_STARTUPFAILUREINBOUNDTRANSACTION_H
#define ZV_STARTER_STARTUPFAILUREINBOUNDTRANSACTION_H

#include "fwork/InboundTransAction.h"

class StartupFailureInboundTransaction : public InboundTransAction {
public:
    StartupFailureInboundTransaction(ZvStream &s, ZvMachine *m) : InboundTransAction(s, m) {}
    PeerPolicy peerPolicy() const override { return PEER_ANY_USER; }
    int do_command() override;
};

#endif
