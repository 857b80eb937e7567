// 19: a job queue daemon's machine record, as a block. Its reported state tells whether the daemon
// came up (reset: send-all) or went down while it was thought up.
#ifndef ZV_CM_SCHEDDINFOINBOUNDTRANSACTION_H
#define ZV_CM_SCHEDDINFOINBOUNDTRANSACTION_H

#include "InboundColTransAction.h"

class ScheddInfoInboundTransaction : public InboundColTransAction {
public:
    ScheddInfoInboundTransaction(ZvStream &s, ZvMachine *m) : InboundColTransAction(s, m) {}
    int do_command() override;
};

#endif
