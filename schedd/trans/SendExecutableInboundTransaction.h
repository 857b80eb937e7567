// 59: a starter's executable from the spool: a status, then the file when there is one.
#ifndef ZV_SCHEDD_SENDEXECUTABLEINBOUNDTRANSACTION_H
#define ZV_SCHEDD_SENDEXECUTABLEINBOUNDTRANSACTION_H

#include "DispatchPullInboundTransaction.h"

class SendExecutableInboundTransaction : public DispatchPullInboundTransaction {
public:
    SendExecutableInboundTransaction(ZvStream &s, ZvMachine *m) : DispatchPullInboundTransaction(s, m) {}
    int do_command() override;
};

#endif
