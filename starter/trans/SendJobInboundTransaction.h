// 88 from the execute-node daemon after its restart: the step's job and the starter's pid.
#ifndef ZV_STARTER_SENDJOBINBOUNDTRANSACTION_H
#define ZV_STARTER_SENDJOBINBOUNDTRANSACTION_H

#include "fwork/InboundTransAction.h"

class SendJobInboundTransaction : public InboundTransAction {
public:
    SendJobInboundTransaction(ZvStream &s, ZvMachine *m) : InboundTransAction(s, m) {}
    int do_command() override;
};

#endif
