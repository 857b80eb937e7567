// 27: an execute-node daemon is going away; its machine leaves the server list until it reports
// again. No answer.
#ifndef ZV_CM_STARTDSHUTDOWNCOMMAND_H
#define ZV_CM_STARTDSHUTDOWNCOMMAND_H

#include "InboundColTransAction.h"

class StartdShutdownCommand : public InboundColTransAction {
public:
    StartdShutdownCommand(ZvStream &s, ZvMachine *m) : InboundColTransAction(s, m) {}
    int do_command() override;
};

#endif
