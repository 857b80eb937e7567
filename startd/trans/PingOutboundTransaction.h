// 75: is the starter of a step taken over after a restart still there? An answer counts the
// starter for the shutdown and passes the step's status on; none gets the step a recovery starter.
#ifndef ZV_STARTD_TRANS_PINGOUTBOUNDTRANSACTION_H
#define ZV_STARTD_TRANS_PINGOUTBOUNDTRANSACTION_H

#include "startd/trans/StartdOutboundTransaction.h"
#include "startd/trans/StepCompletion.h"

class PingOutboundTransaction : public StartdOutboundTransaction {
public:
    PingOutboundTransaction(StartdStep *step, StepCompletion done)
        : StartdOutboundTransaction(75, SOCKET_STREAM, step), done_(std::move(done)) {
        routeCodes(4, 5);
    }
    ~PingOutboundTransaction() override { done_.done(); }
    int do_command() override;
    int reInit(int attempts) override;

private:
    StepCompletion done_;
};

#endif
