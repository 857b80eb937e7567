// (47) The master of this machine relays the administrator's order; it flushes the node: its steps are
// vacated and no step starts here. No answer.
#ifndef ZV_STARTD_FLUSHINBOUNDTRANSACTION_H
#define ZV_STARTD_FLUSHINBOUNDTRANSACTION_H

#include "startd/trans/InboundStartd.h"

class FlushInboundTransaction : public InboundStartd {
public:
    FlushInboundTransaction(ZvStream &s, ZvMachine *m) : InboundStartd(s, m) {}
    int do_command() override;
};

#endif
