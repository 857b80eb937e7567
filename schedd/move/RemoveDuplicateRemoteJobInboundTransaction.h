// 148 from the central manager: a job from another cluster arrived under an id the central
// manager already holds. The arrived copy is cancelled with a mail to its owner, each step marked
// first (and stored) as one whose end the central manager is not told of.
#ifndef ZV_SCHEDD_REMOVEDUPLICATEREMOTEJOBINBOUNDTRANSACTION_H
#define ZV_SCHEDD_REMOVEDUPLICATEREMOTEJOBINBOUNDTRANSACTION_H

#include "InboundCmTransAction.h"

class RemoveDuplicateRemoteJobInboundTransaction : public InboundCmTransAction {
public:
    RemoveDuplicateRemoteJobInboundTransaction(ZvStream &s, ZvMachine *m) : InboundCmTransAction(s, m) {}
    int do_command() override;
};

#endif
