// 134: an administrator asks for a negotiation cycle; allowed only when cycles run on request
// (negotiator interval 0). Answer: 0 done, -4 the interval is not 0, -7 not an administrator.
#ifndef ZV_CM_RUNSCHEDULERINBOUNDTRANSACTION_H
#define ZV_CM_RUNSCHEDULERINBOUNDTRANSACTION_H

#include "UserCommand.h"

class RunSchedulerInboundTransaction : public UserCommand {
public:
    RunSchedulerInboundTransaction(ZvStream &s, ZvMachine *m) : UserCommand(s, m) {}
    int do_command() override;
};

#endif
