// 143 from the central manager: move an idle job to another cluster. Each step is checked again
// and put under the move hold (its flag word saved for the target), the job's cluster record is
// filled and stored, the move is written in the ledger, and the job goes out; the requester hears
// the outcome on its answer port. A failure asks the central manager to release the move hold.
#ifndef ZV_SCHEDD_MOVEJOBINBOUNDTRANSACTION_H
#define ZV_SCHEDD_MOVEJOBINBOUNDTRANSACTION_H

#include "InboundCmTransAction.h"

class MoveJobInboundTransaction : public InboundCmTransAction {
public:
    MoveJobInboundTransaction(ZvStream &s, ZvMachine *m) : InboundCmTransAction(s, m) {}
    int do_command() override;
};

#endif
