// The empty orders to a step's starter: 64 start the executables, 89 complete an interactive step,
// 95 preempt, 96 resume. Each has its own rule when it cannot be delivered.
#ifndef ZV_STARTD_TRANS_STARTERORDEROUTBOUNDTRANSACTION_H
#define ZV_STARTD_TRANS_STARTERORDEROUTBOUNDTRANSACTION_H

#include "startd/trans/StartdOutboundTransaction.h"

class StarterOrderOutboundTransaction : public StartdOutboundTransaction {
public:
    StarterOrderOutboundTransaction(int number, StartdStep *step)
        : StartdOutboundTransaction(number, SOCKET_STREAM, step) {
        routeCodes(4, 5);
    }
    int do_command() override;
    int reInit(int attempts) override;

private:
    int triesLeft_ = 3;
};

#endif
