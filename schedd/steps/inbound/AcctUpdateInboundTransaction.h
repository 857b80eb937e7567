// 60 from an execute-node daemon: the step's resource usage on the sending machine.
#ifndef ZV_SCHEDD_ACCTUPDATEINBOUNDTRANSACTION_H
#define ZV_SCHEDD_ACCTUPDATEINBOUNDTRANSACTION_H

#include "fwork/InboundTransAction.h"

class AcctUpdateInboundTransaction : public InboundTransAction {
public:
    AcctUpdateInboundTransaction(ZvStream &s, ZvMachine *m) : InboundTransAction(s, m) {}
    int do_command() override;
};

#endif
