// SendContextCmd (80): report the whole machine record, with the adapters, at once.
#ifndef ZV_STARTD_REQUESTUPDATEINBOUNDTRANSACTION_H
#define ZV_STARTD_REQUESTUPDATEINBOUNDTRANSACTION_H

#include "startd/trans/InboundStartd.h"

class RequestUpdateInboundTransaction : public InboundStartd {
public:
    RequestUpdateInboundTransaction(ZvStream &s, ZvMachine *m) : InboundStartd(s, m) {}
    int do_command() override;
};

#endif
