// 31: the step's job, without the owner's credential, then the end indicator.
#ifndef ZV_STARTER_QUERYJOBINBOUNDTRANSACTION_H
#define ZV_STARTER_QUERYJOBINBOUNDTRANSACTION_H

#include "fwork/InboundTransAction.h"

class QueryJobInboundTransaction : public InboundTransAction {
public:
    QueryJobInboundTransaction(ZvStream &s, ZvMachine *m) : InboundTransAction(s, m) {}
    int do_command() override;
};

#endif
