// 72 from a client: does the job number still denote the job submitted at that time? 0 or -1.
#ifndef ZV_SCHEDD_JOBCHECKINBOUNDTRANSACTION_H
#define ZV_SCHEDD_JOBCHECKINBOUNDTRANSACTION_H

#include "fwork/InboundTransAction.h"

class JobCheckInboundTransaction : public InboundTransAction {
public:
    JobCheckInboundTransaction(ZvStream &s, ZvMachine *m) : InboundTransAction(s, m) {}
    PeerPolicy peerPolicy() const override { return PEER_ANY_USER; }
    int do_command() override;
};

#endif
