// 115: an execute-node daemon's copy of a job: the step asked for, and of the rest what
// concerns the asking machine.
#ifndef ZV_SCHEDD_SENDJOBOBJECTINBOUNDTRANSACTION_H
#define ZV_SCHEDD_SENDJOBOBJECTINBOUNDTRANSACTION_H

#include "DispatchPullInboundTransaction.h"

class SendJobObjectInboundTransaction : public DispatchPullInboundTransaction {
public:
    SendJobObjectInboundTransaction(ZvStream &s, ZvMachine *m) : DispatchPullInboundTransaction(s, m) {}
    int do_command() override;
    int enableRoute(Element *e) override;
};

#endif
