// VerifyStartdCmd (50) from the central manager: it asks that the node's running steps be verified.
#ifndef ZV_STARTD_VERIFYACTIVEINBOUNDTRANSACTION_H
#define ZV_STARTD_VERIFYACTIVEINBOUNDTRANSACTION_H

#include "startd/trans/InboundStartd.h"

class VerifyActiveInboundTransaction : public InboundStartd {
public:
    VerifyActiveInboundTransaction(ZvStream &s, ZvMachine *m) : InboundStartd(s, m) {}
    int do_command() override;
};

#endif
