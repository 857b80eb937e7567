// 115: a restarted daemon asks the job queue daemon that owns a step for the step's job.
#ifndef ZV_STARTD_TRANS_SENDJOBOBJECTOUTBOUNDTRANSACTION_H
#define ZV_STARTD_TRANS_SENDJOBOBJECTOUTBOUNDTRANSACTION_H

#include "startd/trans/StartdOutboundTransaction.h"
#include "startd/trans/StepCompletion.h"
#include "text/zvstring.h"

class SendJobObjectOutboundTransaction : public StartdOutboundTransaction {
public:
    SendJobObjectOutboundTransaction(StartdStep *step, StepCompletion done);
    ~SendJobObjectOutboundTransaction() override { done_.done(); }
    int do_command() override;
    int reInit(int attempts) override;

private:
    string stepId_;
    StepCompletion done_;
    bool taken_ = false;
};

#endif
