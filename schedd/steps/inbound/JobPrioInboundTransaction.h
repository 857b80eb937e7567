// 5 from the central manager: the step's new priority.
#ifndef ZV_SCHEDD_JOBPRIOINBOUNDTRANSACTION_H
#define ZV_SCHEDD_JOBPRIOINBOUNDTRANSACTION_H

#include "InboundCmTransAction.h"

// Passes the stream as it stands to the daemon's jobPrioCommand, which does the work, and returns
// 1 whatever the outcome.
class JobPrioInboundTransaction : public InboundCmTransAction {
public:
    JobPrioInboundTransaction(ZvStream &s, ZvMachine *m) : InboundCmTransAction(s, m) {}
    int do_command() override {
        JmDaemon::theJmDaemon->jobPrioCommand(*stream_);
        return 1;
    }
};

#endif
