// The base of the reports and notices daemons send the negotiator (machine reports and daemon
// notices from job queue and execute-node daemons): the start of one, once its sender has been
// checked, marks the sending machine heard from.
#ifndef ZV_CM_INBOUNDCOLTRANSACTION_H
#define ZV_CM_INBOUNDCOLTRANSACTION_H

#include "fwork/InboundTransAction.h"

class cmMachine;

class InboundColTransAction : public InboundTransAction {
public:
    InboundColTransAction(ZvStream &s, ZvMachine *m) : InboundTransAction(s, m) {}
    void log_trans_start() override;
    int commandFilter() override { return 0; }
    cmMachine *senderMachine() const;
};

#endif
