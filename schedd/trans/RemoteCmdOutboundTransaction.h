// 142: a user's command relayed to the other cluster's inbound daemons over TLS, four attempts at
// each in turn. The acknowledgement says only whether the daemon took it; the outcome comes back
// later as return data. A refusal ends the relay with one answer, as does the last daemon's failure.
#ifndef ZV_SCHEDD_REMOTECMDOUTBOUNDTRANSACTION_H
#define ZV_SCHEDD_REMOTECMDOUTBOUNDTRANSACTION_H

#include "ClusterOutboundTransaction.h"

class CmdParms;

class RemoteCmdOutboundTransaction : public ClusterOutboundTransaction {
public:
    // Takes a reference on p, whose command number becomes 142.
    RemoteCmdOutboundTransaction(CmdParms *p, const string &cluster);
    ~RemoteCmdOutboundTransaction() override;
    int do_command() override;
    int reInit(int attempts) override;

    static int attempts_per_daemon;  // 4: the first and three retries

protected:
    void noTargetLeft() override;

private:
    CmdParms *parms_;
};

#endif
