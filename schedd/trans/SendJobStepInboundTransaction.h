// 88: a starter's step: its job with that step alone.
#ifndef ZV_SCHEDD_SENDJOBSTEPINBOUNDTRANSACTION_H
#define ZV_SCHEDD_SENDJOBSTEPINBOUNDTRANSACTION_H

#include "DispatchPullInboundTransaction.h"

class SendJobStepInboundTransaction : public DispatchPullInboundTransaction {
public:
    SendJobStepInboundTransaction(ZvStream &s, ZvMachine *m) : DispatchPullInboundTransaction(s, m) {}
    int do_command() override;
    int enableRoute(Element *e) override;
};

#endif
