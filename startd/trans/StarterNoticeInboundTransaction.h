// 116 and 117 from a step's starter: the master task started; the user tasks ended (taken even
// while the daemon shuts down).
#ifndef ZV_STARTD_TRANS_STARTERNOTICEINBOUNDTRANSACTION_H
#define ZV_STARTD_TRANS_STARTERNOTICEINBOUNDTRANSACTION_H

#include "startd/trans/InboundStartd.h"

class MasterTaskStartedInboundTransaction : public InboundStartd {
public:
    MasterTaskStartedInboundTransaction(ZvStream &s, ZvMachine *m) : InboundStartd(s, m) {}
    int do_command() override;
};

class UserTasksTerminatedInboundTransaction : public InboundStartd {
public:
    UserTasksTerminatedInboundTransaction(ZvStream &s, ZvMachine *m) : InboundStartd(s, m) {}
    int commandFilter() override { return 0; }
    int do_command() override;
};

#endif
