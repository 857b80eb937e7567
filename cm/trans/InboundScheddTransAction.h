// The base of what a job queue daemon sends the negotiator: the sender is a negotiator machine,
// and a transaction's end lets a cycle requested while it ran through.
#ifndef ZV_CM_INBOUNDSCHEDDTRANSACTION_H
#define ZV_CM_INBOUNDSCHEDDTRANSACTION_H

#include "fwork/InboundTransAction.h"

class cmMachine;

class InboundScheddTransAction : public InboundTransAction {
public:
    InboundScheddTransAction(ZvStream &s, ZvMachine *m);
    ~InboundScheddTransAction() override;
    // First contact of an unfenced daemon: heard from, and connected when it was not.
    void log_trans_start() override;
    cmMachine *scheddMachine() const;
    // Reads a job list, merges it when the daemon is up and answers 1 once the whole list was read.
    void receive_steps();
};

#endif
