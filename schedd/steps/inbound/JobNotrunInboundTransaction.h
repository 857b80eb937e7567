// 65 from the central manager: the step cannot run.
#ifndef ZV_SCHEDD_JOBNOTRUNINBOUNDTRANSACTION_H
#define ZV_SCHEDD_JOBNOTRUNINBOUNDTRANSACTION_H

#include "InboundCmTransAction.h"

// Hands the order's stream unread to the daemon's jobNotrunCommand, which does the work, and
// returns 1 whatever comes of it.
class JobNotrunInboundTransaction : public InboundCmTransAction {
public:
    JobNotrunInboundTransaction(ZvStream &s, ZvMachine *m) : InboundCmTransAction(s, m) {}
    int do_command() override {
        JmDaemon::theJmDaemon->jobNotrunCommand(*stream_);
        return 1;
    }
};

#endif
