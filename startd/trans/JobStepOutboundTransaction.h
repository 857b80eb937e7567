// 128: the step, handed to the prestarted starter that was given it.
#ifndef ZV_STARTD_TRANS_JOBSTEPOUTBOUNDTRANSACTION_H
#define ZV_STARTD_TRANS_JOBSTEPOUTBOUNDTRANSACTION_H

#include "startd/trans/StartdOutboundTransaction.h"

class JobStepOutboundTransaction : public StartdOutboundTransaction {
public:
    explicit JobStepOutboundTransaction(StartdStep *step)
        : StartdOutboundTransaction(128, SOCKET_STREAM, step) {
        routeCodes(4, 5);
    }
    int do_command() override;
    int reInit(int attempts) override;

private:
    int tries_ = 0;
    int limit_ = 3;
};

#endif
