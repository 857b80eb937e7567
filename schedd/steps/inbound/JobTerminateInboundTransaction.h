// 133 from the central manager: remove the step (type 0) or vacate it (1, 2 with the hold on
// return to idle, 3 with flag bit 8).
#ifndef ZV_SCHEDD_JOBTERMINATEINBOUNDTRANSACTION_H
#define ZV_SCHEDD_JOBTERMINATEINBOUNDTRANSACTION_H

#include "InboundCmTransAction.h"

class JobTerminateInboundTransaction : public InboundCmTransAction {
public:
    JobTerminateInboundTransaction(ZvStream &s, ZvMachine *m) : InboundCmTransAction(s, m) {}
    int do_command() override;
};

#endif
