// PurgeJobCmd (16): the purge program takes over a step of a failed job queue daemon.
#ifndef ZV_STARTD_PURGEJOBINBOUNDTRANSACTION_H
#define ZV_STARTD_PURGEJOBINBOUNDTRANSACTION_H

#include "startd/trans/StepOrder.h"

class PurgeJobInboundTransaction : public StepOrder {
public:
    PurgeJobInboundTransaction(ZvStream &s, ZvMachine *m) : StepOrder(s, m) {}
    // The purge program runs as an administrator, not only as root.
    PeerPolicy peerPolicy() const override { return PEER_DAEMON_OR_ADMIN; }
    int do_command() override;
};

#endif
