// 135: a command of this cluster asks for another cluster. The request is the authenticated
// user's whatever its record says, its answers go to the machine it came from, and this daemon
// keeps where the command waits until the final answer (or 15 minutes): an answer from the other
// cluster reaches only a command this daemon relayed for.
#ifndef ZV_SCHEDD_REMOTECMDINBOUNDTRANSACTION_H
#define ZV_SCHEDD_REMOTECMDINBOUNDTRANSACTION_H

#include "fwork/InboundTransAction.h"

class RemoteCmdInboundTransaction : public InboundTransAction {
public:
    RemoteCmdInboundTransaction(ZvStream &s, ZvMachine *m) : InboundTransAction(s, m) {}
    PeerPolicy peerPolicy() const override { return PEER_ANY_USER; }
    int do_command() override;
};

#endif
