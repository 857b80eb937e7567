// RequestMatrixCmd (108) to the central manager's negotiator: the node asks for the matrices that
// name it (answered with 105). Retried while its retry counter, lowered at each failure, was above 0.
#ifndef ZV_STARTD_REQUESTMATRIXOUTBOUNDTRANSACTION_H
#define ZV_STARTD_REQUESTMATRIXOUTBOUNDTRANSACTION_H

#include "fwork/OutboundTransAction.h"

class RequestMatrixOutboundTransaction : public OutboundTransAction {
public:
    explicit RequestMatrixOutboundTransaction(int retries);
    int do_command() override;
    int reInit(int attempts) override;

private:
    int retries_;
};

#endif
