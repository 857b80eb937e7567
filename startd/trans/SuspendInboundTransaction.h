// (48) The master of this machine relays the administrator's order; it suspends the node: every step's
// processes are stopped. No answer.
#ifndef ZV_STARTD_SUSPENDINBOUNDTRANSACTION_H
#define ZV_STARTD_SUSPENDINBOUNDTRANSACTION_H

#include "startd/trans/InboundStartd.h"

class SuspendInboundTransaction : public InboundStartd {
public:
    SuspendInboundTransaction(ZvStream &s, ZvMachine *m) : InboundStartd(s, m) {}
    int do_command() override;
};

#endif
