// 35 to the execute-node daemon of a step's primary machine: the step's wall-clock limits grew by
// the increment (hard, soft or both), so the clock that times them there moves too. Tried until
// delivered; no answer is read.
#ifndef ZV_SCHEDD_EXTENDWALLCLOCKLIMITSOUTBOUNDTRANSACTION_H
#define ZV_SCHEDD_EXTENDWALLCLOCKLIMITSOUTBOUNDTRANSACTION_H

#include "OutboundStepTransAction.h"

class ExtendWallClockLimitsOutboundTransaction : public OutboundStepTransAction {
public:
    ExtendWallClockLimitsOutboundTransaction(ScheddStep *step, int index, long long inc_sec, int inc_hard,
                                             int inc_soft)
        : OutboundStepTransAction(35, SOCKET_STREAM, step, REQUEUE_NONE),
          inc_sec_(inc_sec),
          inc_hard_(inc_hard),
          inc_soft_(inc_soft) {
        aimAt(index);
        machine_name_ = targetName();
    }
    int do_command() override;

    long long increment() const { return inc_sec_; }
    int extendHard() const { return inc_hard_; }
    int extendSoft() const { return inc_soft_; }

private:
    long long inc_sec_;
    int inc_hard_;
    int inc_soft_;
    string machine_name_;
};

#endif
