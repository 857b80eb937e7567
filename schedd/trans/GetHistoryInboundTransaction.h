// 49: a history file to the accounting merge (kind 0 the jobs', any other the reservations'): its
// size, the file, and once the requester acknowledges it, what was sent is dropped from it.
#ifndef ZV_SCHEDD_GETHISTORYINBOUNDTRANSACTION_H
#define ZV_SCHEDD_GETHISTORYINBOUNDTRANSACTION_H

#include "fwork/InboundTransAction.h"

class GetHistoryInboundTransaction : public InboundTransAction {
public:
    GetHistoryInboundTransaction(ZvStream &s, ZvMachine *m) : InboundTransAction(s, m) {}
    // An administrator's own check: a refused requester is answered -3, not dropped.
    PeerPolicy peerPolicy() const override { return PEER_ANY_USER; }
    int do_command() override;
};

#endif
