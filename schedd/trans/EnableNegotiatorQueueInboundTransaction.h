// 118: the central manager has merged this daemon's jobs; orders to it flow again.
#ifndef ZV_SCHEDD_ENABLENEGOTIATORQUEUEINBOUNDTRANSACTION_H
#define ZV_SCHEDD_ENABLENEGOTIATORQUEUEINBOUNDTRANSACTION_H

#include "fwork/InboundTransAction.h"

class EnableNegotiatorQueueInboundTransaction : public InboundTransAction {
public:
    EnableNegotiatorQueueInboundTransaction(ZvStream &s, ZvMachine *m) : InboundTransAction(s, m) {}
    int commandFilter() override;
    int do_command() override;
};

#endif
