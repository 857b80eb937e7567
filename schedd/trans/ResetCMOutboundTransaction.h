// 22: this daemon is (back) up; the central manager answers by asking for every job (25).
#ifndef ZV_SCHEDD_RESETCMOUTBOUNDTRANSACTION_H
#define ZV_SCHEDD_RESETCMOUTBOUNDTRANSACTION_H

#include "fwork/OutboundTransAction.h"

class ResetCMOutboundTransaction : public OutboundTransAction {
public:
    ResetCMOutboundTransaction() : OutboundTransAction(22, SOCKET_STREAM) { routeCodes(2, 3); }
    int do_command() override;
};

#endif
