// 120: an execute-node daemon's machine record restricted to its adapters, applied on the
// machine's report queue like 20; the answer names the configured scheduler and preemption kinds.
#ifndef ZV_CM_SENDALLADAPTERSINBOUNDTRANSACTION_H
#define ZV_CM_SENDALLADAPTERSINBOUNDTRANSACTION_H

#include "InboundColTransAction.h"

class SendAllAdaptersInboundTransaction : public InboundColTransAction {
public:
    SendAllAdaptersInboundTransaction(ZvStream &s, ZvMachine *m) : InboundColTransAction(s, m) {}
    void set_thread_control() override;
    int do_command() override;
};

#endif
