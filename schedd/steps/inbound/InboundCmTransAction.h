// The base of the central manager's orders: run only when the sender is the central manager in use.
#ifndef ZV_SCHEDD_INBOUNDCMTRANSACTION_H
#define ZV_SCHEDD_INBOUNDCMTRANSACTION_H

#include "JmDaemon.h"
#include "fwork/InboundTransAction.h"

class InboundCmTransAction : public InboundTransAction {
public:
    InboundCmTransAction(ZvStream &s, ZvMachine *m) : InboundTransAction(s, m) {}
    int commandFilter() override { return JmDaemon::theJmDaemon->cmFilter(machine_); }
};

#endif
