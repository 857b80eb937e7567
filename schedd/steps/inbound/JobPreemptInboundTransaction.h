// 95 from the central manager: suspend a step for another (whose id comes with it).
#ifndef ZV_SCHEDD_JOBPREEMPTINBOUNDTRANSACTION_H
#define ZV_SCHEDD_JOBPREEMPTINBOUNDTRANSACTION_H

#include "InboundCmTransAction.h"

class JobPreemptInboundTransaction : public InboundCmTransAction {
public:
    JobPreemptInboundTransaction(ZvStream &s, ZvMachine *m) : InboundCmTransAction(s, m) {}
    int do_command() override {
        JmDaemon::theJmDaemon->jobPreemptCommand(*stream_, true);
        return 1;
    }
};

#endif
