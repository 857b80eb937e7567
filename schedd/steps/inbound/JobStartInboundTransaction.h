// 3 from the central manager: start an idle step on the machines it was placed on.
#ifndef ZV_SCHEDD_JOBSTARTINBOUNDTRANSACTION_H
#define ZV_SCHEDD_JOBSTARTINBOUNDTRANSACTION_H

#include "InboundCmTransAction.h"

class JobStartInboundTransaction : public InboundCmTransAction {
public:
    JobStartInboundTransaction(ZvStream &s, ZvMachine *m) : InboundCmTransAction(s, m) {}
    int do_command() override {
        JmDaemon::theJmDaemon->jobStartCommand(*stream_);
        return 1;
    }
};

#endif
