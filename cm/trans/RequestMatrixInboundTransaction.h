// RequestMatrixCmd (108): an execute node asks for the matrices that name it; answered at once,
// then, under the gang scheduler, the node gets its matrices (105; a count of 0 for none).
#ifndef ZV_CM_REQUESTMATRIXINBOUNDTRANSACTION_H
#define ZV_CM_REQUESTMATRIXINBOUNDTRANSACTION_H

#include "fwork/InboundTransAction.h"

class RequestMatrixInboundTransaction : public InboundTransAction {
public:
    RequestMatrixInboundTransaction(ZvStream &s, ZvMachine *m) : InboundTransAction(s, m) {}
    int do_command() override;
};

#endif
