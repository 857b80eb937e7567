// 89 from a client: complete every step of a job (the submission time, when sent, must match).
#ifndef ZV_SCHEDD_COMPLETEJOBINBOUNDTRANSACTION_H
#define ZV_SCHEDD_COMPLETEJOBINBOUNDTRANSACTION_H

#include "fwork/InboundTransAction.h"

class CompleteJobInboundTransaction : public InboundTransAction {
public:
    CompleteJobInboundTransaction(ZvStream &s, ZvMachine *m) : InboundTransAction(s, m) {}
    // The job's owner asks through the library: any authenticated user may send it; the daemon
    // checks the job is the sender's.
    PeerPolicy peerPolicy() const override { return PEER_ANY_USER; }
    int do_command() override;
};

#endif
