// 111 and 112 from this machine's master: the daemon's logging, or its saving of logs, off (0) or
// on again (1), while a file system the node writes to is short of space. Answered with one
// integer: 1 done, 0 refused.
#ifndef ZV_FWORK_LOGSWITCHINBOUND_H
#define ZV_FWORK_LOGSWITCHINBOUND_H

#include "fwork/InboundTransAction.h"

class LogSwitchInbound : public InboundTransAction {
public:
    using InboundTransAction::InboundTransAction;
    int do_command() override;
    // The switch itself, for the daemon's own use: 111 logging, 112 saving of logs.
    static void apply(int number, bool on);
};

#endif
