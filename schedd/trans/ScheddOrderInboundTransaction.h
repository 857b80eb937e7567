// 45 drain, 46 resume, 47 flush: the master of this machine relays the administrator's order to
// the job queue daemon. No answer; from anyone else the order is refused with a line.
#ifndef ZV_SCHEDD_SCHEDDORDERINBOUNDTRANSACTION_H
#define ZV_SCHEDD_SCHEDDORDERINBOUNDTRANSACTION_H

#include "fwork/InboundTransAction.h"

class ScheddOrderInboundTransaction : public InboundTransAction {
public:
    ScheddOrderInboundTransaction(ZvStream &s, ZvMachine *m) : InboundTransAction(s, m) {}
    int do_command() override;
};

#endif
