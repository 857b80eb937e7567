// 49: the job history file to the accounting merge: its size, the file, and once the requester
// acknowledges it, the file is emptied. No reservation history is kept here: that kind is
// answered as a missing file.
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
