// 144 from a job queue daemon of this cluster: how the move of one of this daemon's jobs ended.
// Taken only for a job under the move hold that the ledger has moving; the outcome is recorded
// before the sender hears 1, then the held copy is cancelled (0) or released (other codes).
#ifndef ZV_SCHEDD_REMOVEMOVEDJOBINBOUNDTRANSACTION_H
#define ZV_SCHEDD_REMOVEMOVEDJOBINBOUNDTRANSACTION_H

#include "fwork/InboundTransAction.h"

class RemoveMovedJobInboundTransaction : public InboundTransAction {
public:
    RemoveMovedJobInboundTransaction(ZvStream &s, ZvMachine *m) : InboundTransAction(s, m) {}
    int commandFilter() override;
    int do_command() override;
};

#endif
