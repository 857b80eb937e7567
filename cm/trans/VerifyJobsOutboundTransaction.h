// 50: asks an execute-node daemon to report again every step it runs. Nothing travels either way.
#ifndef ZV_CM_VERIFYJOBSOUTBOUNDTRANSACTION_H
#define ZV_CM_VERIFYJOBSOUTBOUNDTRANSACTION_H

#include "fwork/OutboundTransAction.h"

class VerifyJobsOutboundTransaction : public OutboundTransAction {
public:
    VerifyJobsOutboundTransaction() : OutboundTransAction(50, SOCKET_STREAM) { routeCodes(3, 4); }
    int do_command() override;
};

#endif
