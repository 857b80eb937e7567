// (45) The master of this machine relays the administrator's order; it drains the node: no step starts here
// until it is resumed. No answer.
#ifndef ZV_STARTD_DRAININBOUNDTRANSACTION_H
#define ZV_STARTD_DRAININBOUNDTRANSACTION_H

#include "startd/trans/InboundStartd.h"

class DrainInboundTransaction : public InboundStartd {
public:
    DrainInboundTransaction(ZvStream &s, ZvMachine *m) : InboundStartd(s, m) {}
    int do_command() override;
};

#endif
