// 19: a job queue daemon's machine record, as a block; 23: the same record written on the
// connection itself, applied alike. Its reported state tells whether the daemon came up (reset:
// send-all) or went down while it was thought up. Neither is answered.
#ifndef ZV_CM_SCHEDDINFOINBOUNDTRANSACTION_H
#define ZV_CM_SCHEDDINFOINBOUNDTRANSACTION_H

#include "InboundColTransAction.h"

class ScheddInfoInboundTransaction : public InboundColTransAction {
public:
    ScheddInfoInboundTransaction(ZvStream &s, ZvMachine *m) : InboundColTransAction(s, m) {}
    int do_command() override;
};

class ScheddInfoCommand : public InboundColTransAction {
public:
    ScheddInfoCommand(ZvStream &s, ZvMachine *m) : InboundColTransAction(s, m) {}
    int do_command() override;
};

#endif
