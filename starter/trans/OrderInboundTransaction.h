// The orders of the execute-node daemon that carry nothing after their number: 64 initiate
// executable, 89 complete, 95 preempt, 96 resume from preemption. Each hands its order to the
// running step.
#ifndef ZV_STARTER_ORDERINBOUNDTRANSACTION_H
#define ZV_STARTER_ORDERINBOUNDTRANSACTION_H

#include "fwork/InboundTransAction.h"

class OrderInboundTransaction : public InboundTransAction {
public:
    OrderInboundTransaction(ZvStream &s, ZvMachine *m) : InboundTransAction(s, m) {}
    int do_command() override;
};

// The names the command table knows them by.
class InitiateExecInboundTransaction : public OrderInboundTransaction {
public:
    using OrderInboundTransaction::OrderInboundTransaction;
};
class CompleteJobInboundTransaction : public OrderInboundTransaction {
public:
    using OrderInboundTransaction::OrderInboundTransaction;
};
class PreemptInboundTransaction : public OrderInboundTransaction {
public:
    using OrderInboundTransaction::OrderInboundTransaction;
};
class UnpreemptInboundTransaction : public OrderInboundTransaction {
public:
    using OrderInboundTransaction::OrderInboundTransaction;
};

#endif
