// 31 at the node: the jobs of the steps asked for by step id (a process id finds none here),
// each in its stream form, then the integer 9 as the end marker. From root on a configured
// machine or an administrator; answered also while the daemon shuts down.
#ifndef ZV_STARTD_QUERYJOBINBOUNDTRANSACTION_H
#define ZV_STARTD_QUERYJOBINBOUNDTRANSACTION_H

#include "fwork/InboundTransAction.h"

class QueryJobInboundTransaction : public InboundTransAction {
public:
    QueryJobInboundTransaction(ZvStream &s, ZvMachine *m) : InboundTransAction(s, m) {}
    PeerPolicy peerPolicy() const override { return PEER_DAEMON_OR_ADMIN; }
    int do_command() override;
};

// 82 at the node: the daemon's figures (query flag QUERY_PERF) as a StartdPerfData record; any
// other request gets no answer.
class DaemonInfoCommand : public InboundTransAction {
public:
    DaemonInfoCommand(ZvStream &s, ZvMachine *m) : InboundTransAction(s, m) {}
    PeerPolicy peerPolicy() const override { return PEER_DAEMON_OR_ADMIN; }
    int do_command() override;
};

#endif
