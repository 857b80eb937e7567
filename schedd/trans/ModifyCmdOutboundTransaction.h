// 35: a modification relayed from another cluster, sent to this cluster's central manager; its
// acknowledgement and, on a refusal, its codes and texts become the answer. An acknowledgement
// once read is never followed by a second send of the same modification.
#ifndef ZV_SCHEDD_MODIFYCMDOUTBOUNDTRANSACTION_H
#define ZV_SCHEDD_MODIFYCMDOUTBOUNDTRANSACTION_H

#include "fwork/OutboundTransAction.h"

class CmdParms;

class ModifyCmdOutboundTransaction : public OutboundTransAction {
public:
    explicit ModifyCmdOutboundTransaction(CmdParms *p);
    ~ModifyCmdOutboundTransaction() override;
    int do_command() override;
    int reInit(int attempts) override;

    static const int try_limit = 3;

private:
    CmdParms *parms_;
    int tries_ = 0;
    int transaction_rc_ = 0;
};

#endif
