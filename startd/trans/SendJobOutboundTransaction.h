// 88 to a starter: a restarted daemon gets back the job of a step whose starter survived.
#ifndef ZV_STARTD_TRANS_SENDJOBOUTBOUNDTRANSACTION_H
#define ZV_STARTD_TRANS_SENDJOBOUTBOUNDTRANSACTION_H

#include "startd/trans/StartdOutboundTransaction.h"
#include "startd/trans/StepCompletion.h"

class SendJobOutboundTransaction : public StartdOutboundTransaction {
public:
    SendJobOutboundTransaction(StartdStep *step, StepCompletion done)
        : StartdOutboundTransaction(88, SOCKET_STREAM, step), done_(std::move(done)) {
        routeCodes(4, 5);
    }
    ~SendJobOutboundTransaction() override { done_.done(); }
    int do_command() override;
    int reInit(int attempts) override;

private:
    StepCompletion done_;
    bool taken_ = false;
};

#endif
