// 88 from a starter started for one step: it asks for its step.
#ifndef ZV_STARTD_TRANS_SENDJOBSTEPINBOUNDTRANSACTION_H
#define ZV_STARTD_TRANS_SENDJOBSTEPINBOUNDTRANSACTION_H

#include "startd/trans/InboundStartd.h"

class SendJobStepInboundTransaction : public InboundStartd {
public:
    SendJobStepInboundTransaction(ZvStream &s, ZvMachine *m) : InboundStartd(s, m) {}
    int do_command() override;
};

#endif
