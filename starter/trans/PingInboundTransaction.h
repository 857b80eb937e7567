// 75 from the execute-node daemon: answers 1.
#ifndef ZV_STARTER_PINGINBOUNDTRANSACTION_H
#define ZV_STARTER_PINGINBOUNDTRANSACTION_H

#include "fwork/InboundTransAction.h"

class PingInboundTransaction : public InboundTransAction {
public:
    PingInboundTransaction(ZvStream &s, ZvMachine *m) : InboundTransAction(s, m) {}
    int do_command() override;
};

#endif
