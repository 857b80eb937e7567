// 6 from the central manager: remove a step a user or administrator cancelled.
#ifndef ZV_SCHEDD_JOBREMOVEINBOUNDTRANSACTION_H
#define ZV_SCHEDD_JOBREMOVEINBOUNDTRANSACTION_H

#include "InboundCmTransAction.h"

class JobRemoveInboundTransaction : public InboundCmTransAction {
public:
    JobRemoveInboundTransaction(ZvStream &s, ZvMachine *m) : InboundCmTransAction(s, m) {}
    int do_command() override {
        JmDaemon::theJmDaemon->jobRemoveCommand(*stream_);
        return 1;
    }
};

#endif
