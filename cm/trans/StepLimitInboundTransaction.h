// StepLimitCmd (90): the execute node of a step's master task reports that the step ran past its
// hard (2) or soft (any other) wall-clock limit. Answered 1 when the step is known and the sender
// is its first machine (then the step-limit order goes to that machine, which acts for the whole
// step), -1 to another sender, and for a step not held 0, or -2 (not ready) while a job queue
// daemon has not sent its jobs again since the start.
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
