// 80: asks an execute-node daemon for its whole machine record, adapters with it. Nothing travels
// either way.
#ifndef ZV_CM_REQUESTUPDATEOUTBOUNDTRANSACTION_H
#define ZV_CM_REQUESTUPDATEOUTBOUNDTRANSACTION_H

#include "fwork/OutboundTransAction.h"

class RequestUpdateOutboundTransaction : public OutboundTransAction {
public:
    RequestUpdateOutboundTransaction() : OutboundTransAction(80, SOCKET_STREAM) { routeCodes(3, 4); }
    int do_command() override;
};

#endif
