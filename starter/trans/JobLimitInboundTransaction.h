// 78 from the execute-node daemon: a limit of the step was passed (kind and the limit).
#ifndef ZV_STARTER_JOBLIMITINBOUNDTRANSACTION_H
#define ZV_STARTER_JOBLIMITINBOUNDTRANSACTION_H

#include "fwork/InboundTransAction.h"

class JobLimitInboundTransaction : public InboundTransAction {
public:
    JobLimitInboundTransaction(ZvStream &s, ZvMachine *m) : InboundTransAction(s, m) {}
    int do_command() override;
};

#endif
