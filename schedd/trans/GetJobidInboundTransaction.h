// 30: a job number for a submission, kept for the user who asked.
#ifndef ZV_SCHEDD_GETJOBIDINBOUNDTRANSACTION_H
#define ZV_SCHEDD_GETJOBIDINBOUNDTRANSACTION_H

#include "fwork/InboundTransAction.h"

class GetJobidInboundTransaction : public InboundTransAction {
public:
    GetJobidInboundTransaction(ZvStream &s, ZvMachine *m) : InboundTransAction(s, m) {}
    PeerPolicy peerPolicy() const override { return PEER_ANY_USER; }
    int do_command() override;
};

#endif
