// 4 from the central manager: the step's new flag word (holds and releases among them).
#ifndef ZV_SCHEDD_JOBFLAGSINBOUNDTRANSACTION_H
#define ZV_SCHEDD_JOBFLAGSINBOUNDTRANSACTION_H

#include "InboundCmTransAction.h"

class JobFlagsInboundTransaction : public InboundCmTransAction {
public:
    JobFlagsInboundTransaction(ZvStream &s, ZvMachine *m) : InboundCmTransAction(s, m) {}
    int do_command() override {
        JmDaemon::theJmDaemon->jobFlagsCommand(*stream_);
        return 1;
    }
};

#endif
