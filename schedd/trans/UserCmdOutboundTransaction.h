// 38, 39, 40: a priority, cancel or hold relayed from another cluster, sent to this cluster's
// central manager as the mapped user's request; the acknowledgement becomes the answer.
#ifndef ZV_SCHEDD_USERCMDOUTBOUNDTRANSACTION_H
#define ZV_SCHEDD_USERCMDOUTBOUNDTRANSACTION_H

#include "fwork/OutboundTransAction.h"

class CmdParms;

class UserCmdOutboundTransaction : public OutboundTransAction {
public:
    // Takes a reference on p; its command number becomes number.
    UserCmdOutboundTransaction(int number, CmdParms *p);
    ~UserCmdOutboundTransaction() override;
    int do_command() override;
    int reInit(int attempts) override;

    static const int try_limit = 3;

private:
    CmdParms *parms_;
    int tries_ = 0;
    int transaction_rc_ = 0;
};

#endif
