// 49: a history file to the accounting merge (kind 0 the jobs', any other the reservations'): its
// size, the file, and once the requester acknowledges it, what was sent is dropped from it.
#ifndef ZV_SCHEDD_GETHISTORYINBOUNDTRANSACTION_H
#define ZV_SCHEDD_GETHISTORYINBOUNDTRANSACTION_H

#include "fwork/InboundTransAction.h"

class GetHistoryInboundTransaction : public InboundTransAction {
public:
    GetHistoryInboundTransaction(ZvStream &s, ZvMachine *m) : InboundTransAction(s, m) {}
    PeerPolicy peerPolicy() const override { return PEER_DAEMON_OR_ADMIN; }
    int do_command() override;
};

#endif
