// 78 to a step's starter: the step exceeded a limit; the starter applies it.
#ifndef ZV_STARTD_TRANS_JOBLIMITOUTBOUNDTRANSACTION_H
#define ZV_STARTD_TRANS_JOBLIMITOUTBOUNDTRANSACTION_H

#include "startd/trans/StartdOutboundTransaction.h"

class ZvLimit;

class JobLimitOutboundTransaction : public StartdOutboundTransaction {
public:
    // Copies the limit's resource, hard and soft values.
    JobLimitOutboundTransaction(StartdStep *step, int kind, const ZvLimit &limit);
    ~JobLimitOutboundTransaction() override;
    int do_command() override;
    int reInit(int attempts) override;

private:
    ZvLimit *limit_;
    int kind_;
    int tries_ = 0;
    int limitTries_ = 3;
};

#endif
