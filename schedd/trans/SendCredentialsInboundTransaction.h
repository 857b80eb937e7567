// 81: a starter's credentials for a step: the job's credential, to root on a machine the step runs
// on. A credential that asks for a credential proxy is sent only once the step's proxy runs.
#ifndef ZV_SCHEDD_SENDCREDENTIALSINBOUNDTRANSACTION_H
#define ZV_SCHEDD_SENDCREDENTIALSINBOUNDTRANSACTION_H

#include "DispatchPullInboundTransaction.h"

class SendCredentialsInboundTransaction : public DispatchPullInboundTransaction {
public:
    SendCredentialsInboundTransaction(ZvStream &s, ZvMachine *m) : DispatchPullInboundTransaction(s, m) {}
    int do_command() override;
};

#endif
