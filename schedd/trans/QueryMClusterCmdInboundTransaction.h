// 141: the cluster definitions this daemon holds, for zvstatus -C and for another job queue daemon
// relaying a query of another cluster.
#ifndef ZV_SCHEDD_QUERYMCLUSTERCMDINBOUNDTRANSACTION_H
#define ZV_SCHEDD_QUERYMCLUSTERCMDINBOUNDTRANSACTION_H

#include "fwork/InboundTransAction.h"

class QueryMClusterCmdInboundTransaction : public InboundTransAction {
public:
    QueryMClusterCmdInboundTransaction(ZvStream &s, ZvMachine *m) : InboundTransAction(s, m) {}
    PeerPolicy peerPolicy() const override { return PEER_ANY_USER; }
    int do_command() override;
};

#endif
