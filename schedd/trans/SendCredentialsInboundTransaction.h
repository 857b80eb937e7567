// 81: a starter's credentials for a step. They are sent only when the job asks for a credential
// proxy, which this system does not run: the request is read and nothing is written.
#ifndef ZV_SCHEDD_SENDCREDENTIALSINBOUNDTRANSACTION_H
#define ZV_SCHEDD_SENDCREDENTIALSINBOUNDTRANSACTION_H

#include "DispatchPullInboundTransaction.h"

class SendCredentialsInboundTransaction : public DispatchPullInboundTransaction {
public:
    SendCredentialsInboundTransaction(ZvStream &s, ZvMachine *m) : DispatchPullInboundTransaction(s, m) {}
    int do_command() override;
};

#endif
