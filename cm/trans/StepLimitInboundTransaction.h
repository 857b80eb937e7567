// StepLimitCmd (90): the execute node of a step's master task reports that the step ran past its
// hard (2) or soft (any other) wall-clock limit. Answered 1 when the step is known and the sender
// is its first machine, else 0; then the step-limit order goes to that machine, which acts for
// the whole step.
#ifndef ZV_CM_STEPLIMITINBOUNDTRANSACTION_H
#define ZV_CM_STEPLIMITINBOUNDTRANSACTION_H

#include "fwork/InboundTransAction.h"
#include "text/zvstring.h"

class StepLimitInboundTransaction : public InboundTransAction {
public:
    StepLimitInboundTransaction(ZvStream &s, ZvMachine *m) : InboundTransAction(s, m) {}
    int do_command() override;

private:
    int limitType_ = 0;
    string stepId_;
    string limitName_;
};

#endif
