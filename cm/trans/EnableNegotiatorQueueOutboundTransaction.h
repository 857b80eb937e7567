// 118: the job queue daemon may send to the negotiator again once its jobs were merged.
#ifndef ZV_CM_ENABLENEGOTIATORQUEUEOUTBOUNDTRANSACTION_H
#define ZV_CM_ENABLENEGOTIATORQUEUEOUTBOUNDTRANSACTION_H

#include "fwork/OutboundTransAction.h"

class cmMachine;

class EnableNegotiatorQueueOutboundTransaction : public OutboundTransAction {
public:
    explicit EnableNegotiatorQueueOutboundTransaction(cmMachine *m);
    int do_command() override;
    int reInit(int attempts) override;

private:
    cmMachine *machine_;
};

#endif
