// 67: the master names the central manager now in force; orders from here on go to it.
#ifndef ZV_SCHEDD_CMNOTIFYINBOUNDTRANSACTION_H
#define ZV_SCHEDD_CMNOTIFYINBOUNDTRANSACTION_H

#include "fwork/InboundTransAction.h"

class CMnotifyInboundTransaction : public InboundTransAction {
public:
    CMnotifyInboundTransaction(ZvStream &s, ZvMachine *m) : InboundTransAction(s, m) {}
    // Only this machine's master names the central manager.
    int commandFilter() override;
    int do_command() override;
};

#endif
