// 96 from the central manager: let a suspended step go on.
#ifndef ZV_SCHEDD_JOBRESUMEINBOUNDTRANSACTION_H
#define ZV_SCHEDD_JOBRESUMEINBOUNDTRANSACTION_H

#include "InboundCmTransAction.h"

class JobResumeInboundTransaction : public InboundCmTransAction {
public:
    JobResumeInboundTransaction(ZvStream &s, ZvMachine *m) : InboundCmTransAction(s, m) {}
    int do_command() override {
        JmDaemon::theJmDaemon->jobPreemptCommand(*stream_, false);
        return 1;
    }
};

#endif
